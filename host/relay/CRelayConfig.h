// CRelayConfig: the [Relay] settings of TavroHost.exe: the collector that every
// record is relayed to, the protocol, the syslog fields of our own and the
// disk spool. Built once by the main thread before the relay starts and
// read-only afterwards; no lock.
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
        kTcp,  // RFC 5424 messages, octet-counting framing
        kRelp, // RELP: every message acknowledged by the collector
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

    CRelayConfig();

    // Reads the [Relay] section of ini. A missing key keeps its default. A
    // value that can't be used falls back (a number as the ini file holds it
    // to its range, a bad Target or Protocol to no relay at all), and each
    // such value leaves a note of the ini file saying what is used instead.
    void Load(const CIniFile& ini);

    // "a.b.c.d:port" with four decimal parts of 0 to 255 and a port of 1 to
    // 65535, spaces around it allowed; false (out untouched) for anything else.
    [[nodiscard]] static bool ParseTarget(const std::string& text, sockaddr_in* out);
    // The computer's name: its fully qualified DNS name, or its host name, or
    // its NetBIOS name; "-" when none can be had.
    static std::string ComputerName();

    bool Enabled() const { return m_enabled; }
    // The target as it was written, for the server's log.
    std::string TargetText() const;

    bool m_enabled;          // a usable Target and Protocol were given
    sockaddr_in m_target;    // the collector, when enabled
    Protocol m_protocol;     // tcp or relp
    uint32_t m_facility;     // 0 to 23
    std::string m_hostname;  // the HOSTNAME field: printable ASCII, 1 to 255 characters
    uint32_t m_spoolMiB;     // disk spool limit
    uint32_t m_retrySeconds; // between connection attempts
    uint32_t m_maxMessage;   // longest message sent, in bytes; longer ones are cut
};
