// The relay of TavroHost.exe to a real rsyslogd: records per second from one
// logging thread, through the link, the server and its relay, until the
// collector's file holds every record; over tcp, relp, tls and relp-tls (with
// certificates made for the run, checked as by default). The collector
// (tests/host/CRsyslogCollector) writes each message before it answers; the
// server is a copy of the build's TavroHost.exe in a temporary folder, on a
// port the system hands out, inside a job that ends it with the program.
#include "CRsyslogCollector.h"
#include "CUnixMount.h"
#include "CTestDir.h"
#include "HostProcess.h"
#include "TestSockets.h"
#include "Tavro.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// 60 characters, as the other benchmarks log.
const char kText[] = "bench record 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHI";

// Seconds since the program started; milliseconds are fine for runs of seconds.
double Now()
{
    return double(GetTickCount64()) / 1000.0;
}

// Records per second for one protocol; 0 when something failed. certDir:
// the Unix folder of the certificates, for tls and relp-tls.
double Run(const std::string& protocol, const std::string& certDir, int records)
{
    const bool relp = protocol.compare(0, 4, "relp") == 0;
    const bool tls = protocol.find("tls") != std::string::npos;
    CRsyslogCollector collector;
    if (tls)
        collector.UseTls(certDir, "good");
    if (!collector.Start())
    {
        fprintf(stderr, "relay_bench: rsyslogd did not start: %s\n", collector.OwnOutput().c_str());
        return 0;
    }
    const CTestDir dir;
    const std::wstring& folder = dir.Path();
    CopyFileW((net_test::BinDirectory() + L"\\TavroHost.exe").c_str(),
              (folder + L"\\TavroHost.exe").c_str(), FALSE);
    std::string ini = "[Relay]\r\nTarget=127.0.0.1:" +
                      std::to_string(relp ? collector.RelpPort() : collector.TcpPort()) +
                      "\r\nProtocol=" + protocol + "\r\n";
    if (tls)
    {
        const std::wstring ca = CUnixMount::ToWindows(certDir + "/ca.pem");
        ini += "CA File=" + std::string(ca.begin(), ca.end()) + "\r\n";
    }
    HANDLE f = CreateFileW((folder + L"\\Tavro.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(f, ini.data(), DWORD(ini.size()), &wrote, nullptr);
    CloseHandle(f);
    const uint16_t port = net_test::UnusedPort();
    net_test::HostProcess server(folder + L"\\TavroHost.exe",
                                 L"--port " + std::to_wstring(port) + L" --idle-exit 60");
    for (int i = 0; i < 300 && !net_test::ConnectTo(port).IsValid(); ++i)
        Sleep(100);

    ITavro* log = Tavro_CreateObject();
    Tavro_SetProperty(log, TAVRO_PROP_OPTIONS, 4,
                      TAVRO_OPT_SERVER_LINK | TAVRO_OPT_NO_SERVER_START | TAVRO_OPT_TIME_COLUMN);
    Tavro_SetProperty(log, TAVRO_PROP_SERVER_PORT, 4, port);
    TavroOpenParams p;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "BENCH");
    p.level = TAVRO_LEVEL_VERBOSE;
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (Tavro_Open(log, &p) != 1)
    {
        fprintf(stderr, "relay_bench: no link to the server\n");
        Tavro_FreeObject(log);
        return 0;
    }
    const double start = Now();
    for (int i = 0; i < records; ++i)
        Tavro_LogRawStrA(log, 3, kText);
    Tavro_Close(log, 0);
    Tavro_FreeObject(log);
    size_t arrived = 0;
    while ((arrived = collector.LineCount()) < size_t(records) && Now() - start < 600)
        Sleep(10);
    const double seconds = Now() - start;
    server.Kill();
    (void)collector.Stop();
    if (arrived != size_t(records))
    {
        fprintf(stderr, "relay_bench: %zu of %d records arrived\n", arrived, records);
        return 0;
    }
    return records / seconds;
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && !strcmp(argv[1], "--quick");
    const int records = quick ? 20000 : 200000;
    net_test::Listener winsock; // keeps Winsock up for the port probes
    const std::string certDir =
        "/tmp/tavro_bench_certs_" + std::to_string(GetCurrentProcessId());
    const bool certs = CUnixMount::RunHelper("certs " + certDir) == 0;
    if (!certs)
        fprintf(stderr, "relay_bench: no certificates: tls and relp-tls are left out\n");
    for (const char* protocol : {"tcp", "relp", "tls", "relp-tls"})
    {
        if (!certs && strstr(protocol, "tls"))
            continue;
        const double rate = Run(protocol, certDir, records);
        printf("bench workload=relay system=tavro protocol=%s records=%d records_per_s=%.0f\n",
               protocol, records, rate);
        fflush(stdout);
    }
    CUnixMount::RunHelper("rmtree " + certDir);
    return 0;
}
