// The log server TavroHost.exe: records per second into its files from 1, 8
// and 64 clients at once (each a logger of its own, logging from a thread of
// its own, with the link as its only sink), from the first call until every
// client's file holds all its records; its memory with 4096 quiet clients held
// after their hello, the time a normal client then waits, and the throughput
// of 8 clients beside the quiet ones. The server runs on port 41796 with its
// files in a temporary folder, inside a job that ends it with the program.
#include "CTestDir.h"
#include "NetBenchSupport.h"
#include <ws2tcpip.h>

using namespace net_bench;

namespace
{
const unsigned kPort = 41796;
const double kMiB = 1024.0 * 1024.0;

// records in all, from clients loggers; records per second until the last
// file is complete (0 when something went wrong).
double ServerThroughput(const std::wstring& logDir, int clients, int records, const char* tag)
{
    static int run = 0;
    ++run;
    std::vector<ITavro*> logs;
    std::vector<std::string> modules;
    for (int c = 0; c < clients; ++c)
    {
        char module[12];
        snprintf(module, sizeof module, "%s%d_%d", tag, run, c);
        modules.push_back(module);
        ITavro* log = OpenLogger(kPort, module, true);
        if (!log)
        {
            printf("# server-throughput clients=%d: Open failed\n", clients);
            for (ITavro* l : logs)
                Tavro_FreeObject(l);
            return 0;
        }
        logs.push_back(log);
    }
    const int each = records / clients;
    const double start = QpcSeconds();
    RunThreads(clients,
               [&](int c)
               {
                   LogAllFrom(logs[size_t(c)], 1, each);
                   Tavro_Close(logs[size_t(c)], 0);
               });
    for (const std::string& m : modules)
        if (!WaitClientGone(ServerFile(logDir, m.c_str()), 300))
            printf("# server-throughput clients=%d: %s incomplete\n", clients, m.c_str());
    const double took = QpcSeconds() - start;
    for (ITavro* l : logs)
        Tavro_FreeObject(l);
    unsigned long long got = 0;
    for (const std::string& m : modules)
        got += RolledRecordLines(ServerFile(logDir, m.c_str()));
    if (got != static_cast<unsigned long long>(each) * unsigned(clients))
    {
        printf("# server-throughput clients=%d: %llu records in the files, not %d\n", clients, got,
               each * clients);
        return 0;
    }
    return double(got) / took;
}

// How often text stands in the server's own log.
size_t OwnLogCount(const std::wstring& logDir, const char* text)
{
    std::string all;
    HANDLE h = CreateFileW((logDir + L"\\TavroHost.log").c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got)
        all.append(buffer, got);
    CloseHandle(h);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Connections to the server that sent a hello (process "quiet", module Q<i>)
// and then nothing; how many could be made, up to n.
std::vector<SOCKET> QuietClients(int n)
{
    std::vector<SOCKET> held;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(kPort));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i)
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
        {
            printf("# quiet client %d: no socket (error %d)\n", i, WSAGetLastError());
            break;
        }
        if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        {
            printf("# quiet client %d: connect failed (error %d)\n", i, WSAGetLastError());
            closesocket(s);
            break;
        }
        char hello[184] = {};
        hello[0] = char(184);
        snprintf(hello + 12, 12, "Q%05d", i);
        memcpy(hello + 120, "quiet", 5);
        if (send(s, hello, sizeof hello, 0) != int(sizeof hello))
        {
            closesocket(s);
            break;
        }
        held.push_back(s);
    }
    return held;
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const int scale = quick ? 10 : 1;
    const int kQuiet = 4096;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const CTestDir logs;
    const std::wstring& logDir = logs.Path();
    {
        Server server(kPort, logDir, L"--max-clients " + std::to_wstring(kQuiet + 128));
        if (!server.Started())
        {
            printf("# TavroHost.exe could not be started\n");
            return 1;
        }
        // The first Open waits (up to the connect timeout) for the server to listen.
        ServerThroughput(logDir, 1, 100000 / scale, "W");
        for (int clients : {1, 8, 64})
        {
            const double rate = ServerThroughput(logDir, clients, 2000000 / scale, "T");
            printf("bench workload=server-throughput system=tavro clients=%d records_per_s=%.0f\n",
                   clients, rate);
        }

        const PROCESS_MEMORY_COUNTERS before = server.Memory();
        const double start = QpcSeconds();
        std::vector<SOCKET> quiet = QuietClients(kQuiet);
        while (OwnLogCount(logDir, ": process quiet, module Q") < quiet.size() &&
               QpcSeconds() - start < 300)
            Sleep(100);
        const double held = QpcSeconds() - start;
        const PROCESS_MEMORY_COUNTERS with = server.Memory();
        printf("bench workload=server-quiet-clients system=tavro clients=%zu hold_s=%.1f "
               "working_set_mib=%.1f private_mib=%.1f per_client_kib=%.2f\n",
               quiet.size(), held, with.WorkingSetSize / kMiB, with.PagefileUsage / kMiB,
               quiet.empty() ? 0.0
                             : (double(with.WorkingSetSize) - double(before.WorkingSetSize)) /
                                   1024.0 / double(quiet.size()));
        const double served = QpcSeconds();
        const double besideRate = ServerThroughput(logDir, 1, 1, "N");
        printf("bench workload=server-normal-beside-quiet system=tavro quiet=%zu served_ms=%.0f\n",
               quiet.size(), besideRate > 0 ? (QpcSeconds() - served) * 1000.0 : -1.0);
        const double rate = ServerThroughput(logDir, 8, 2000000 / scale, "B");
        printf("bench workload=server-throughput-beside-quiet system=tavro quiet=%zu clients=8 "
               "records_per_s=%.0f\n",
               quiet.size(), rate);
        const PROCESS_MEMORY_COUNTERS peak = server.Memory();
        printf("bench workload=server-peak-memory system=tavro working_set_mib=%.1f "
               "private_mib=%.1f\n",
               peak.PeakWorkingSetSize / kMiB, peak.PeakPagefileUsage / kMiB);
        for (SOCKET s : quiet)
            closesocket(s);
    }
    WSACleanup();
    return 0;
}
