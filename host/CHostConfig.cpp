#include "CHostConfig.h"
#include "CLogFormat.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace
{
// A whole decimal number within [low, high].
bool ParseNumber(const wchar_t* text, uint32_t low, uint32_t high, uint32_t* out)
{
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const wchar_t* p = text; *p; ++p)
    {
        if (!iswdigit(*p))
            return false;
        v = v * 10 + uint64_t(*p - L'0');
        if (v > high)
            return false;
    }
    if (v < low)
        return false;
    *out = uint32_t(v);
    return true;
}

void CopyAddress(char (&dst)[16], const char* src)
{
    memset(dst, 0, sizeof dst);
    memcpy(dst, src, strnlen(src, sizeof dst - 1));
}
} // namespace

CHostConfig::CHostConfig()
    : m_port(kDefaultPort), m_idleExitSeconds(kDefaultIdleExitSeconds),
      m_maxPayload(kDefaultMaxPayload), m_maxClients(kDefaultMaxClients),
      m_options(CLogFormat::kColumnTime), m_maxBufLines(1024), m_cacheMiB(4)
{
    CopyAddress(m_address, "127.0.0.1");
    m_logDirectory[0] = 0;
}

void CHostConfig::LoadIni(const wchar_t* ini)
{
    wchar_t ip[100];
    GetPrivateProfileStringW(L"Server", L"IP", L"127.0.0.1", ip, 100, ini);
    char narrow[100];
    if (WideCharToMultiByte(CP_ACP, 0, ip, -1, narrow, sizeof narrow, nullptr, nullptr))
        CopyAddress(m_address, narrow);
    m_port = GetPrivateProfileIntW(L"Server", L"Port", kDefaultPort, ini);

    auto bit = [&](const wchar_t* key, int def, uint32_t mask)
    {
        if (GetPrivateProfileIntW(L"Options", key, def, ini))
            m_options |= mask;
        else
            m_options &= ~mask;
    };
    bit(L"Local Module Name", 0, CLogFormat::kColumnModule);
    bit(L"Local Thread ID", 0, CLogFormat::kColumnThread);
    bit(L"Local Log Level", 0, CLogFormat::kColumnLevel);
    bit(L"Local Log Time", 1, CLogFormat::kColumnTime);
    m_cacheMiB = GetPrivateProfileIntW(L"Options", L"Local File Cache Size", 4, ini);
    m_maxBufLines = int32_t(GetPrivateProfileIntW(L"Options", L"MaxBufLines", 1024, ini));

    m_idleExitSeconds = GetPrivateProfileIntW(L"Host", L"Idle Exit", kDefaultIdleExitSeconds, ini);
    m_maxPayload = GetPrivateProfileIntW(L"Host", L"Max Payload", kDefaultMaxPayload, ini);
    m_maxClients = GetPrivateProfileIntW(L"Host", L"Max Clients", kDefaultMaxClients, ini);
    if (m_maxClients == 0)
        m_maxClients = 1;
    wchar_t folder[MAX_PATH];
    GetPrivateProfileStringW(L"Host", L"Log Folder", L"", folder, MAX_PATH, ini);
    if (folder[0])
        GetFullPathNameW(folder, MAX_PATH, m_logDirectory, nullptr);
}

bool CHostConfig::ParseArguments(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const wchar_t* name = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        ++i;
        if (!wcscmp(name, L"--port"))
        {
            if (!ParseNumber(value, 1, 65535, &m_port))
                return false;
        }
        else if (!wcscmp(name, L"--idle-exit"))
        {
            if (!ParseNumber(value, 0, 0x7FFFFFFF / 1000, &m_idleExitSeconds))
                return false;
        }
        else if (!wcscmp(name, L"--max-payload"))
        {
            if (!ParseNumber(value, 0, 0xFFFFFFFFu - 64, &m_maxPayload))
                return false;
        }
        else if (!wcscmp(name, L"--ip"))
        {
            char narrow[100];
            if (!WideCharToMultiByte(CP_ACP, 0, value, -1, narrow, sizeof narrow, nullptr, nullptr))
                return false;
            CopyAddress(m_address, narrow);
        }
        else if (!wcscmp(name, L"--log-dir"))
        {
            const DWORD n = GetFullPathNameW(value, MAX_PATH, m_logDirectory, nullptr);
            if (n == 0 || n >= MAX_PATH)
                return false;
        }
        else
            return false;
    }
    return true;
}

bool CHostConfig::Load(const wchar_t* exePath, int argc, wchar_t** argv)
{
    wchar_t dir[MAX_PATH];
    wcsncpy(dir, exePath, MAX_PATH - 1);
    dir[MAX_PATH - 1] = 0;
    if (wchar_t* slash = wcsrchr(dir, L'\\'))
        *slash = 0;
    wchar_t ini[MAX_PATH + 16];
    swprintf(ini, MAX_PATH + 16, L"%ls\\Tavro.ini", dir);
    LoadIni(ini);
    if (!ParseArguments(argc, argv))
        return false;
    if (!m_logDirectory[0])
    {
        const int n = swprintf(m_logDirectory, MAX_PATH, L"%ls\\Log\\TavroHost", dir);
        if (n < 0 || n >= MAX_PATH)
            return false;
    }
    return m_port >= 1 && m_port <= 65535;
}
