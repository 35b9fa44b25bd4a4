#include "CHostLogFile.h"

CHostLogFile::CHostLogFile(const std::wstring& path, const HostFileLimits& limits)
    : m_path(path), m_limits(limits), m_dirty(false), m_dirtySince(0), m_lastWrite(0), m_users(0)
{
}

bool CHostLogFile::Open(DWORD* error)
{
    m_file.SetCacheOnDemand(true);
    // At each roll-over the oldest files of the name beyond Max Files go.
    m_file.KeepFiles(m_limits.maxFiles, nullptr);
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
    return true;
}

void CHostLogFile::Write(const char* text, DWORD length, ULONGLONG nowMs)
{
    (void)m_file.CachedWrite(text, length); // a failed write loses only this text
    if (!m_dirty)
        m_dirtySince = nowMs;
    m_dirty = true;
    m_lastWrite = nowMs;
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
    (void)m_file.Flush(); // a load that can't get out stays cached for the next try
    m_dirty = false;
}

void CHostLogFile::Close()
{
    m_file.Close();
    m_dirty = false;
}
