/*
 * Keeps the setting parsed from the ini file and reads the keys again only when the file's
 * existence, write time or size differs from the last stamp. A Refresh that finds the folder
 * notification unsignalled returns the kept setting without touching the file. Refresh also works
 * before Start or without a notification: it then stamps the file on each call.
 */
#include "CIniWatch.h"
#include "CLocks.h"
#include "CProcessState.h"
#include <cwchar>

CIniWatch::CIniWatch(const wchar_t* iniPath)
    : m_handle(nullptr), m_started(false), m_read(false), m_stamp{false, 0, 0}
{
    m_path[0] = L'\0';
    // A path that is too long leaves m_path empty, which Look reports as a missing file.
    if (iniPath &&
        wcsnlen(iniPath, CProcessState::kConfigFileChars) < CProcessState::kConfigFileChars)
        wcscpy(m_path, iniPath);
}

void CIniWatch::Start()
{
    CLocks hold(m_lock);
    if (m_started)
        return;
    // Set before the folder is opened, so a failed attempt is not repeated by a later Start.
    m_started = true;
    wchar_t folder[CProcessState::kConfigFileChars];
    wcscpy(folder, m_path);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash)
        return;
    *slash = L'\0';
    // Not the subfolders: log files written below it don't wake anyone.
    m_change.Reset(FindFirstChangeNotificationW(
        folder, FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE));
    if (m_change)
        m_handle.store(m_change.Get(), std::memory_order_release);
}

CIniWatch::Stamp CIniWatch::Look() const
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!m_path[0] || !GetFileAttributesExW(m_path, GetFileExInfoStandard, &data))
        return Stamp{false, 0, 0};
    return Stamp{true,
                 (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime,
                 (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

CLevelOverride CIniWatch::Refresh()
{
    CLocks hold(m_lock);
    bool look = !m_read || !m_change;
    // Re-armed before the file is read, so that a change after this read fires again.
    if (m_change && WaitForSingleObject(m_change.Get(), 0) == WAIT_OBJECT_0)
    {
        FindNextChangeNotification(m_change.Get());
        look = true;
    }
    if (!look)
        return m_setting;
    const Stamp stamp = Look();
    // Other files changed in the folder fire the notification too; equal stamps end the call
    // before the keys are read.
    if (m_read && !(stamp != m_stamp))
        return m_setting;
    m_read = true;
    m_stamp = stamp;
    // A missing file leaves both texts empty, so deleting the file ends the override.
    wchar_t level[32] = L"";
    wchar_t until[64] = L"";
    if (stamp.exists)
    {
        GetPrivateProfileStringW(L"Options", L"Level Override", L"", level, 32, m_path);
        GetPrivateProfileStringW(L"Options", L"Level Override Until", L"", until, 64, m_path);
    }
    m_setting = CLevelOverride::Parse(level, until);
    return m_setting;
}

CIniWatch& CIniWatch::Library()
{
    static CIniWatch watch(CProcessState::ConfigFile());
    return watch;
}
