#include "CCommonSettings.h"
#include "Tavro.h"
#include <cstring>

CCommonSettings::CCommonSettings()
    : m_connect(false), m_port(kDefaultPort), m_connectTimeoutMs(kDefaultConnectTimeoutMs),
      m_columns(TAVRO_OPT_TIME_COLUMN), m_cacheMiB(kDefaultCacheMiB),
      m_maxBufLines(kDefaultMaxBufLines), m_preciseTime(0)
{
    CopyAddress(m_address, kDefaultAddress);
}

void CCommonSettings::CopyAddress(char (&dst)[16], const char* src)
{
    size_t n = 0;
    while (src && n < 15 && src[n])
        ++n;
    if (n)
        memcpy(dst, src, n);
    memset(dst + n, 0, sizeof dst - n);
}

void CCommonSettings::Read(const CIniFile& ini, uint32_t unusablePort)
{
    m_connect = ini.Switch(L"Server", L"Connect", m_connect);
    wchar_t defaultIp[16];
    MultiByteToWideChar(CP_ACP, 0, m_address, -1, defaultIp, 16);
    wchar_t ip[100];
    ini.Text(L"Server", L"IP", defaultIp, ip, 100);
    char narrow[100];
    if (WideCharToMultiByte(CP_ACP, 0, ip, -1, narrow, sizeof narrow, nullptr, nullptr))
        CopyAddress(m_address, narrow);
    m_port = uint32_t(ini.Number(L"Server", L"Port", m_port, 1, 65535, unusablePort));
    m_connectTimeoutMs = uint32_t(
        ini.Number(L"Server", L"Connect Timeout", m_connectTimeoutMs, 0, kMaxConnectTimeoutMs));

    auto column = [&](const wchar_t* section, const wchar_t* key, uint32_t bit)
    {
        if (ini.Switch(section, key, (m_columns & bit) != 0))
            m_columns |= bit;
        else
            m_columns &= ~bit;
    };
    column(L"Options", L"Local Module Name", TAVRO_OPT_MODULE_COLUMN);
    column(L"Options", L"Local Thread ID", TAVRO_OPT_THREAD_COLUMN);
    column(L"Options", L"Local Log Level", TAVRO_OPT_LEVEL_COLUMN);
    column(L"Options", L"Local Log Time", TAVRO_OPT_TIME_COLUMN);
    m_cacheMiB =
        uint32_t(ini.Number(L"Options", L"Local File Cache Size", m_cacheMiB, 0, kMaxCacheMiB));
    m_maxBufLines =
        int32_t(ini.Number(L"Options", L"MaxBufLines", m_maxBufLines, INT32_MIN, INT32_MAX));
    m_preciseTime =
        int32_t(ini.Number(L"Options", L"PreciseTime", m_preciseTime, INT32_MIN, INT32_MAX));
}
