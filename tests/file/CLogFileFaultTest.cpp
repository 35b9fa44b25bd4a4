// Faults of the file layer: every one gives Open's 0 or the writer's 0, and
// nothing crashes.
#include "CTestDir.h"
#include "CUnixMount.h"
#include "CLogFile.h"
#include "CLogPath.h"
#include <gtest/gtest.h>

namespace
{
// Passes an explicit length, so the bytes need no terminator; the result is CachedWrite's own, 1
// for taken and 0 for refused.
int Write(CLogFile& file, const std::string& bytes)
{
    return file.CachedWrite(bytes.data(), static_cast<DWORD>(bytes.size()));
}
} // namespace

class LogFileFaultTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use m_dir without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
    CTestDir m_dir;
};

TEST_F(LogFileFaultTest, DirectoryThatCannotBeCreated)
{
    // A file stands where a folder of the log path would have to be.
    ASSERT_TRUE(CTestDir::WriteAll(m_dir / L"blocker", "x"));
    wchar_t resolved[MAX_PATH];
    const wchar_t* path =
        CLogPath::ResolveLogPath(L"blocker\\sub\\app.log", 0, m_dir.Path().c_str(), resolved);
    ASSERT_NE(nullptr, path);
    // The path comes back in full although its folder can't exist, so the fault has to show in
    // Open below.
    EXPECT_EQ(m_dir / L"blocker\\sub\\app.log", std::wstring(path));

    CLogFile file;
    EXPECT_EQ(0, file.Open(path, CREATE_ALWAYS, 0, 4096));
    EXPECT_EQ(0, file.Open(path, OPEN_ALWAYS, 1, 0));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(0, Write(file, "lost"));
    file.Close();
}

TEST_F(LogFileFaultTest, LogPathNamesAnExistingDirectory)
{
    const std::wstring folder = m_dir / L"app.log";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    CLogFile file;
    // CreateFileW doesn't open a directory for writing, whether the mode would truncate or append.
    EXPECT_EQ(0, file.Open(folder.c_str(), CREATE_ALWAYS, 0, 4096));
    EXPECT_EQ(0, file.Open(folder.c_str(), OPEN_ALWAYS, 0, 0));
    EXPECT_EQ(0, Write(file, "lost"));
    EXPECT_TRUE(CTestDir::IsDirectory(folder));
}

TEST_F(LogFileFaultTest, FileHeldWithoutWriteSharing)
{
    const std::wstring path = m_dir / L"app.log";
    ASSERT_TRUE(CTestDir::WriteAll(path, "owned elsewhere"));
    // The share mode grants other handles reading alone, so an open that asks for write access
    // fails for as long as holder stays open.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    CLogFile file;
    EXPECT_EQ(0, file.Open(path.c_str(), OPEN_ALWAYS, 0, 4096));
    EXPECT_EQ(0, file.Open(path.c_str(), CREATE_ALWAYS, 0, 0));
    EXPECT_EQ(0, Write(file, "lost"));
    file.Close();
    CloseHandle(holder);
    // CREATE_ALWAYS would have emptied the file, so the unchanged text shows that the refused Open
    // didn't touch it.
    EXPECT_EQ("owned elsewhere", CTestDir::ReadAll(path));
}

TEST_F(LogFileFaultTest, NullOrOverlongPath)
{
    CLogFile file;
    EXPECT_EQ(0, file.Open(nullptr, CREATE_ALWAYS, 0, 0));
    // The name alone has 304 characters, more than MAX_PATH (260) before the folder is even added.
    const std::wstring tooLong = m_dir / (std::wstring(300, L'n') + L".log");
    EXPECT_EQ(0, file.Open(tooLong.c_str(), CREATE_ALWAYS, 0, 0));
    EXPECT_STREQ(L"", file.Path());
    EXPECT_EQ(0, Write(file, "lost"));
}

TEST_F(LogFileFaultTest, CacheThatCannotBeAllocated)
{
    CLogFile file;
    // 0xFFF00000 bytes is 1 MiB short of 4 GiB, a block that doesn't fit in a 32-bit address
    // space. The path is valid and the size limit 0, which leaves the cache as the one reason to
    // fail.
    EXPECT_EQ(0, file.Open((m_dir / L"app.log").c_str(), CREATE_ALWAYS, 0, 0xFFF00000u));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(0, Write(file, "lost"));
    file.Close();
}

TEST_F(LogFileFaultTest, ReadOnlyDirectoryByPermissions)
{
    CTestDir dir(CTestDir::Where::UnixTmp);
    const std::string unixPath = dir.UnixPath();
    // The order matters: chmod runs only once the folder is known to be valid and its Unix path
    // isn't empty.
    if (!dir.Valid() || unixPath.empty() || CUnixMount::RunHelper("chmod 555 " + unixPath) != 0)
        GTEST_SKIP() << "can't reach /tmp through Z: or run chmod there";
    CLogFile file;
    // The result is kept rather than asserted here, so that the mode is set back to 755 before the
    // test can leave.
    const int opened = file.Open((dir / L"app.log").c_str(), CREATE_ALWAYS, 0, 0);
    file.Close();
    CUnixMount::RunHelper("chmod 755 " + unixPath);
    if (opened)
        GTEST_SKIP() << "running as root: mode 555 doesn't stop writes (the read-only file "
                        "system case covers the fault)";
    EXPECT_EQ(0, opened);
}

TEST_F(LogFileFaultTest, ReadOnlyFileSystem)
{
    CUnixMount mount("ro,size=64k");
    if (!mount.Mounted())
        GTEST_SKIP() << "can't mount a tmpfs under /tmp here";
    wchar_t resolved[MAX_PATH];
    const wchar_t* path =
        CLogPath::ResolveLogPath(L"sub\\app.log", 0, mount.WinPath().c_str(), resolved);
    ASSERT_NE(nullptr, path);
    EXPECT_FALSE(CTestDir::IsDirectory(mount.WinPath() + L"\\sub"));
    {
        CLogFile file;
        EXPECT_EQ(0, file.Open(path, CREATE_ALWAYS, 0, 4096));
        // This path lies directly in the mount's root, so no missing folder is involved and the
        // read-only mount itself must refuse the file.
        EXPECT_EQ(0, file.Open((mount.WinPath() + L"\\app.log").c_str(), OPEN_ALWAYS, 1, 0));
        EXPECT_EQ(0, Write(file, "lost"));
        file.Close();
    }
}

TEST_F(LogFileFaultTest, FullDisk)
{
    CUnixMount mount("size=1m");
    if (!mount.Mounted())
        GTEST_SKIP() << "can't mount a tmpfs under /tmp here";
    const std::string record(64 * 1024, 'f');
    {
        // Without a cache the write that finds the disk full reports 0.
        CLogFile file;
        const std::wstring path = mount.WinPath() + L"\\direct.log";
        ASSERT_EQ(1, file.Open(path.c_str(), CREATE_ALWAYS, 0, 0));
        int failedAt = -1;
        // Sixteen 64 KiB records make up the whole 1 MiB, so 64 tries are ample and the bound only
        // stops a loop that never sees a failure.
        for (int i = 0; i < 64 && failedAt < 0; ++i)
            if (!Write(file, record))
                failedAt = i;
        // Fails both for -1, when no write failed, and for 0, when not even the first record
        // fitted.
        EXPECT_GE(failedAt, 1);
        EXPECT_EQ(0, Write(file, record));
        file.Close();
        EXPECT_LE(CTestDir::SizeOf(path), 1024 * 1024);
        // Gives the space back; otherwise the cached part below would start on a full disk.
        ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
    {
        // Through a cache the failure shows when a cache load goes out; what
        // didn't fit stays cached, and Close's last flush fails quietly.
        CLogFile file;
        const std::wstring path = mount.WinPath() + L"\\cached.log";
        // The cache holds 262 lines of 1000 bytes, and the next line sends them out as a load of
        // 262000. Four loads make 1048000 bytes, still below the 1 MiB roll-over limit, and leave
        // at most 576 bytes for the fifth, so the disk fills before the file rolls over.
        ASSERT_EQ(1, file.Open(path.c_str(), CREATE_ALWAYS, 1, 256 * 1024));
        const std::string line(1000, 'c');
        bool failed = false;
        for (int i = 0; i < 4096 && !failed; ++i)
            failed = !Write(file, line);
        EXPECT_TRUE(failed);
        // The disk is still full and the cache still holds what didn't fit, so flushing again
        // fails too.
        EXPECT_EQ(0, file.Flush());
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        const std::string text = CTestDir::ReadAll(path);
        EXPECT_GT(text.size(), 0u);
        EXPECT_LE(text.size(), 1024u * 1024u);
        // The lines are all 'c' without line ends, so any other byte would mean that something
        // never logged got into the file.
        EXPECT_EQ(std::string::npos, text.find_first_not_of('c'));
    }
}
