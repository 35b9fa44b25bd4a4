// TavroHost.exe relaying over TLS to a real rsyslogd whose imtcp (gtls
// driver) and imrelp inputs speak TLS, with certificates the cases make:
// every record once over tls and relp-tls; each bad collector certificate
// refused with its reason while the spool keeps the messages for a good one;
// RELP over TLS across a collector restart; host names and IPv6; a name that
// doesn't resolve; client certificates from a PFX file and from a store;
// Verify=0; and the collector config of docs/server-and-relay.md checked by rsyslogd.
#include "CUnixMount.h"
#include "RelayFixture.h"
#include <windows.h>
#include <wincrypt.h>
#include <set>

using namespace relay_test;

namespace
{
// The certificates of unix_helper.sh's "certs", made once per test process
// in a folder of their own.
class Certificates
{
public:
    static Certificates& Get()
    {
        static Certificates certs;
        return certs;
    }
    bool Made() const { return m_made; }
    const std::string& Dir() const { return m_dir; }
    // A file of the folder as Windows names it.
    std::string Windows(const std::string& file) const
    {
        const std::wstring w = CUnixMount::ToWindows(m_dir + "/" + file);
        return std::string(w.begin(), w.end());
    }

private:
    Certificates()
        : m_dir("/tmp/tavro_certs_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()))
    {
        m_made = CUnixMount::RunHelper("certs " + m_dir) == 0;
    }
    ~Certificates() { CUnixMount::RunHelper("rmtree " + m_dir); }

    std::string m_dir;
    bool m_made = false;
};

const char* ProtocolName(bool relp)
{
    return relp ? "relp-tls" : "tls";
}

class RelayTls : public RelayTest
{
protected:
    void SetUp() override { ASSERT_TRUE(Certificates::Get().Made()); }
    // The collector over TLS showing certificate cert.
    void StartTlsCollector(const std::string& cert, bool clientCerts = false)
    {
        collector.UseTls(Certificates::Get().Dir(), cert, clientCerts);
        StartCollector();
    }
    // Target (host and the collector's port), Protocol and the test CA as
    // CA File.
    std::string TlsTarget(bool relp, const std::string& host = "127.0.0.1") const
    {
        return "Target=" + host + ":" +
               std::to_string(relp ? collector.RelpPort() : collector.TcpPort()) +
               "\r\nProtocol=" + ProtocolName(relp) +
               "\r\nCA File=" + Certificates::Get().Windows("ca.pem") + "\r\n";
    }
    // Every message "<tag> NNNNN" of 0 to n - 1 arrived, once each.
    void ExpectAllOnce(const char* tag, int n)
    {
        const std::map<int, int> seen = Received(collector.WaitLines(size_t(n), 30000), tag);
        ASSERT_EQ(size_t(n), seen.size()) << OwnLog() << collector.OwnOutput();
        for (const auto& s : seen)
            ASSERT_EQ(1, s.second) << s.first;
    }
};

class TlsProtocol : public RelayTls, public ::testing::WithParamInterface<bool>
{
};
} // namespace

TEST_P(TlsProtocol, EveryRecordArrivesOnceWithItsFields)
{
    const bool relp = GetParam();
    StartTlsCollector("good");
    WriteIni(TlsTarget(relp) + "Facility=16\r\nHostname=relay-tls\r\n");
    StartServer();
    const int kRecords = 5000;
    ITavro* log = Logger("SEALED");
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, unsigned(i % 6), "rec %05d over tls", i));
    Done(log);

    const std::vector<CRsyslogCollector::Line> lines = collector.WaitLines(kRecords, 60000);
    ASSERT_EQ(size_t(kRecords), lines.size()) << collector.OwnOutput() << OwnLog();
    const unsigned severity[6] = {5, 3, 4, 6, 7, 7};
    const std::string thread = "thread=\"" + std::to_string(GetCurrentThreadId()) + "\"";
    for (int i = 0; i < kRecords; ++i)
    {
        const CRsyslogCollector::Line& l = lines[size_t(i)];
        int n = -1;
        ASSERT_EQ(1, sscanf(l.msg.c_str(), "rec %d over tls", &n)) << l.msg;
        ASSERT_EQ(i, n) << "out of order, lost or twice";
        ASSERT_EQ(ExeStem(), l.appName);
        ASSERT_EQ("SEALED", l.msgId);
        ASSERT_EQ(std::to_string(severity[n % 6]), l.severity) << l.msg;
        ASSERT_EQ("16", l.facility);
        ASSERT_EQ("relay-tls", l.hostname);
        ASSERT_NE(std::string::npos, l.sd.find(thread)) << l.sd;
    }
    EXPECT_TRUE(LogSays(std::string("over ") + ProtocolName(relp))) << OwnLog();
    EXPECT_TRUE(LogSays("over TLS, subject \"CN=localhost\", issuer \"CN=Tavro Test CA\""))
        << OwnLog();
}

INSTANTIATE_TEST_SUITE_P(Protocols, TlsProtocol, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return std::string(p.param ? "RelpTls" : "Tls"); });

namespace
{
struct BadCertificate
{
    const char* name;
    const char* cert;   // the collector's
    bool relp;          // relp-tls, else tls
    const char* host;   // of Target
    bool caFile;        // the test CA as CA File, else the system's roots
    const char* reason; // in TavroHost.log
    // The remedy: a server started again with this certificate as CA File
    // (ca, other, selfsigned) or this Server Name; with neither, the
    // collector starts again with a good certificate.
    const char* fixCa;
    const char* fixName;
};
void PrintTo(const BadCertificate& b, std::ostream* os)
{
    *os << b.name;
}
class RefusedCertificate : public RelayTls, public ::testing::WithParamInterface<BadCertificate>
{
};
} // namespace

// The collector shows a certificate that must be refused: nothing reaches it,
// the log says why and whose certificate, and the spool keeps the messages;
// once the relay trusts what the collector shows (the right CA File or
// Server Name), or the collector shows a good certificate, every one arrives.
TEST_P(RefusedCertificate, NothingIsSentAndTheSpoolWaitsForTheRemedy)
{
    const BadCertificate& c = GetParam();
    StartTlsCollector(c.cert);
    std::string ini = TlsTarget(c.relp, c.host) + "Retry=1\r\n";
    if (!c.caFile)
        ini = ini.substr(0, ini.find("CA File=")) + "Retry=1\r\n";
    WriteIni(ini);
    StartServer();
    LogThroughServer("REFUSED", "held", 300);
    ASSERT_TRUE(LogSays(std::string("the collector's certificate is refused: ") + c.reason))
        << OwnLog() << collector.OwnOutput();
    EXPECT_TRUE(LogSays("; subject \"CN=")) << OwnLog();
    Sleep(2500); // two more attempts
    EXPECT_EQ(0u, collector.LineCount()) << OwnLog();
    if (c.fixCa || c.fixName)
    {
        server->Kill(); // the spool stays behind for the next run
        ini = ini.substr(0, ini.find("CA File=")) + "Retry=1\r\n";
        if (c.fixCa)
            ini += "CA File=" + Certificates::Get().Windows(std::string(c.fixCa) + ".pem") + "\r\n";
        else
            ini += "CA File=" + Certificates::Get().Windows("ca.pem") + "\r\nServer Name=" +
                   c.fixName + "\r\n";
        WriteIni(ini);
        StartServer();
    }
    else
    {
        ASSERT_TRUE(collector.Stop());
        collector.UseTls(Certificates::Get().Dir(), "good");
        StartCollector();
    }
    ExpectAllOnce("held", 300);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedCertificate,
    ::testing::Values(
        BadCertificate{"WrongName", "wrongname", false, "localhost", true,
                       "the certificate is not for localhost", nullptr, "collector.example"},
        BadCertificate{"WrongNameForAnAddress", "wrongname", true, "127.0.0.1", true,
                       "the certificate is not for 127.0.0.1", nullptr, nullptr},
        BadCertificate{"Expired", "expired", true, "localhost", true,
                       "the certificate has expired", nullptr, nullptr},
        BadCertificate{"Untrusted", "untrusted", false, "127.0.0.1", true,
                       "the certificate chain does not reach a trusted certificate", "other",
                       nullptr},
        BadCertificate{"SelfSigned", "selfsigned", true, "localhost", true,
                       "the certificate chain ends in a root that is not trusted", "selfsigned",
                       nullptr},
        BadCertificate{"NotInTheSystemsRoots", "good", false, "localhost", false,
                       "the certificate chain does not reach a trusted certificate", "ca",
                       nullptr}));

TEST_F(RelayTls, RelpTlsCarriesEveryRecordAcrossACollectorRestart)
{
    StartTlsCollector("good");
    WriteIni(TlsTarget(true) + "Retry=1\r\n");
    StartServer();
    LogAcrossACollectorRestart("relp-tls");
    EXPECT_TRUE(LogSays("lost the collector")) << OwnLog();
}

namespace
{
struct TargetCase
{
    const char* name;
    const char* host;      // of Target
    const char* listen;    // the collector's address
    const char* protocol;  // tls, relp-tls or tcp
};
void PrintTo(const TargetCase& t, std::ostream* os)
{
    *os << t.name;
}
class RelayTarget : public RelayTls, public ::testing::WithParamInterface<TargetCase>
{
};
} // namespace

TEST_P(RelayTarget, NamesAndIpv6AddressesDeliver)
{
    const TargetCase& t = GetParam();
    const bool tls = strcmp(t.protocol, "tcp") != 0;
    const bool relp = strcmp(t.protocol, "relp-tls") == 0;
    CRsyslogCollector six(t.listen);
    if (tls)
        six.UseTls(Certificates::Get().Dir(), "good");
    ASSERT_TRUE(six.Start()) << six.OwnOutput();
    std::string ini = "Target=" + std::string(t.host) + ":" +
                      std::to_string(relp ? six.RelpPort() : six.TcpPort()) +
                      "\r\nProtocol=" + t.protocol + "\r\nRetry=1\r\n";
    if (tls)
        ini += "CA File=" + Certificates::Get().Windows("ca.pem") + "\r\n";
    WriteIni(ini);
    StartServer();
    LogThroughServer("TARGET", "target", 500);
    const std::map<int, int> seen = Received(six.WaitLines(500, 30000), "target");
    ASSERT_EQ(500u, seen.size()) << OwnLog() << six.OwnOutput();
    EXPECT_TRUE(LogSays(std::string("sending every record to ") + t.host)) << OwnLog();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RelayTarget,
    ::testing::Values(TargetCase{"LocalhostTls", "localhost", "127.0.0.1", "tls"},
                      TargetCase{"LocalhostTcp", "localhost", "127.0.0.1", "tcp"},
                      TargetCase{"Ipv6Tls", "[::1]", "::1", "tls"},
                      TargetCase{"Ipv6RelpTls", "[::1]", "::1", "relp-tls"}));

TEST_F(RelayTls, ANameThatDoesNotResolveIsLoggedAndTriedAgain)
{
    WriteIni("Target=no-such-collector.invalid:6514\r\nProtocol=tls\r\nRetry=1\r\n");
    StartServer(1);
    LogThroughServer("NONAME", "noname", 10);
    EXPECT_TRUE(LogSays("can't reach the collector at no-such-collector.invalid:6514: the name "
                        "no-such-collector.invalid does not resolve"))
        << OwnLog();
    EXPECT_TRUE(LogSays("does not resolve (error 11001); trying again every 1 s")) << OwnLog();
    // The spool holds them: the server waits for the collector instead of
    // ending idle.
    EXPECT_FALSE(server->WaitExit(3000));
}

namespace
{
// The client certificate in the current user's "My" store (imported from
// client.pfx with its key) for the length of a case; its thumbprint.
class StoreCertificate
{
public:
    explicit StoreCertificate(const std::string& pfxPath)
    {
        const std::string bytes = ReadWholeFile(std::wstring(pfxPath.begin(), pfxPath.end()));
        CRYPT_DATA_BLOB blob = {DWORD(bytes.size()),
                                reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
        HCERTSTORE pfx = PFXImportCertStore(&blob, L"secret", CRYPT_USER_KEYSET);
        m_my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
        PCCERT_CONTEXT cert = pfx ? CertEnumCertificatesInStore(pfx, nullptr) : nullptr;
        if (cert && m_my &&
            CertAddCertificateContextToStore(m_my, cert, CERT_STORE_ADD_REPLACE_EXISTING, &m_cert))
        {
            // Written through for the server's process (Wine keeps it until then).
            CertControlStore(m_my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
            BYTE hash[20];
            DWORD size = sizeof hash;
            CertGetCertificateContextProperty(m_cert, CERT_HASH_PROP_ID, hash, &size);
            char hex[3];
            for (DWORD i = 0; i < size; ++i)
            {
                snprintf(hex, sizeof hex, "%02X", hash[i]);
                m_thumbprint += hex;
            }
        }
        if (cert)
            CertFreeCertificateContext(cert);
        if (pfx)
            CertCloseStore(pfx, 0);
    }
    ~StoreCertificate()
    {
        if (m_cert)
        {
            DWORD size = 0;
            CertGetCertificateContextProperty(m_cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
            std::vector<BYTE> bytes(size ? size : 1);
            if (size && CertGetCertificateContextProperty(m_cert, CERT_KEY_PROV_INFO_PROP_ID,
                                                          bytes.data(), &size))
            {
                const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
                HCRYPTPROV gone = 0;
                CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName,
                                     info->dwProvType, CRYPT_DELETEKEYSET);
            }
            CertDeleteCertificateFromStore(m_cert); // frees it too
            CertControlStore(m_my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (m_my)
            CertCloseStore(m_my, 0);
    }
    const std::string& Thumbprint() const { return m_thumbprint; }

private:
    HCERTSTORE m_my = nullptr;
    PCCERT_CONTEXT m_cert = nullptr;
    std::string m_thumbprint;
};

struct ClientCase
{
    const char* name;
    bool relp;
    const char* keys;   // the client certificate's keys; "store" for the store case
    const char* logged; // in TavroHost.log
    bool delivered;
};
void PrintTo(const ClientCase& c, std::ostream* os)
{
    *os << c.name;
}
class ClientCertificate : public RelayTls, public ::testing::WithParamInterface<ClientCase>
{
};
} // namespace

// A collector that takes only clients with a certificate from its CA.
// The cases share the user's certificate and key stores (of the Wine prefix,
// or the Windows account) with each other's processes: one at a time.
class UserStoreTurn
{
public:
    UserStoreTurn() : m_mutex(CreateMutexW(nullptr, FALSE, L"Local\\TavroTestUserStore"))
    {
        if (m_mutex)
            m_held = WaitForSingleObject(m_mutex, 120000) != WAIT_TIMEOUT;
    }
    ~UserStoreTurn()
    {
        if (m_held)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    UserStoreTurn(const UserStoreTurn&) = delete;
    UserStoreTurn& operator=(const UserStoreTurn&) = delete;

private:
    HANDLE m_mutex;
    bool m_held = false;
};

TEST_P(ClientCertificate, OpensTheDoorOfACollectorThatAsksForOne)
{
    const ClientCase& c = GetParam();
    const UserStoreTurn turn;
    StartTlsCollector("good", true);
    std::string keys = c.keys;
    std::unique_ptr<StoreCertificate> stored;
    if (keys == "store")
    {
        stored.reset(new StoreCertificate(Certificates::Get().Windows("client.pfx")));
        ASSERT_EQ(40u, stored->Thumbprint().size());
        keys = "Client Certificate Store=CurrentUser\\My\r\nClient Certificate Thumbprint=" +
               stored->Thumbprint() + "\r\n";
    }
    else if (!keys.empty())
        keys = "Client Certificate=" + Certificates::Get().Windows("client.pfx") + "\r\n" + keys;
    WriteIni(TlsTarget(c.relp) + "Retry=1\r\n" + keys);
    StartServer();
    LogThroughServer("CLIENT", "client", 200);
    EXPECT_TRUE(LogSays(c.logged)) << OwnLog();
    if (c.delivered)
        ExpectAllOnce("client", 200);
    else
    {
        Sleep(2000);
        EXPECT_EQ(0u, collector.LineCount()) << OwnLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ClientCertificate,
    ::testing::Values(
        ClientCase{"PfxOverRelpTls", true, "Client Certificate Password=secret\r\n",
                   "connected to the collector", true},
        ClientCase{"PfxOverTls", false, "Client Certificate Password=secret\r\n",
                   "sending every record", true},
        ClientCase{"FromTheUsersStore", true, "store", "connected to the collector", true},
        ClientCase{"NoneOverRelpTls", true, "", "the TLS handshake failed", false},
        ClientCase{"WrongPassword", true, "Client Certificate Password=guess\r\n",
                   "the Client Certificate Z:\\tmp\\tavro_certs_", false}));

TEST_F(RelayTls, VerifyOffTakesAnyCertificateAndSaysSoAtStartAndConnect)
{
    StartTlsCollector("selfsigned");
    WriteIni(TlsTarget(true) + "Verify=0\r\n");
    StartServer();
    LogThroughServer("UNCHECKED", "unchecked", 100);
    ExpectAllOnce("unchecked", 100);
    EXPECT_TRUE(LogSays("[Relay] Verify=0: the collector's certificate is NOT checked")) << OwnLog();
    EXPECT_TRUE(LogSays("WITHOUT checking its certificate (Verify=0)")) << OwnLog();
}

// The rsyslog configuration docs/server-and-relay.md shows for TLS, with the certificate
// paths of the test's own, passes rsyslogd's check.
TEST_F(RelayTls, TheReadmesCollectorConfigIsValid)
{
    const std::string readme = ReadWholeFile(CUnixMount::ToWindows(TAVRO_RELAY_DOC));
    const std::string fence = "```rsyslog\n";
    const size_t at = readme.find(fence);
    ASSERT_NE(std::string::npos, at) << "no rsyslog block in docs/server-and-relay.md";
    const size_t end = readme.find("```", at + fence.size());
    ASSERT_NE(std::string::npos, end);
    std::string config = readme.substr(at + fence.size(), end - at - fence.size());
    const std::string from = "/etc/rsyslog.d/tls/";
    ASSERT_NE(std::string::npos, config.find(from)) << config;
    for (size_t p; (p = config.find(from)) != std::string::npos;)
        config.replace(p, from.size(), Certificates::Get().Dir() + "/");
    const std::pair<std::string, std::string> files[] = {{"collector.pem", "good.pem"},
                                                         {"collector.key", "good.key"}};
    for (const auto& f : files)
        for (size_t p; (p = config.find(f.first)) != std::string::npos;)
            config.replace(p, f.first.size(), f.second);
    const std::string path = Certificates::Get().Dir() + "/readme.conf";
    {
        const std::wstring w = CUnixMount::ToWindows(path);
        HANDLE f = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(f, config.data(), DWORD(config.size()), &wrote, nullptr);
        CloseHandle(f);
    }
    EXPECT_EQ(0, CUnixMount::RunHelper("rsyslog-check " + path))
        << config << ReadWholeFile(CUnixMount::ToWindows(path + ".check"));
}

namespace
{
// A TLS server of unix_helper.sh on a loopback port of its own, showing the
// good certificate: "tls-server" (openssl s_server, told to renegotiate) or
// "tls-closer" (socat, ending each connection with a close_notify after a
// while); what it received so far.
class PrintingServer
{
public:
    // kind and the arguments behind the certificate.
    PrintingServer(const std::string& kind, const std::string& more = "")
        : m_dir(Certificates::Get().Dir() + "/" + kind + "_" + std::to_string(GetTickCount()))
    {
        CWinsock winsock;
        m_port = Listener().Port();
        m_started = CUnixMount::RunHelper(kind + " " + m_dir + " " + std::to_string(m_port) + " " +
                                          Certificates::Get().Dir() + "/good" + more) == 0;
    }
    ~PrintingServer() { CUnixMount::RunHelper("tls-server-stop " + m_dir); }
    bool Started() const { return m_started; }
    uint16_t Port() const { return m_port; }
    // "r": the server asks to renegotiate.
    bool Say(const char* letter)
    {
        return CUnixMount::RunHelper("tls-server-say " + m_dir + " " + letter) == 0;
    }
    std::string Received() const { return ReadWholeFile(CUnixMount::ToWindows(m_dir + "/out")); }
    // Waits until text came.
    bool Got(const std::string& text) const
    {
        return WaitFor([&] { return Received().find(text) != std::string::npos; }, 20000);
    }
    // The relay's [Relay] lines for it.
    std::string Ini() const
    {
        return "Target=127.0.0.1:" + std::to_string(m_port) +
               "\r\nProtocol=tls\r\nRetry=1\r\nCA File=" + Certificates::Get().Windows("ca.pem") +
               "\r\n";
    }

private:
    std::string m_dir;
    uint16_t m_port = 0;
    bool m_started = false;
};

// Logs 20 lines "<step> NNNNN" and waits until the server has them.
void LogStep(ITavro* log, PrintingServer& server, const char* step)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(1, Tavro_LogFmtStrA(log, 3, "%s %05d", step, i));
    ASSERT_TRUE(server.Got(std::string(step) + " 00019")) << server.Received();
}
} // namespace

// The collector asks to renegotiate: the relay connects again (a new
// handshake, checked as the first) and what is logged after arrives.
TEST_F(RelayTls, ARenegotiationOfTheCollectorIsFollowedByANewConnection)
{
    PrintingServer collector("tls-server");
    ASSERT_TRUE(collector.Started());
    WriteIni(collector.Ini());
    StartServer();
    ITavro* log = Logger("RENEGO");
    LogStep(log, collector, "before");
    ASSERT_TRUE(collector.Say("r"));
    EXPECT_TRUE(LogSays("lost the collector at 127.0.0.1:" + std::to_string(collector.Port()) +
                        ": the collector asked to renegotiate the TLS session"))
        << OwnLog();
    LogStep(log, collector, "after");
    Done(log);
}

// The collector ends each session with a close_notify two seconds after it
// began: the relay connects again and goes on sending.
TEST_F(RelayTls, ACloseNotifyOfTheCollectorIsFollowedByANewConnection)
{
    PrintingServer collector("tls-closer", " 2");
    ASSERT_TRUE(collector.Started());
    WriteIni(collector.Ini());
    StartServer();
    ITavro* log = Logger("CLOSED");
    LogStep(log, collector, "before");
    // Windows reads the close_notify ("the collector ended the TLS session");
    // Wine's SChannel passes it as an empty record, and the FIN behind it ends
    // the session ("the collector closed the connection").
    EXPECT_TRUE(LogSays("lost the collector at 127.0.0.1:" + std::to_string(collector.Port()) +
                        ": the collector "))
        << OwnLog();
    LogStep(log, collector, "after");
    Done(log);
}
