// CRelayConfig: the [Relay] settings of TavroHost.exe: the collector that every
// record is relayed to, the protocol and how the collector's certificate is
// checked, the syslog fields of our own and the disk spool. Built once by the
// main thread before the relay starts and read-only afterwards; no lock.
#pragma once
#include "CIniFile.h"
#include <winsock2.h>
#include <cstdint>
#include <string>
#include <vector>

class CRelayConfig
{
public:
    enum Protocol
    {
        kTcp,     // RFC 5424 messages, octet-counting framing
        kRelp,    // RELP: every message acknowledged by the collector
        kTls,     // kTcp inside TLS 1.2 (RFC 5425)
        kRelpTls, // kRelp inside TLS 1.2
    };

    // Defaults and the documented ranges; a number outside its range is
    // clamped to the nearest bound.
    static const uint32_t kDefaultFacility = 1;
    static const uint32_t kMaxFacility = 23;
    static const uint32_t kDefaultSpoolMiB = 256;
    static const uint32_t kMinSpoolMiB = 1;
    static const uint32_t kMaxSpoolMiB = 65536;
    static const uint32_t kDefaultRetrySeconds = 5;
    static const uint32_t kMinRetrySeconds = 1;
    static const uint32_t kMaxRetrySeconds = 3600;
    static const uint32_t kDefaultMaxMessage = 8192;
    static const uint32_t kMinMaxMessage = 480; // every RFC 5424 receiver takes this much
    static const uint32_t kMaxMaxMessage = 1u << 20;
    static const size_t kMaxHostName = 253;     // a DNS name's longest text form
    static const size_t kMaxPassword = 255;     // characters of Client Certificate Password
    static const size_t kMaxPathChars = MAX_PATH; // CA File and Client Certificate
    static const size_t kMaxStoreChars = 64;      // Client Certificate Store

    CRelayConfig();

    // Reads the [Relay] section of ini. A missing key keeps its default. A
    // value that can't be used falls back (a number as the ini file holds it
    // to its range, a bad Target or Protocol to no relay at all), and each
    // such value leaves a note of the ini file saying what is used instead.
    void Load(const CIniFile& ini);

    // "a.b.c.d:port" (four decimal parts of 0 to 255), "[IPv6]:port" or
    // "name:port" (a DNS name: labels of letters, digits, '-' and '_' of 1 to
    // 63 characters, at most 253 in all, the last not all digits), with a
    // port of 1 to 65535 and spaces around it allowed: *host gets the address
    // or name (without brackets), *port the port, *literal whether host is an
    // address. False (outputs untouched) for anything else.
    [[nodiscard]] static bool ParseTarget(const std::string& text, std::string* host,
                                          uint16_t* port, bool* literal);
    // Whether text is an IPv4 address in dotted decimal or an IPv6 address.
    static bool IsAddress(const std::string& text);
    // The computer's name: its fully qualified DNS name, or its host name, or
    // its NetBIOS name; "-" when none can be had.
    static std::string ComputerName();

    bool Enabled() const { return m_enabled; }
    // The target as host:port ([address]:port for IPv6), for the server's log.
    std::string TargetText() const;
    // The protocol's name as Protocol takes it.
    const char* ProtocolName() const;
    // Whether the protocol is tls or relp-tls.
    bool UsesTls() const { return m_protocol == kTls || m_protocol == kRelpTls; }

private:
    // The TLS keys; a path is taken beside the ini file when relative.
    void LoadTls(const CIniFile& ini);

public:
    bool m_enabled;          // a usable Target and Protocol were given
    std::string m_host;      // the collector's name or address, when enabled
    uint16_t m_port;         // its port
    bool m_hostIsAddress;    // m_host is an IPv4 or IPv6 address, no name
    Protocol m_protocol;     // tcp, relp, tls or relp-tls
    uint32_t m_facility;     // 0 to 23
    std::string m_hostname;  // the HOSTNAME field: printable ASCII, 1 to 255 characters
    uint32_t m_spoolMiB;     // disk spool limit
    uint32_t m_retrySeconds; // between connection attempts
    uint32_t m_maxMessage;   // longest message sent, in bytes; longer ones are cut
    // TLS (read whatever the protocol; used by tls and relp-tls):
    std::wstring m_caFile;     // PEM trust anchors; empty: the system's trust store
    std::string m_serverName;  // matched against the certificate; default m_host
    std::wstring m_clientCert; // PFX file of a client certificate; empty for none
    std::wstring m_clientCertPassword; // of m_clientCert; at most kMaxPassword characters
    std::wstring m_clientStore;     // "CurrentUser\\My" and the like; empty for none
    std::string m_clientThumbprint; // 40 hex digits: the certificate in m_clientStore
    bool m_verify;             // false: the collector's certificate is not checked
};
