// Faults under a running logger: the disk fills, the log folder goes away,
// files turn read-only or are held by others, the callback turns on its own
// logger. The logger keeps running, the callback keeps receiving every record,
// and the next Open writes again once the fault is gone.
#include "CUnixMount.h"
#include "CWatchdog.h"
#include "TavroTestSupport.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace tavro_test;

namespace
{
// A message of about 100 characters whose number can be read back.
std::string Message(int n)
{
    char text[128];
    snprintf(text, sizeof text, "m%07d %s", n, std::string(90, char('a' + n % 26)).c_str());
    return text;
}

// What a log file holds: the numbers of its whole message lines, in file
// order, and the lines that are not whole messages.
struct FileContent
{
    std::vector<int> numbers;
    int broken = 0;
    std::string text;

    explicit FileContent(const std::wstring& path) : text(ReadWholeFile(path))
    {
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find("\r\n", at);
            const bool whole = end != std::string::npos;
            const std::string line = text.substr(at, whole ? end - at : std::string::npos);
            at = whole ? end + 2 : text.size();
            // "[YYYY-MM-DD hh:mm:ss:mmm] " and the message.
            int n = -1;
            if (whole && line.size() > 26 && line[0] == '[' && line.compare(24, 3, "] m") == 0 &&
                sscanf(line.c_str() + 26, "m%7d", &n) == 1 && line.substr(26) == Message(n))
                numbers.push_back(n);
            else
                ++broken;
        }
    }
    bool Increasing() const
    {
        for (size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] <= numbers[i - 1])
                return false;
        return true;
    }
};

class FaultTest : public CapturingLogger
{
protected:
    int Open(const std::wstring& path, unsigned flags, unsigned limitMiB = TAVRO_NO_SIZE_LIMIT)
    {
        TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
        p.fileOutput = 1;
        p.fileFlags = flags;
        p.sizeLimitMiB = limitMiB;
        wcscpy(p.logPath, path.c_str());
        return Tavro_Open(obj, &p);
    }
    // Logs numbers from..to-1; how many calls returned 1.
    int Log(int from, int to)
    {
        int accepted = 0;
        for (int n = from; n < to; ++n)
            accepted += Tavro_LogRawStrA(obj, 3, Message(n).c_str());
        return accepted;
    }
    // The callback got exactly the numbers from..to-1 after the first skip ones.
    void ExpectCallbackGot(size_t skip, int from, int to)
    {
        const std::vector<std::string> got = capture.Messages();
        ASSERT_EQ(skip + size_t(to - from), got.size());
        for (int n = from; n < to; ++n)
        {
            ASSERT_EQ(Message(n), got[skip + size_t(n - from)]) << n;
        }
    }
    bool IsOpen()
    {
        int open = 0;
        Tavro_GetProperty(obj, TAVRO_PROP_IS_OPEN, 4, &open);
        return open != 0;
    }
};

bool WriteFiller(const std::wstring& path, size_t bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::string block(4096, 'F');
    bool ok = true;
    for (size_t done = 0; done < bytes && ok; done += block.size())
    {
        DWORD n = 0;
        ok = WriteFile(h, block.data(), DWORD(block.size()), &n, nullptr) && n == block.size();
    }
    CloseHandle(h);
    return ok;
}

struct DiskFullCase
{
    const char* name;
    unsigned cacheMiB; // 0 writes every record at once
};

class DiskFull : public FaultTest, public ::testing::WithParamInterface<DiskFullCase>
{
};
} // namespace

// Proves: when the disk fills up during a run, every logging call still
// returns 1, the logger stays open and the callback receives every record;
// the file keeps the records that reached the disk whole and in order, with
// no record cut where the disk ran out; once space is freed the next Open
// (append) writes again behind the old text, which stays as it was.
TEST_P(DiskFull, LoggerRunsOnAndWritesAgainOnceSpaceIsFreed)
{
    CUnixMount mount("size=1m");
    if (!mount.Mounted())
        GTEST_SKIP() << "can't mount a tmpfs under /tmp here";
    const std::wstring filler = mount.WinPath() + L"\\filler";
    ASSERT_TRUE(WriteFiller(filler, 768 * 1024));
    const std::wstring path = mount.WinPath() + L"\\full.log";
    ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_CACHE_SIZE, 4, GetParam().cacheMiB));

    // About 1 MiB of text for some 250 KiB of room.
    const int kFirst = 10000;
    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND));
    EXPECT_EQ(kFirst, Log(0, kFirst));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(0, 0, kFirst);
    const FileContent full(path);
    EXPECT_GT(full.numbers.size(), 0u);
    EXPECT_LT(full.numbers.size(), size_t(kFirst));
    EXPECT_TRUE(full.Increasing());
    EXPECT_EQ(0, full.broken) << "the record the disk ran out in is left cut in the file";

    ASSERT_TRUE(DeleteFileW(filler.c_str()));
    const int kSecond = 200;
    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND));
    EXPECT_EQ(kSecond, Log(kFirst, kFirst + kSecond));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(size_t(kFirst), kFirst, kFirst + kSecond);
    const FileContent after(path);
    EXPECT_EQ(0, after.text.compare(0, full.text.size(), full.text)) << "the old text changed";
    EXPECT_EQ(0, after.broken);
    ASSERT_GE(after.numbers.size(), size_t(kSecond));
    for (int i = 0; i < kSecond; ++i)
    {
        EXPECT_EQ(kFirst + i, after.numbers[after.numbers.size() - size_t(kSecond - i)]);
    }
    printf("[ figures  ] cache %u MiB: %d records, %zu reached the 1 MiB disk (%d cut), %d more "
           "after space was freed\n",
           GetParam().cacheMiB, kFirst, full.numbers.size(), full.broken, kSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Caches, DiskFull, ::testing::Values(DiskFullCase{"NoCache", 0}, DiskFullCase{"OneMiBCache", 1}),
    [](const ::testing::TestParamInfo<DiskFullCase>& i) { return std::string(i.param.name); });

namespace
{
// True when this system lets a read-only file be opened for writing (Wine
// running as root does: the attribute is only the file's mode bits).
bool ReadOnlyIsWritable(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}
} // namespace

// Proves: removing the log file's folder (with the open file in it) while the
// logger writes neither stops the logger nor the callback, which gets every
// record; the next Open creates the folder again and writes there.
TEST_F(FaultTest, LogFolderRemovedWhileOpen)
{
    CTestDir dir(CTestDir::Where::UnixTmp);
    if (!dir.Valid())
        GTEST_SKIP() << "can't reach /tmp through Z: here";
    const std::wstring path = dir.Path() + L"\\sub\\app.log";
    ASSERT_EQ(1, Open(path, 0));
    EXPECT_EQ(100, Log(0, 100));
    if (!dir.RemoveNatively())
        GTEST_SKIP() << "can't run the native helper here";
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_EQ(100, Log(100, 200));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(0, 0, 200);

    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND)) << "the next Open makes the folder again";
    EXPECT_EQ(50, Log(200, 250));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(200, 200, 250);
    const FileContent file(path);
    EXPECT_EQ(0, file.broken);
    ASSERT_EQ(50u, file.numbers.size());
    EXPECT_EQ(200, file.numbers.front());
    EXPECT_TRUE(file.Increasing());
}

// Proves: a log file turned read-only while it is open is written on through
// the open handle; the next Open either writes it (where the system lets the
// attribute be overridden) or fails cleanly with 0, and once the attribute is
// cleared writes again; the callback gets every record throughout.
TEST_F(FaultTest, LogFileMadeReadOnlyWhileOpen)
{
    CTestDir dir;
    const std::wstring path = dir / L"app.log";
    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND));
    EXPECT_EQ(100, Log(0, 100));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(100, Log(100, 200));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(0, 0, 200);
    EXPECT_EQ(200u, FileContent(path).numbers.size()) << "the open handle writes on";

    const bool writable = ReadOnlyIsWritable(path);
    const int reopened = Open(path, TAVRO_FILE_APPEND);
    if (writable)
    {
        EXPECT_EQ(1, reopened);
    }
    else
    {
        EXPECT_EQ(0, reopened);
        EXPECT_FALSE(IsOpen());
        EXPECT_EQ(0, Tavro_LogRawStrA(obj, 3, "refused"));
    }
    Tavro_Close(obj, 0);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    const size_t delivered = capture.Count();
    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND));
    EXPECT_EQ(50, Log(200, 250));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(delivered, 200, 250);
    const FileContent file(path);
    EXPECT_EQ(0, file.broken);
    EXPECT_TRUE(file.Increasing());
    EXPECT_EQ(249, file.numbers.back());
    printf("[ figures  ] read-only file %s by this system\n",
           writable ? "opened for writing all the same" : "refused");
}

namespace
{
struct HeldTargetCase
{
    const char* name;
    bool readOnly; // the roll-over target is read-only; otherwise held without sharing
};

class RollTarget : public FaultTest, public ::testing::WithParamInterface<HeldTargetCase>
{
};
} // namespace

// Proves: when the roll-over file can't be created (held open by another
// handle without sharing, or read-only), the write that needed it fails and so
// does every later one, without disturbing the logger or the callback; the
// first file keeps what it had, whole; the held file is not touched; the next
// Open writes again, in the next free numbered file.
TEST_P(RollTarget, UnusableRollOverFileStopsTheFileUntilTheNextOpen)
{
    CTestDir dir;
    const std::wstring path = dir / L"app.log", target = dir / L"app_1.log";
    HANDLE holder = INVALID_HANDLE_VALUE;
    {
        HANDLE h =
            CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD n = 0;
        WriteFile(h, "someone else's", 14, &n, nullptr);
        CloseHandle(h);
    }
    if (GetParam().readOnly)
    {
        ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        if (ReadOnlyIsWritable(target))
            GTEST_SKIP() << "this system opens read-only files for writing (Wine as root)";
    }
    else
    {
        holder = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    }

    // No cache: each record goes out at once, about 1.1 MiB for a 1 MiB limit.
    // In create mode the first roll-over goes to app_1.log.
    ASSERT_EQ(1, Tavro_SetProperty(obj, TAVRO_PROP_CACHE_SIZE, 4, 0));
    const int kFirst = 9000;
    ASSERT_EQ(1, Open(path, 0, 1));
    EXPECT_EQ(kFirst, Log(0, kFirst));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(0, 0, kFirst);
    const FileContent first(path);
    EXPECT_EQ(0, first.broken);
    EXPECT_TRUE(first.Increasing());
    EXPECT_GE(first.text.size(), 1048576u);
    EXPECT_LT(first.numbers.size(), size_t(kFirst)) << "writes after the failed roll-over";

    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ("someone else's", ReadWholeFile(target));

    // app.log is full: writing goes on in app_2.log, after the highest number.
    ASSERT_EQ(1, Open(path, TAVRO_FILE_APPEND, 1));
    EXPECT_EQ(100, Log(kFirst, kFirst + 100));
    EXPECT_EQ(1, Tavro_Close(obj, 0));
    ExpectCallbackGot(size_t(kFirst), kFirst, kFirst + 100);
    EXPECT_EQ(first.text, ReadWholeFile(path));
    const FileContent next(dir / L"app_2.log");
    EXPECT_EQ(0, next.broken);
    ASSERT_EQ(100u, next.numbers.size());
    EXPECT_EQ(kFirst, next.numbers.front());
    printf("[ figures  ] %d records: %zu in app.log before the roll-over failed, the rest only "
           "in the callback; 100 in app_2.log after the next Open\n",
           kFirst, first.numbers.size());
}

INSTANTIATE_TEST_SUITE_P(Targets, RollTarget,
                         ::testing::Values(HeldTargetCase{"HeldWithoutSharing", false},
                                           HeldTargetCase{"ReadOnly", true}),
                         [](const ::testing::TestParamInfo<HeldTargetCase>& i)
                         { return std::string(i.param.name); });

namespace
{
// A callback that answers each message of the host threads ("h...") by
// logging an echo ("e...") into its own logger, through the plain and the
// formatted entry points.
struct Echoer
{
    ITavro* obj = nullptr;
    std::atomic<int> echoesAccepted{0}, echoesRefused{0}, refusedBeforeClose{0};
    std::atomic<bool> closing{false};
    std::vector<std::string> echoed; // worker thread only
    int hostMessages = 0;

    static void CALLBACK Callback(const TavroCallbackData* d, UINT_PTR user1, UINT_PTR)
    {
        Echoer* self = reinterpret_cast<Echoer*>(user1);
        const std::string m(d->message, strcspn(d->message, "\r\n"));
        if (m[0] == 'e')
        {
            self->echoed.push_back(m);
            return;
        }
        ++self->hostMessages;
        const int ok = self->hostMessages % 2
                           ? Tavro_LogRawStrA(self->obj, 3, ("e" + m.substr(1)).c_str())
                           : self->obj->LogFmtStrA(3, "e%s", m.c_str() + 1);
        ++(ok ? self->echoesAccepted : self->echoesRefused);
        if (!ok && !self->closing)
            ++self->refusedBeforeClose;
    }
};
} // namespace

// Proves: a callback that logs into its own logger while 4 host threads log
// neither deadlocks nor loses anything: every host message arrives, and every
// echo whose call returned 1 arrives once; echoes logged while Close drains
// are refused with 0.
TEST(CallbackReentry, CallbackLogsIntoItsOwnLogger)
{
    Echoer echoer;
    echoer.obj = Tavro_CreateObject();
    ASSERT_NE(nullptr, echoer.obj);
    TavroCallbackInfo info = {&Echoer::Callback, reinterpret_cast<UINT_PTR>(&echoer), 0};
    Tavro_SetCallBack(echoer.obj, &info);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    ASSERT_EQ(1, Tavro_Open(echoer.obj, &p));
    const int kThreads = 4, kEach = 2000;
    {
        CWatchdog watchdog(60000, "logging from the callback");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    for (int i = 0; i < kEach; ++i)
                        echoer.obj->LogFmtStrA(3, "h%d %d", t, i);
                });
        for (auto& t : threads)
            t.join();
        echoer.closing = true;
        EXPECT_EQ(1, Tavro_Close(echoer.obj, 0));
    }
    EXPECT_EQ(kThreads * kEach, echoer.hostMessages);
    EXPECT_EQ(kThreads * kEach, echoer.echoesAccepted + echoer.echoesRefused);
    EXPECT_EQ(0, echoer.refusedBeforeClose.load());
    EXPECT_EQ(size_t(echoer.echoesAccepted), echoer.echoed.size());
    std::vector<std::string> sorted = echoer.echoed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    printf("[ figures  ] %d host messages, %d echoes delivered, %d refused while closing\n",
           echoer.hostMessages, echoer.echoesAccepted.load(), echoer.echoesRefused.load());
    Tavro_FreeObject(echoer.obj);
}

namespace
{
// A callback that tries to close, reopen and free its own logger.
struct SelfTerminator
{
    ITavro* obj = nullptr;
    TavroOpenParams params{};
    int calls = 0, closeResults = 0, openResults = 0;

    static void CALLBACK Callback(const TavroCallbackData*, UINT_PTR user1, UINT_PTR)
    {
        SelfTerminator* self = reinterpret_cast<SelfTerminator*>(user1);
        ++self->calls;
        self->closeResults += Tavro_Close(self->obj, self->calls % 2);
        self->openResults += Tavro_Open(self->obj, &self->params);
        Tavro_FreeObject(self->obj); // refused on the worker thread
    }
};
} // namespace

// Proves: a callback that calls Close (both modes), Open and FreeObject on its
// own logger is refused every time (Close and Open return 0) instead of
// waiting for its own thread; the logger runs on, delivers everything, and
// the host's Close afterwards works.
TEST(CallbackReentry, CallbackCannotCloseReopenOrFreeItsOwnLogger)
{
    CTestDir dir;
    SelfTerminator s;
    s.obj = Tavro_CreateObject();
    ASSERT_NE(nullptr, s.obj);
    TavroCallbackInfo info = {&SelfTerminator::Callback, reinterpret_cast<UINT_PTR>(&s), 0};
    Tavro_SetCallBack(s.obj, &info);
    s.params = CallbackParams(TAVRO_LEVEL_VERBOSE);
    s.params.fileOutput = 1;
    wcscpy(s.params.logPath, (dir / L"self.log").c_str());
    ASSERT_EQ(1, Tavro_Open(s.obj, &s.params));
    const int kMessages = 500;
    {
        CWatchdog watchdog(60000, "a callback closing its own logger");
        for (int i = 0; i < kMessages; ++i)
        {
            EXPECT_EQ(1, Tavro_LogFmtStrA(s.obj, 3, "m%07d %s", i, Message(i).c_str() + 9));
        }
        int open = 0;
        Tavro_GetProperty(s.obj, TAVRO_PROP_IS_OPEN, 4, &open);
        EXPECT_EQ(1, open);
        EXPECT_EQ(1, Tavro_Close(s.obj, 0));
    }
    EXPECT_EQ(kMessages, s.calls);
    EXPECT_EQ(0, s.closeResults);
    EXPECT_EQ(0, s.openResults);
    const FileContent file(dir / L"self.log");
    EXPECT_EQ(size_t(kMessages), file.numbers.size());
    EXPECT_EQ(0, file.broken);
    Tavro_FreeObject(s.obj);
}

// Proves: a message whose call returned 1 while another thread opened and
// closed the logger again and again reaches the file as well as the callback
// (Open readies the file before it accepts messages).
TEST(OpenRace, MessagesAcceptedWhileOpenRunsReachTheFile)
{
    CTestDir dir;
    Capture capture;
    ITavro* obj = Tavro_CreateObject();
    ASSERT_NE(nullptr, obj);
    TavroCallbackInfo info = capture.Info();
    Tavro_SetCallBack(obj, &info);
    TavroOpenParams p = CallbackParams(TAVRO_LEVEL_VERBOSE);
    p.fileOutput = 1;
    p.fileFlags = TAVRO_FILE_APPEND;
    const std::wstring path = dir / L"race.log";
    wcscpy(p.logPath, path.c_str());
    std::atomic<bool> run{true};
    std::atomic<int> number{0};
    std::thread logger(
        [&]
        {
            while (run)
                if (Tavro_LogRawStrA(obj, 3, Message(number).c_str()))
                    ++number;
        });
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        ASSERT_EQ(1, Tavro_Open(obj, &p));
        Sleep(2);
        Tavro_Close(obj, 0);
    }
    run = false;
    logger.join();
    Tavro_Close(obj, 0);
    Tavro_FreeObject(obj);
    const FileContent file(path);
    EXPECT_EQ(capture.Count(), file.numbers.size())
        << "records the callback got but the file didn't";
}
