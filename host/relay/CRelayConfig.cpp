#include "CRelayConfig.h"
#include "CSyslogBuilder.h"
#include <windows.h>
#include <cstdio>
#include <cstring>

namespace
{
std::string Narrow(const wchar_t* text)
{
    char out[512];
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr))
        return std::string();
    return out;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// The key's text, trimmed; empty when the key is missing.
std::string ReadText(const CIniFile& ini, const wchar_t* section, const wchar_t* key)
{
    wchar_t text[512];
    ini.Text(section, key, L"", text, 512);
    return Trim(Narrow(text));
}

uint32_t ReadNumber(const CIniFile& ini, const wchar_t* section, const wchar_t* key, uint32_t def,
                    uint32_t low, uint32_t high)
{
    return uint32_t(ini.Number(section, key, def, low, high));
}

void Note(const CIniFile& ini, const wchar_t* section, const wchar_t* key, const std::string& text,
          const std::string& why)
{
    const std::wstring wide(text.begin(), text.end());
    ini.Note(section, key, wide.c_str(), why);
}

// A decimal number of at most digits digits within [0, high].
bool ParsePart(const std::string& text, size_t digits, unsigned long high, unsigned long* out)
{
    if (text.empty() || text.size() > digits)
        return false;
    unsigned long v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > high)
        return false;
    *out = v;
    return true;
}
} // namespace

CRelayConfig::CRelayConfig()
    : m_enabled(false), m_target(), m_protocol(kTcp), m_facility(kDefaultFacility),
      m_hostname(ComputerName()), m_spoolMiB(kDefaultSpoolMiB),
      m_retrySeconds(kDefaultRetrySeconds), m_maxMessage(kDefaultMaxMessage)
{
}

bool CRelayConfig::ParseTarget(const std::string& text, sockaddr_in* out)
{
    const std::string t = Trim(text);
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos)
        return false;
    unsigned long port = 0;
    if (!ParsePart(t.substr(colon + 1), 5, 65535, &port) || port == 0)
        return false;
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part)
    {
        const size_t end = part < 3 ? t.find('.', at) : colon;
        if (end == std::string::npos || end > colon)
            return false;
        unsigned long v = 0;
        if (!ParsePart(t.substr(at, end - at), 3, 255, &v))
            return false;
        address = address << 8 | uint32_t(v);
        at = end + 1;
    }
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    out->sin_addr.s_addr = htonl(address);
    return true;
}

std::string CRelayConfig::ComputerName()
{
    static const COMPUTER_NAME_FORMAT kFormats[] = {ComputerNameDnsFullyQualified,
                                                    ComputerNameDnsHostname, ComputerNameNetBIOS};
    for (COMPUTER_NAME_FORMAT format : kFormats)
    {
        char name[256];
        DWORD size = sizeof name;
        if (GetComputerNameExA(format, name, &size) && size > 0 && size < sizeof name)
            return std::string(name, size);
    }
    return "-";
}

std::string CRelayConfig::TargetText() const
{
    char text[32];
    const uint32_t a = ntohl(m_target.sin_addr.s_addr);
    snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             ntohs(m_target.sin_port));
    return text;
}

void CRelayConfig::Load(const CIniFile& ini)
{
    const std::string target = ReadText(ini, L"Relay", L"Target");
    m_enabled = false;
    if (!target.empty())
    {
        m_enabled = ParseTarget(target, &m_target);
        if (!m_enabled)
            Note(ini, L"Relay", L"Target", target,
                 "not IP:port (an IPv4 address and a port of 1 to 65535); the relay is off");
    }
    const std::string protocol = ReadText(ini, L"Relay", L"Protocol");
    if (!_stricmp(protocol.c_str(), "relp"))
        m_protocol = kRelp;
    else if (protocol.empty() || !_stricmp(protocol.c_str(), "tcp"))
        m_protocol = kTcp;
    else
    {
        Note(ini, L"Relay", L"Protocol", protocol, "neither tcp nor relp; the relay is off");
        m_enabled = false;
    }
    m_facility = ReadNumber(ini, L"Relay", L"Facility", kDefaultFacility, 0, kMaxFacility);
    m_spoolMiB =
        ReadNumber(ini, L"Relay", L"Spool Size", kDefaultSpoolMiB, kMinSpoolMiB, kMaxSpoolMiB);
    m_retrySeconds = ReadNumber(ini, L"Relay", L"Retry", kDefaultRetrySeconds, kMinRetrySeconds,
                                kMaxRetrySeconds);
    m_maxMessage = ReadNumber(ini, L"Relay", L"Max Message", kDefaultMaxMessage, kMinMaxMessage,
                              kMaxMaxMessage);
    const std::string hostname = ReadText(ini, L"Relay", L"Hostname");
    if (!hostname.empty())
    {
        m_hostname = CSyslogBuilder::HeaderField(hostname.data(), hostname.size(),
                                                 CSyslogBuilder::kMaxHostname);
        if (m_hostname != hostname)
            Note(ini, L"Relay", L"Hostname", hostname,
                 "holds characters a syslog host name can't have (or more than 255); " +
                     m_hostname + " is used");
    }
}
