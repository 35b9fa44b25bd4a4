// Helpers shared by the tests that drive Tavro.dll through its exports: a
// callback that records what it receives, open parameters, file reads,
// calendar times, an owning logger pointer, loggers set up for the file and a callback, and a
// wait for a condition. Each object belongs to the test thread that made it
// (Capture alone is called from the worker too, under its own lock).
#pragma once
#include "CTestDir.h"
#include "Tavro.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavro_test
{
struct Delivered
{
    std::string module, time, message, text;
    unsigned level, kind, direction;
    DWORD thread;
};

// Records every callback; thread-safe. user1 must point to the Capture.
class Capture
{
public:
    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR user2)
    {
        Capture* self = reinterpret_cast<Capture*>(user1);
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->user2 = user2;
        self->m_items.push_back(Delivered{d->module, d->time, d->message, d->text, d->level,
                                          d->kind, d->direction, GetCurrentThreadId()});
        if (self->delayMs)
            Sleep(self->delayMs);
    }
    TavroCallbackInfo Info(UINT_PTR user2 = 0x5A5A)
    {
        TavroCallbackInfo info = {&Capture::Callback, reinterpret_cast<UINT_PTR>(this), user2};
        return info;
    }
    std::vector<Delivered> Items()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_items;
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        for (const Delivered& d : Items())
            out.push_back(d.message.substr(0, d.message.find("\r\n")));
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_items.size();
    }
    DWORD delayMs = 0;
    UINT_PTR user2 = 0;

private:
    std::mutex m_lock;
    std::vector<Delivered> m_items;
};

// Open parameters for a logger without the log file (callback only).
inline TavroOpenParams CallbackParams(unsigned level = TAVRO_LEVEL_VERBOSE,
                                      const char* module = "TEST")
{
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strncpy(p.module, module, sizeof p.module - 1);
    p.level = level;
    p.backTrace = 1;
    p.fileOutput = 0;
    p.fileFlags = 0;
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    return p;
}

// The file's bytes; empty when it can't be read.
inline std::string ReadWholeFile(const std::wstring& path)
{
    return CTestDir::ReadAll(path);
}

// A local time of the calendar, as a logging call would stamp it.
inline SYSTEMTIME CalendarTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0,
                               WORD second = 0, WORD milliseconds = 0)
{
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    return t;
}

inline bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The number of threads this process has now (a Toolhelp snapshot).
inline long ThreadCount()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    long n = 0;
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId())
            ++n;
    CloseHandle(snap);
    return n;
}

// The thread count once it has come down to expected, or the count after 5 s:
// a stopped worker's Run has returned when its stop does, and its thread ends
// by itself a moment later.
inline long ThreadCountSettledAt(long expected)
{
    long n = ThreadCount();
    for (int i = 0; i < 5000 && n > expected; ++i)
    {
        Sleep(1);
        n = ThreadCount();
    }
    return n;
}

inline std::wstring ExeDirectory()
{
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    *wcsrchr(p, L'\\') = 0;
    return p;
}

// True once done() holds, looked at every pollMs; false when ms pass first.
inline bool WaitFor(const std::function<bool()>& done, DWORD ms, DWORD pollMs = 20)
{
    const DWORD start = GetTickCount();
    while (!done())
    {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(pollMs);
    }
    return true;
}

// Frees a logger through its own Release (what Tavro_FreeObject does), so
// that it serves loggers linked in statically as well.
struct LoggerRelease
{
    void operator()(ITavro* obj) const
    {
        if (obj)
            obj->Release();
    }
};
template <typename Logger = ITavro> using LoggerPtr = std::unique_ptr<Logger, LoggerRelease>;

// A logger whose callback and log file (in a fresh temp folder) receive the
// same records, for the runs that compare the two: made and given its
// callback here, opened with Open; freed before its folder goes.
class FileLogger
{
public:
    FileLogger(TavroCallback callback, void* sink, unsigned level, const wchar_t* fileName,
               DWORD fileFlags = 0)
        : path(dir / fileName), obj(Tavro_CreateObject())
    {
        params = CallbackParams(level);
        params.fileOutput = 1;
        params.fileFlags = fileFlags;
        wcsncpy(params.logPath, path.c_str(), MAX_PATH - 1);
        if (!obj)
            return;
        TavroCallbackInfo info = {callback, reinterpret_cast<UINT_PTR>(sink), 0};
        Tavro_SetCallBack(obj.get(), &info);
    }
    int Open() { return Tavro_Open(obj.get(), &params); }

    CTestDir dir;
    std::wstring path;
    TavroOpenParams params;
    LoggerPtr<> obj;
};

// A fixture with a fresh logger whose callback records into capture.
class CapturingLogger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        obj = Tavro_CreateObject();
        ASSERT_NE(nullptr, obj);
        TavroCallbackInfo info = capture.Info();
        Tavro_SetCallBack(obj, &info);
    }
    void TearDown() override { Tavro_FreeObject(obj); }
    ITavro* obj = nullptr;
    Capture capture;
};
} // namespace tavro_test
