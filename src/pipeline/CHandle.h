// CHandle owns one Win32 handle and closes it exactly once; move-only.
// Variants differ in the value that means "no handle" and in how it closes.
// Not shared between threads: its owner guards it.
#pragma once
#include <windows.h>
#include <utility>

struct NullHandleTraits
{
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

struct InvalidHandleTraits
{
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

struct FindHandleTraits
{
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};

template <typename Traits> class CHandle
{
public:
    CHandle() : m_handle(Traits::Invalid()) {}
    explicit CHandle(HANDLE h) : m_handle(h ? h : Traits::Invalid()) {}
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

    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != Traits::Invalid() && m_handle != nullptr; }
    explicit operator bool() const { return IsValid(); }

    // Gives up ownership without closing.
    HANDLE Release()
    {
        HANDLE h = m_handle;
        m_handle = Traits::Invalid();
        return h;
    }

    void Reset(HANDLE h = Traits::Invalid())
    {
        if (IsValid())
            Traits::Close(m_handle);
        m_handle = h ? h : Traits::Invalid();
    }

private:
    HANDLE m_handle;
};

using CNullHandle = CHandle<NullHandleTraits>;
using CFileHandle = CHandle<InvalidHandleTraits>;
using CFindHandle = CHandle<FindHandleTraits>;
