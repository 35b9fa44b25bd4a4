#include "CHostLogFile.h"

CHostLogFile::CHostLogFile(const std::wstring& path, const HostFileLimits& limits)
    : m_path(path), m_limits(limits), m_index(0), m_dirty(false), m_dirtySince(0), m_lastWrite(0),
      m_users(0)
{
}

bool CHostLogFile::Open(DWORD* error)
{
    m_file.SetCacheOnDemand(true);
    // One file per name whoever connects: a full file is continued in the
    // highest numbered one while it has room, so that connections don't each
    // begin a file; the history kept is counted by size (CHostRetention), not
    // by the library's count of names.
    m_file.SetContinueLastFile(true);
    m_file.KeepFiles(0, nullptr);
    (void)m_retention.Set(m_path, m_limits.maxFiles, m_limits.sizeLimitMiB); // else keeps all
    const DWORD limit = m_limits.sizeLimitMiB ? m_limits.sizeLimitMiB : 0xFFFFFFFFu;
    // A file rolls over after the cache load that reaches the limit: with
    // the cache at most an eighth of it, no file passes the limit by more.
    DWORD cache = m_limits.cacheBytes;
    if (m_limits.sizeLimitMiB && cache > (m_limits.sizeLimitMiB << 20) / 8)
        cache = (m_limits.sizeLimitMiB << 20) / 8;
    SetLastError(0);
    if (!m_file.Open(m_path.c_str(), OPEN_ALWAYS, limit, cache))
    {
        *error = GetLastError();
        return false;
    }
    // The first file was full and a numbered one began empty: that was a
    // roll-over. (A file continued is not; each connection lists no folder.)
    m_index = m_file.RollIndex();
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::wstring current = m_retention.PathOf(m_index);
    if (m_index && !current.empty() &&
        GetFileAttributesExW(current.c_str(), GetFileExInfoStandard, &data) &&
        !data.nFileSizeHigh && !data.nFileSizeLow)
        (void)m_retention.Prune(m_index);
    return true;
}

void CHostLogFile::Write(const char* text, DWORD length, ULONGLONG nowMs)
{
    (void)m_file.CachedWrite(text, length); // a failed write loses only this text
    if (!m_dirty)
        m_dirtySince = nowMs;
    m_dirty = true;
    m_lastWrite = nowMs;
    PruneAfterRoll();
}

void CHostLogFile::Tick(ULONGLONG nowMs)
{
    if (m_dirty && nowMs - m_dirtySince >= kFlushDelayMs)
        Flush();
    if (!m_dirty && nowMs - m_lastWrite >= kFlushDelayMs)
        (void)m_file.ReturnCache(); // idle: hold no block
}

void CHostLogFile::Flush()
{
    // The timed write checks the limit as a full cache does, so a steady
    // trickle rolls over too. A load that can't get out stays cached for the
    // next try.
    (void)m_file.WriteOut();
    m_dirty = false;
    PruneAfterRoll();
}

void CHostLogFile::Close()
{
    // A file left at the limit stays as it is: the next user of the name
    // steps over it, as the roll-over would have.
    m_file.Close();
    m_dirty = false;
}

void CHostLogFile::PruneAfterRoll()
{
    const int index = m_file.RollIndex();
    if (index == m_index)
        return;
    m_index = index;
    (void)m_retention.Prune(index);
}
