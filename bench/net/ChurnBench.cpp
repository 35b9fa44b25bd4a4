// The log server TavroHost.exe under connection churn: threads connect and
// close at once (no hello) at a steady rate while a normal logger logs one
// record a second; each record's time from the call until its line is in the
// server's file, without churn and at each rate, and the same for a logger
// opened in the middle of the churn (Open included). The server runs on a
// port the system handed out, with its files in a temporary folder, inside a
// job that ends it with the program.
#include "CTestDir.h"
#include "NetBenchSupport.h"
#include <algorithm>
#include <atomic>
#include <thread>

using namespace net_bench;

namespace
{
unsigned FreePort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    closesocket(s);
    return ntohs(sa.sin_port);
}

// Connects and closes, rate times a second in all, from threads threads,
// until stop; the connections made go to *made.
void Churn(unsigned port, int rate, int threads, std::atomic<bool>& stop,
           std::atomic<long>& made)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                sockaddr_in sa = {};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(uint16_t(port));
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const double each = double(threads) / double(rate);
                const double start = QpcSeconds() + each * t / threads;
                for (long i = 0; !stop.load(); ++i)
                {
                    const double due = start + each * double(i);
                    const double now = QpcSeconds();
                    if (due > now)
                        Sleep(DWORD((due - now) * 1000.0));
                    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
                        ++made;
                    closesocket(s);
                }
            });
    for (std::thread& w : workers)
        w.join();
}

// Seconds from logging a record with mark in it until the server's file
// holds it; -1 after 30 s.
double RecordDelay(ITavro* log, const std::wstring& file, const std::string& mark)
{
    const double start = QpcSeconds();
    if (!Tavro_LogRawStrA(log, 3, mark.c_str()))
        return -1;
    while (QpcSeconds() - start < 30)
    {
        if (Tail(file, 8192).find(mark) != std::string::npos)
            return QpcSeconds() - start;
        Sleep(2);
    }
    return -1;
}

struct Delays
{
    double median, worst;
};

Delays Summary(std::vector<double> v)
{
    if (v.empty())
        return {-1, -1};
    std::sort(v.begin(), v.end());
    if (v.front() < 0)
        return {-1, -1};
    return {v[v.size() / 2], v.back()};
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const int samples = quick ? 4 : 10;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const CTestDir dir;
    const std::wstring& logDir = dir.Path();
    const unsigned port = FreePort();
    {
        Server server(port, logDir, L"--max-clients 32768");
        if (!server.Started())
        {
            printf("# TavroHost.exe could not be started\n");
            return 1;
        }
        ITavro* log = OpenLogger(port, "STEADY", true); // waits for the server to listen
        if (!log)
        {
            printf("# the steady logger could not be opened\n");
            return 1;
        }
        const std::wstring file = ServerFile(logDir, "STEADY");
        int mark = 0;
        for (int rate : {0, 1000, 2000, 4000})
        {
            std::atomic<bool> stop(false);
            std::atomic<long> made(0);
            std::thread churn;
            if (rate)
                churn = std::thread([&] { Churn(port, rate, 8, stop, made); });
            Sleep(1000); // the churn is under way
            const double start = QpcSeconds();
            std::vector<double> steady, fresh;
            for (int i = 0; i < samples; ++i)
            {
                steady.push_back(RecordDelay(log, file, "steady mark " + std::to_string(++mark)));
                const double opened = QpcSeconds();
                char module[12];
                snprintf(module, sizeof module, "NEW%d_%d", rate / 100, i);
                ITavro* other = OpenLogger(port, module, true);
                if (other)
                {
                    const double wait = RecordDelay(other, ServerFile(logDir, module), "fresh");
                    fresh.push_back(wait < 0 ? wait : QpcSeconds() - opened);
                    Tavro_Close(other, 0);
                    Tavro_FreeObject(other);
                }
                else
                    fresh.push_back(-1);
                Sleep(500);
            }
            const double took = QpcSeconds() - start;
            stop = true;
            if (churn.joinable())
                churn.join();
            const Delays s = Summary(steady), f = Summary(fresh);
            printf("bench workload=server-churn system=tavro churn_per_s=%.0f steady_median_ms=%.0f "
                   "steady_worst_ms=%.0f fresh_median_ms=%.0f fresh_worst_ms=%.0f\n",
                   rate ? double(made.load()) / (took + 1.0) : 0.0, s.median * 1000,
                   s.worst * 1000, f.median * 1000, f.worst * 1000);
            fflush(stdout);
            Sleep(2000); // the churn's last connections are gone
        }
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
        const PROCESS_MEMORY_COUNTERS m = server.Memory();
        printf("bench workload=server-churn-memory system=tavro working_set_mib=%.1f "
               "private_mib=%.1f\n",
               m.WorkingSetSize / (1024.0 * 1024.0), m.PagefileUsage / (1024.0 * 1024.0));
    }
    WSACleanup();
    return 0;
}
