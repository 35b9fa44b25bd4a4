// CHandle owns one Win32 handle (or socket) and closes it exactly once;
// move-only. Variants differ in the value that means "no handle" and in how it
// closes. Not shared between threads: its owner guards it.
#pragma once
#include <windows.h>
#include <utility>

// Handles whose "none" is INVALID_HANDLE_VALUE: null counts as none too, and
// Invalid() is the one a variant stores.
struct KernelHandleTraits
{
    typedef HANDLE Type;
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

// Handles whose "none" is null (events, threads, processes, jobs).
struct NullHandleTraits
{
    typedef HANDLE Type;
    static HANDLE Invalid() { return nullptr; }
    static bool IsValid(HANDLE h) { return h != nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

struct InvalidHandleTraits : KernelHandleTraits
{
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

struct FindHandleTraits : KernelHandleTraits
{
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};

template <typename Traits> class CHandle
{
public:
    typedef typename Traits::Type Type;

    CHandle() : m_handle(Traits::Invalid()) {}
    explicit CHandle(Type h) : m_handle(Traits::IsValid(h) ? h : Traits::Invalid()) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle(CHandle&& other) noexcept : m_handle(other.Release()) {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    Type Get() const { return m_handle; }
    bool IsValid() const { return Traits::IsValid(m_handle); }
    explicit operator bool() const { return IsValid(); }

    // Gives up ownership without closing.
    Type Release()
    {
        Type h = m_handle;
        m_handle = Traits::Invalid();
        return h;
    }

    void Reset(Type h = Traits::Invalid())
    {
        if (IsValid())
            Traits::Close(m_handle);
        m_handle = Traits::IsValid(h) ? h : Traits::Invalid();
    }

private:
    Type m_handle;
};

// Change notifications (FindFirstChangeNotificationW).
struct ChangeNotificationTraits : KernelHandleTraits
{
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindCloseChangeNotification(h); }
};

using CNullHandle = CHandle<NullHandleTraits>;
using CFileHandle = CHandle<InvalidHandleTraits>;
using CFindHandle = CHandle<FindHandleTraits>;
using CChangeHandle = CHandle<ChangeNotificationTraits>;
