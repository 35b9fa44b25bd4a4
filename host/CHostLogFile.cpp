#include "CHostLogFile.h"
#include "CLocks.h"

bool CHostLogFile::Open(DWORD cacheBytes)
{
    CLocks hold(m_lock);
    return m_file.Open(m_path.c_str(), OPEN_ALWAYS, 0xFFFFFFFFu, cacheBytes) != 0;
}

void CHostLogFile::Write(const char* text, DWORD length)
{
    CLocks hold(m_lock);
    (void)m_file.CachedWrite(text, length); // a failed write costs only this file its text
}

void CHostLogFile::Flush()
{
    CLocks hold(m_lock);
    (void)m_file.Flush(); // a load that can't get out stays cached for the next try
}

void CHostLogFile::Close()
{
    CLocks hold(m_lock);
    m_file.Close();
}
