/*
 * Runs CUtility::CreateDirectories on real folders inside a fresh CTestDir for each test. The
 * result 1 means that the folder exists afterwards, whether it was made now or before, and 0 means
 * it was refused or failed.
 */
#include "CTestDir.h"
#include "CUtility.h"
#include <gtest/gtest.h>

class CreateDirectoriesTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running with an empty path.
    void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }
    CTestDir m_dir;
};

TEST_F(CreateDirectoriesTest, CreatesEveryMissingLevel)
{
    const std::wstring deep = m_dir / L"a\\b\\c\\d";
    EXPECT_EQ(1, CUtility::CreateDirectories(deep.c_str()));
    EXPECT_TRUE(CTestDir::IsDirectory(m_dir / L"a"));
    EXPECT_TRUE(CTestDir::IsDirectory(m_dir / L"a\\b\\c"));
    EXPECT_TRUE(CTestDir::IsDirectory(deep));
    // Already there: nothing to do, still success.
    EXPECT_EQ(1, CUtility::CreateDirectories(deep.c_str()));
}

TEST_F(CreateDirectoriesTest, AcceptsTrailingBackslashRootsAndExisting)
{
    const std::wstring withSlash = m_dir / L"x\\y\\";
    EXPECT_EQ(1, CUtility::CreateDirectories(withSlash.c_str()));
    EXPECT_TRUE(CTestDir::IsDirectory(m_dir / L"x\\y"));
    EXPECT_EQ(1, CUtility::CreateDirectories(m_dir.Path().c_str()));
    // A drive root can't be created; it succeeds because it exists.
    EXPECT_EQ(1, CUtility::CreateDirectories(L"C:\\"));
}

TEST_F(CreateDirectoriesTest, RefusesInputItCannotCreate)
{
    EXPECT_EQ(0, CUtility::CreateDirectories(nullptr));
    EXPECT_EQ(0, CUtility::CreateDirectories(L""));
    // Relative paths have no parent to start from.
    EXPECT_EQ(0, CUtility::CreateDirectories(L"tavro_relative_dir\\sub"));
    // The refusal must come before the first level is created.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"tavro_relative_dir"));
    // More than 259 characters would be cut into another name.
    const std::wstring tooLong = m_dir / std::wstring(300, L'n');
    EXPECT_EQ(0, CUtility::CreateDirectories(tooLong.c_str()));
}

TEST_F(CreateDirectoriesTest, FileInTheWayFails)
{
    const std::wstring file = m_dir / L"blocker";
    ASSERT_TRUE(CTestDir::WriteAll(file, "x"));
    EXPECT_EQ(0, CUtility::CreateDirectories(file.c_str()));
    // Here the file stands in the middle of the path, above as its last part.
    EXPECT_EQ(0, CUtility::CreateDirectories((file + L"\\sub\\deeper").c_str()));
    // Still the one byte "x": the file was not replaced.
    EXPECT_EQ(1, CTestDir::SizeOf(file));
}
