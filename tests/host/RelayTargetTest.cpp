// The relay's collector address and TLS keys without a network: Target as
// IPv4:port, [IPv6]:port and name:port (and what is none of them), the name
// the certificate must carry, the TLS keys with bad values, and the lookup of
// a literal address.
#include "CRelayAddress.h"
#include "CRelayConfig.h"
#include "TavroTestSupport.h"
#include "CWinsock.h"
#include <gtest/gtest.h>

namespace
{
// For a text that must be refused only text and valid are read; the other members are fillers.
struct TargetText
{
    const char* text;
    bool valid;
    const char* host; // as parsed
    uint16_t port;
    bool literal;
    const char* shown; // TargetText()
};
// The quotes make blanks around the text visible, as in the " [::1]:6514 " case.
void PrintTo(const TargetText& t, std::ostream* os)
{
    *os << '"' << t.text << '"';
}
class RelayTargetText : public ::testing::TestWithParam<TargetText>
{
};
} // namespace

TEST_P(RelayTargetText, ParsesOrRefuses)
{
    const TargetText& t = GetParam();
    CRelayConfig config;
    // A marker to show that a refused text leaves the host as it was.
    config.m_host = "untouched";
    const bool valid =
        CRelayConfig::ParseTarget(t.text, &config.m_host, &config.m_port, &config.m_hostIsAddress);
    // An ASSERT, so that the checks below run only when parser and table agree on whether the text
    // is valid.
    ASSERT_EQ(t.valid, valid);
    if (!valid)
    {
        EXPECT_EQ("untouched", config.m_host);
        return;
    }
    EXPECT_EQ(t.host, config.m_host);
    EXPECT_EQ(t.port, config.m_port);
    EXPECT_EQ(t.literal, config.m_hostIsAddress);
    // The text is built back from what was parsed, so an IPv6 host must regain its brackets while
    // blanks around the input are gone: " [::1]:6514 " comes back as "[::1]:6514".
    EXPECT_EQ(t.shown, config.TargetText());
}

// The ports stand at both ends of the range: 1 and 65535 pass, 0 and 65536 do not, nor does a
// sign. A dot at the end of a name is accepted and kept, but an empty label inside it is refused,
// as is a hyphen at either end of a label. Brackets are for IPv6 only, so an IPv4 address within
// them is refused.
INSTANTIATE_TEST_SUITE_P(
    Targets, RelayTargetText,
    ::testing::Values(
        TargetText{"10.0.0.5:514", true, "10.0.0.5", 514, true, "10.0.0.5:514"},
        TargetText{" [::1]:6514 ", true, "::1", 6514, true, "[::1]:6514"},
        TargetText{"[fd00:0:0:1::5]:2514", true, "fd00:0:0:1::5", 2514, true,
                   "[fd00:0:0:1::5]:2514"},
        TargetText{"[::ffff:10.0.0.5]:1", true, "::ffff:10.0.0.5", 1, true,
                   "[::ffff:10.0.0.5]:1"},
        TargetText{"logs.example.com:6514", true, "logs.example.com", 6514, false,
                   "logs.example.com:6514"},
        TargetText{"localhost:65535", true, "localhost", 65535, false, "localhost:65535"},
        TargetText{"log_1.corp.:514", true, "log_1.corp.", 514, false, "log_1.corp.:514"},
        TargetText{"::1:514", false, "", 0, false, ""}, // IPv6 needs its brackets
        TargetText{"[10.0.0.5]:514", false, "", 0, false, ""},
        TargetText{"[::1]", false, "", 0, false, ""},
        TargetText{"[::1:514", false, "", 0, false, ""},
        TargetText{"[:::]:514", false, "", 0, false, ""},
        TargetText{"logs.example.com", false, "", 0, false, ""},
        TargetText{"logs.example.com:0", false, "", 0, false, ""},
        TargetText{"logs.example.com:65536", false, "", 0, false, ""},
        TargetText{"logs..example.com:514", false, "", 0, false, ""},
        TargetText{"-logs.example.com:514", false, "", 0, false, ""},
        TargetText{"logs-.example.com:514", false, "", 0, false, ""},
        TargetText{"logs example.com:514", false, "", 0, false, ""},
        TargetText{"logs.example.com:+514", false, "", 0, false, ""},
        TargetText{"300.1.2.3:514", false, "", 0, false, ""}, // all digits: a bad address, no name
        TargetText{"1.2.3:514", false, "", 0, false, ""},
        TargetText{":514", false, "", 0, false, ""}));

// The parameterized cases run under the name Targets/RelayTargetText, so this plain test forms a
// suite of its own and does not use the fixture.
TEST(RelayTargetText, NamesAreLimitedToTheirDnsLengths)
{
    std::string host;
    uint16_t port = 0;
    // Starts as true, so that the false expected below must have been written by ParseTarget.
    bool literal = true;
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253 characters,
    // with every label within its own limit.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(253u, name253.size());
    EXPECT_TRUE(CRelayConfig::ParseTarget(name253 + ":514", &host, &port, &literal));
    EXPECT_FALSE(literal);
    // One more b gives 254 characters while the last label has only 62, so the total length alone
    // is at fault.
    EXPECT_FALSE(CRelayConfig::ParseTarget(name253 + "b:514", &host, &port, &literal));
    // The reverse: the whole name has just 68 characters, but its first label has 64.
    EXPECT_FALSE(CRelayConfig::ParseTarget(std::string(64, 'a') + ".com:514", &host, &port,
                                           &literal));
}

namespace
{
// The settings of a Tavro.ini in dir whose [Relay] section holds lines; the
// notes of what could not be used in *problems.
CRelayConfig Loaded(const CTestDir& dir, const std::string& lines,
                    std::vector<std::string>* problems)
{
    const std::wstring ini = dir / L"Tavro.ini";
    const std::string text = "[Relay]\r\n" + lines;
    HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &wrote, nullptr);
    // The handle was opened without sharing, so it has to be closed before CIniFile can open the
    // file.
    CloseHandle(f);
    CRelayConfig config;
    // The reader is a temporary that ends with this statement; the notes outlive it because they
    // go to the caller's vector.
    config.Load(CIniFile(ini.c_str(), problems));
    return config;
}

// Each case states the whole outcome: whether the relay stays on, the name and verify setting in
// force, and the note given.
struct TlsKeys
{
    const char* name;
    const char* ini; // the [Relay] lines behind a usable Target
    bool enabled;
    // The host of Target unless a usable Server Name replaces it.
    const char* serverName;
    bool verify;
    const char* problem; // part of the one note, "" for none
};
void PrintTo(const TlsKeys& c, std::ostream* os)
{
    *os << c.name;
}
class RelayTlsKeys : public ::testing::TestWithParam<TlsKeys>
{
};
} // namespace

TEST_P(RelayTlsKeys, AreTakenOrTurnTheRelayOffWithANote)
{
    const TlsKeys& c = GetParam();
    CTestDir dir;
    std::vector<std::string> problems;
    const CRelayConfig config = Loaded(
        dir, std::string("Target=logs.example.com:6514\r\nProtocol=tls\r\n") + c.ini, &problems);
    EXPECT_EQ(c.enabled, config.Enabled());
    EXPECT_EQ(CRelayConfig::kTls, config.m_protocol);
    // Checked with the relay off too: a refused Server Name leaves the target's host in place, as
    // BadServerName shows.
    EXPECT_EQ(c.serverName, config.m_serverName);
    EXPECT_EQ(c.verify, config.m_verify);
    // An empty problem demands that there are no notes at all. The message after << is evaluated
    // only when the expectation fails, so problems[0] is read only if it exists.
    if (!*c.problem)
        EXPECT_TRUE(problems.empty()) << problems[0];
    else
    {
        // Exactly one: a bad value must not bring further notes in its wake.
        ASSERT_EQ(1u, problems.size());
        EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
    }
}

// 40 digits, 16 + 16 + 8, with letters in both cases. The strings below are built from one another
// while the program starts, in the order they stand here, so each must stay behind those it uses.
const std::string kThumbprint = "0123456789abcdef0123456789ABCDEF01234567";
// The table holds only pointers into this string and the ones after it, so they must live as long
// as the tests run. The path has 304 characters, over the limit of 260.
const std::string kLongPath = "CA File=" + std::string(300, 'p') + ".pem\r\n";
// One character over the limit of 255. The expected note says "(not shown)", so a password does
// not end up among the notes.
const std::string kLongPassword = "Client Certificate Password=" + std::string(256, 'w') + "\r\n";
const std::string kStore = "Client Certificate Store=CurrentUser\\My\r\n"
                           "Client Certificate Thumbprint=" + kThumbprint + "\r\n";
// A certificate file and a store together are ambiguous and turn the relay off, though each alone
// is accepted.
const std::string kBoth = "Client Certificate=me.pfx\r\n" + kStore;

// A bad value ends in one of two ways. Verify falls back to 1 and the relay stays on, so a typing
// error can't switch the check off; the other keys turn the relay off. SpacedThumbprint has 20
// pairs of digits, which make the required 40 once the blanks are left out.
INSTANTIATE_TEST_SUITE_P(
    Keys, RelayTlsKeys,
    ::testing::Values(
        TlsKeys{"Defaults", "", true, "logs.example.com", true, ""},
        TlsKeys{"AllSet",
                "CA File=ca.pem\r\nServer Name=collector.example\r\nClient Certificate=me.pfx\r\n"
                "Client Certificate Password=s3cret\r\nVerify=1\r\n",
                true, "collector.example", true, ""},
        TlsKeys{"ServerNameAddress", "Server Name=fd00::5\r\n", true, "fd00::5", true, ""},
        TlsKeys{"BadServerName", "Server Name=a b\r\n", false, "logs.example.com", true,
                "neither a DNS name nor an address; the relay is off"},
        TlsKeys{"VerifyOff", "Verify=0\r\n", true, "logs.example.com", false, ""},
        TlsKeys{"VerifyHigh", "Verify=7\r\n", true, "logs.example.com", true, "; 1 is used"},
        // Unlike other switches: no text turns the check off.
        TlsKeys{"VerifyText", "Verify=no\r\n", true, "logs.example.com", true,
                "not a number; 1 is used"},
        TlsKeys{"LongCaFile", kLongPath.c_str(), false, "logs.example.com", true,
                "longer than 260 characters"},
        TlsKeys{"LongPassword", kLongPassword.c_str(), false, "logs.example.com", true,
                "Password=(not shown): longer than 255 characters"},
        TlsKeys{"Store", kStore.c_str(), true, "logs.example.com", true, ""},
        TlsKeys{"StoreWithoutThumbprint", "Client Certificate Store=CurrentUser\\My\r\n", false,
                "logs.example.com", true, "a client certificate is a Client Certificate file"},
        TlsKeys{"StoreAndFile", kBoth.c_str(), false, "logs.example.com", true,
                "a client certificate is a Client Certificate file"},
        TlsKeys{"BadStore",
                "Client Certificate Store=Elsewhere\\My\r\nClient Certificate Thumbprint="
                "0123456789abcdef0123456789ABCDEF01234567\r\n",
                false, "logs.example.com", true, "neither CurrentUser\\NAME nor LocalMachine"},
        TlsKeys{"ShortThumbprint",
                "Client Certificate Store=LocalMachine\\My\r\nClient Certificate Thumbprint=0123\r\n",
                false, "logs.example.com", true, "not 40 hexadecimal digits"},
        TlsKeys{"SpacedThumbprint",
                "Client Certificate Store=LocalMachine\\My\r\nClient Certificate Thumbprint="
                "01 23 45 67 89 ab cd ef 01 23 45 67 89 AB CD EF 01 23 45 67\r\n",
                true, "logs.example.com", true, ""}));

// A relative path is joined to the folder of the ini file, and one with a drive stays as written.
// The target here is an address, which then also serves as the name the certificate must carry.
TEST(RelayTlsKeys, FilesAreTakenBesideTheIniFile)
{
    CTestDir dir;
    std::vector<std::string> problems;
    const CRelayConfig config =
        Loaded(dir,
               "Target=10.0.0.5:6514\r\nProtocol=relp-tls\r\nCA File=certs\\ca.pem\r\n"
               "Client Certificate=C:\\keys\\me.pfx\r\n",
               &problems);
    ASSERT_TRUE(config.Enabled());
    EXPECT_EQ(CRelayConfig::kRelpTls, config.m_protocol);
    EXPECT_TRUE(config.UsesTls());
    EXPECT_EQ(dir / L"certs\\ca.pem", config.m_caFile);
    EXPECT_EQ(L"C:\\keys\\me.pfx", config.m_clientCert);
    EXPECT_EQ("10.0.0.5", config.m_serverName);
}

TEST(RelayAddress, LiteralAddressesResolveToThemselves)
{
    CWinsock winsock;
    std::vector<sockaddr_storage> found;
    std::string why;
    ASSERT_TRUE(CRelayAddress::Resolve("127.0.0.1", 514, &found, &why)) << why;
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("127.0.0.1", CRelayAddress::Text(found[0]));
    // The port is stored in network byte order, hence htons. The cast fits because the address is
    // an IPv4 one.
    EXPECT_EQ(htons(514), reinterpret_cast<const sockaddr_in&>(found[0]).sin_port);
    ASSERT_TRUE(CRelayAddress::Resolve("::1", 6514, &found, &why)) << why;
    // Still one: the second call replaces what the first one found instead of adding to it.
    ASSERT_EQ(1u, found.size());
    // Text leaves out the port but puts an IPv6 address in brackets, so a port can be appended
    // unambiguously.
    EXPECT_EQ("[::1]", CRelayAddress::Text(found[0]));
    // The top-level name invalid is reserved and never given out, so the lookup is expected to
    // fail with or without a network.
    EXPECT_FALSE(CRelayAddress::Resolve("no-such-collector.invalid", 514, &found, &why));
    EXPECT_NE(std::string::npos, why.find("does not resolve")) << why;
}
