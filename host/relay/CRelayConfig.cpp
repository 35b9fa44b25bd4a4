/*
 * Fills the relay's settings from the ini file's [Relay] section, checking each value as it is
 * read. Load takes the target first, then the protocol, the TLS keys and last the numbers and the
 * host name. That order counts: the target alone can set m_enabled, later checks can only clear
 * it, and LoadTls uses the host just parsed as the default server name. A text value that is
 * refused leaves a note with the ini object, and reading goes on, so one start reports several
 * mistakes. The parsers write their outputs only on success.
 */
#include "CRelayConfig.h"
#include "CSyslogBuilder.h"
#include <windows.h>
#include <shlwapi.h>
#include <ws2tcpip.h>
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
    // Number is given the bounds and keeps its result within them; high has 32 bits, so the cast
    // loses nothing.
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
    // The limit on digits also keeps v from overflowing: five digits reach 99999 at most, which
    // the test against high then refuses for a port. Signs and inner spaces fail the digit test,
    // while leading zeros pass as long as they fit, so "00514" gives 514.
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
    : m_enabled(false), m_port(0), m_hostIsAddress(false), m_protocol(kTcp),
      m_facility(kDefaultFacility), m_hostname(ComputerName()), m_spoolMiB(kDefaultSpoolMiB),
      m_retrySeconds(kDefaultRetrySeconds), m_maxMessage(kDefaultMaxMessage), m_verify(true)
{
}

namespace
{
// Four decimal parts of 0 to 255 with dots between them.
bool IsIpv4(const std::string& t)
{
    size_t at = 0;
    for (int part = 0; part < 4; ++part)
    {
        // The last part takes all that is left instead of looking for a dot, so a fifth part is
        // caught: in "1.2.3.4.5" it is "4.5", and ParsePart refuses the dot. A missing part ends
        // at npos or is empty, and fails too.
        const size_t end = part < 3 ? t.find('.', at) : t.size();
        if (end == std::string::npos)
            return false;
        unsigned long v = 0;
        if (!ParsePart(t.substr(at, end - at), 3, 255, &v))
            return false;
        at = end + 1;
    }
    return true;
}

bool IsIpv6(const std::string& t)
{
    in6_addr a;
    return !t.empty() && t.size() < 64 && t.find(':') != std::string::npos &&
           inet_pton(AF_INET6, t.c_str(), &a) == 1;
}

// A DNS name as ParseTarget describes it.
bool IsHostName(const std::string& t)
{
    if (t.empty() || t.size() > CRelayConfig::kMaxHostName)
        return false;
    size_t at = 0;
    bool lastAllDigits = false;
    // The loop runs once more when at equals the size, which is how a trailing dot shows: "a.b."
    // ends with an empty label at 4 and is accepted. In "a..b" the empty label lies at 2, before
    // the end, and is refused, as is a lone ".". Without a trailing dot, at ends one past the size
    // and the loop stops.
    while (at <= t.size())
    {
        size_t end = t.find('.', at);
        if (end == std::string::npos)
            end = t.size();
        const size_t n = end - at;
        if (n == 0)
            return end == t.size() && at > 0; // one trailing dot is the root
        if (n > 63 || t[at] == '-' || t[end - 1] == '-')
            return false;
        lastAllDigits = true;
        for (size_t i = at; i < end; ++i)
        {
            const char c = t[i];
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' &&
                c != '_')
                return false;
            lastAllDigits = lastAllDigits && digit;
        }
        at = end + 1;
    }
    return !lastAllDigits; // "300.1.2.3" is a bad address, not a name
}

// A path of the ini file's folder when relative.
std::wstring BesideIni(const CIniFile& ini, const std::wstring& wide)
{
    // Empty stays empty, since it means that the key isn't set; joined to the folder it would look
    // like a path.
    if (wide.empty() || !PathIsRelativeW(wide.c_str()))
        return wide;
    std::wstring folder = ini.Path();
    const size_t slash = folder.find_last_of(L"\\/");
    // The slash stays with the folder, so "C:\\Tavro\\host.ini" and "ca.pem" give
    // "C:\\Tavro\\ca.pem". An ini path without a slash leaves the value as it was.
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
    return folder + wide;
}
} // namespace

bool CRelayConfig::IsAddress(const std::string& text)
{
    return IsIpv4(text) || IsIpv6(text);
}

bool CRelayConfig::ParseTarget(const std::string& text, std::string* host, uint16_t* port,
                               bool* literal)
{
    const std::string t = Trim(text);
    // The last colon is the one before the port, as an IPv6 address has colons of its own:
    // "[::1]:514" splits into "[::1]" and "514". With the port forgotten, "[::1]" splits inside
    // the brackets and "1]" fails as a number.
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos)
        return false;
    unsigned long number = 0;
    if (!ParsePart(t.substr(colon + 1), 5, 65535, &number) || number == 0)
        return false;
    std::string name = t.substr(0, colon);
    bool address = false;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    {
        // Only brackets let an IPv6 address in. A bare "::1:514" leaves "::1" as the name, which
        // is neither IPv4 nor a host name, so it is refused rather than split by guesswork.
        name = name.substr(1, name.size() - 2);
        if (!IsIpv6(name))
            return false;
        address = true;
    }
    else if (IsIpv4(name))
        address = true;
    else if (!IsHostName(name))
        return false;
    *host = name;
    *port = uint16_t(number);
    *literal = address;
    return true;
}

std::string CRelayConfig::ComputerName()
{
    static const COMPUTER_NAME_FORMAT kFormats[] = {ComputerNameDnsFullyQualified,
                                                    ComputerNameDnsHostname, ComputerNameNetBIOS};
    // The formats go from the most to the least specific, and the first that gives a name that
    // isn't empty wins. On success size is the length without the terminator.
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
    // A colon in m_host can only mean IPv6, because ParseTarget accepts none in names or IPv4
    // addresses. The brackets it removed are put back here.
    const bool brackets = m_host.find(':') != std::string::npos;
    return (brackets ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port);
}

const char* CRelayConfig::ProtocolName() const
{
    // Indexed by m_protocol, so the order must stay that of the Protocol enum.
    static const char* const kNames[] = {"tcp", "relp", "tls", "relp-tls"};
    return kNames[m_protocol];
}

void CRelayConfig::Load(const CIniFile& ini)
{
    const std::string target = ReadText(ini, L"Relay", L"Target");
    // Off until a target parses. An empty target leaves it off without a note, as not relaying is
    // a normal setup, not a mistake.
    m_enabled = false;
    if (!target.empty())
    {
        m_enabled = ParseTarget(target, &m_host, &m_port, &m_hostIsAddress);
        if (!m_enabled)
            Note(ini, L"Relay", L"Target", target,
                 "not IP:port, [IPv6]:port or name:port (with a port of 1 to 65535); the relay "
                 "is off");
    }
    const std::string protocol = ReadText(ini, L"Relay", L"Protocol");
    if (!_stricmp(protocol.c_str(), "relp"))
        m_protocol = kRelp;
    else if (!_stricmp(protocol.c_str(), "tls"))
        m_protocol = kTls;
    else if (!_stricmp(protocol.c_str(), "relp-tls"))
        m_protocol = kRelpTls;
    else if (protocol.empty() || !_stricmp(protocol.c_str(), "tcp"))
        m_protocol = kTcp;
    else
    {
        Note(ini, L"Relay", L"Protocol", protocol,
             "neither tcp nor relp; the relay is off (the protocols: tcp, relp, tls, relp-tls)");
        m_enabled = false;
    }
    // Must follow the parsing of the target, because the server name defaults to m_host. It runs
    // even with the relay already off or a protocol without TLS, so a bad TLS key turns the relay
    // off under tcp as well.
    LoadTls(ini);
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
        // HeaderField returns what the syslog header can carry; any difference from the text given
        // means that something had to change, and only then is a note left. An empty key keeps the
        // computer's name from the constructor.
        m_hostname = CSyslogBuilder::HeaderField(hostname.data(), hostname.size(),
                                                 CSyslogBuilder::kMaxHostname);
        if (m_hostname != hostname)
            Note(ini, L"Relay", L"Hostname", hostname,
                 "holds characters a syslog host name can't have (or more than 255); " +
                     m_hostname + " is used");
    }
}

namespace
{
// A wide value with the spaces around it gone, at most max + 1 characters
// (one more than allowed tells it was too long).
std::wstring ReadWide(const CIniFile& ini, const wchar_t* section, const wchar_t* key, size_t max)
{
    // One place is for the terminator and one for the character too many: with a max of 64 the
    // buffer has 66 places and up to 65 characters come back, so callers detect excess by
    // comparing the size with max.
    std::wstring text(max + 2, L'\0');
    ini.Text(section, key, L"", &text[0], DWORD(text.size()));
    text.resize(wcslen(text.c_str()));
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// "CurrentUser\NAME" or "LocalMachine\NAME".
bool IsStoreName(const std::wstring& t)
{
    const size_t slash = t.find(L'\\');
    // Exactly one backslash with something after it: "CurrentUser\\My" passes, while
    // "CurrentUser\\" and "CurrentUser\\My\\x" don't.
    if (slash == std::wstring::npos || slash + 1 >= t.size() ||
        t.find(L'\\', slash + 1) != std::wstring::npos)
        return false;
    const std::wstring where = t.substr(0, slash);
    return !_wcsicmp(where.c_str(), L"CurrentUser") || !_wcsicmp(where.c_str(), L"LocalMachine");
}
} // namespace

void CRelayConfig::LoadTls(const CIniFile& ini)
{
    // Only a number turns the check off: text that is no number (yes, on,
    // false) keeps it on, where other keys would read it as 0.
    const std::wstring verify = ReadWide(ini, L"Relay", L"Verify", 32);
    int64_t number = 0;
    bool whole = false;
    if (!verify.empty() && !CIniFile::ParseNumber(verify.c_str(), &number, &whole))
    {
        ini.Note(L"Relay", L"Verify", verify.c_str(),
                 "not a number; 1 is used (the collector's certificate is checked)");
        m_verify = true;
    }
    else
        m_verify = ReadNumber(ini, L"Relay", L"Verify", 1, 0, 1) != 0;
    const auto path = [&](const wchar_t* section, const wchar_t* key, std::wstring* out)
    {
        const std::wstring value = ReadWide(ini, section, key, kMaxPathChars);
        *out = BesideIni(ini, value);
        // Both lengths are tested because a relative value within the limit can pass it once the
        // ini file's folder is put before it.
        if (value.size() > kMaxPathChars || out->size() > kMaxPathChars)
        {
            ini.Note(section, key, value.c_str(),
                     "longer than " + std::to_string(kMaxPathChars) +
                         " characters (with the ini file's folder); the relay is off");
            m_enabled = false;
        }
    };
    path(L"Relay", L"CA File", &m_caFile);
    path(L"Relay", L"Client Certificate", &m_clientCert);
    m_clientCertPassword =
        ReadWide(ini, L"Relay", L"Client Certificate Password", kMaxPassword);
    if (m_clientCertPassword.size() > kMaxPassword)
    {
        // The note goes out with a placeholder, so that the password doesn't end up in a log.
        ini.Note(L"Relay", L"Client Certificate Password", L"(not shown)",
                 "longer than " + std::to_string(kMaxPassword) + " characters; the relay is off");
        m_enabled = false;
    }
    m_clientStore = ReadWide(ini, L"Relay", L"Client Certificate Store", kMaxStoreChars);
    if (!m_clientStore.empty() &&
        (m_clientStore.size() > kMaxStoreChars || !IsStoreName(m_clientStore)))
    {
        ini.Note(L"Relay", L"Client Certificate Store", m_clientStore.c_str(),
                 "neither CurrentUser\\NAME nor LocalMachine\\NAME; the relay is off");
        m_enabled = false;
    }
    std::wstring thumbprint = ReadWide(ini, L"Relay", L"Client Certificate Thumbprint", 80);
    m_clientThumbprint.clear();
    // Thumbprints are often written in pairs; 20 pairs with 19 separators make 59 characters, well
    // within the 80 read. A character beyond ASCII becomes '?', which fails the hex test; simply
    // narrowed, U+0141 would turn into 'A' and pass.
    for (wchar_t c : thumbprint)
        if (c != L' ' && c != L':')
            m_clientThumbprint += char(c < 128 ? c : '?');
    const bool hex = m_clientThumbprint.size() == 40 &&
                     m_clientThumbprint.find_first_not_of("0123456789abcdefABCDEF") ==
                         std::string::npos;
    if (!thumbprint.empty() && !hex)
    {
        ini.Note(L"Relay", L"Client Certificate Thumbprint", thumbprint.c_str(),
                 "not 40 hexadecimal digits (a certificate's SHA-1 thumbprint); the relay is off");
        m_enabled = false;
    }
    // Each ! turns a string into set or not set, so the first test catches a store without a
    // thumbprint and a thumbprint without a store. The second catches a store given along with a
    // certificate file, which would leave two certificates to choose from.
    if (!m_clientStore.empty() != !m_clientThumbprint.empty() ||
        (!m_clientStore.empty() && !m_clientCert.empty()))
    {
        ini.Note(L"Relay", L"Client Certificate Store", m_clientStore.c_str(),
                 "a client certificate is a Client Certificate file, or a Client Certificate "
                 "Store with a Client Certificate Thumbprint; the relay is off");
        m_enabled = false;
    }
    const std::string serverName = ReadText(ini, L"Relay", L"Server Name");
    // The default is the name or address being connected to. Another name is needed when the
    // certificate was issued for a different one than Target uses.
    m_serverName = m_host;
    if (!serverName.empty())
    {
        if (IsHostName(serverName) || IsAddress(serverName))
            m_serverName = serverName;
        else
        {
            Note(ini, L"Relay", L"Server Name", serverName,
                 "neither a DNS name nor an address; the relay is off");
            m_enabled = false;
        }
    }
}
