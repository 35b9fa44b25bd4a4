// The link to TavroHost.exe: records per second from the first logging call
// until the server's file holds every record (link-throughput) and until
// Close has sent the last one (link-send), with 1 and 4 logging threads and
// neither log file nor callback in the logger; and the host thread's cost per
// LogRawStrA with a callback and the link off or on, and with the link alone.
// The server runs on port 41790 with its files in a temporary folder, inside
// a job that ends it with the program.
#include "CTestDir.h"
#include "NetBenchSupport.h"

using namespace net_bench;

namespace
{
const unsigned kPort = 41790;

void Throughput(const std::wstring& logDir, int threads, int total, const char* module,
                bool print = true)
{
    ITavro* log = OpenLogger(kPort, module, true);
    if (!log)
    {
        printf("# link-throughput threads=%d: Open failed\n", threads);
        return;
    }
    const std::wstring file = ServerFile(logDir, module);
    const double start = QpcSeconds();
    LogAllFrom(log, threads, total / threads);
    Tavro_Close(log, 0); // every record has left the logger
    const double sent = QpcSeconds() - start;
    Tavro_FreeObject(log);
    if (!WaitClientGone(file, 120))
        printf("# link-throughput threads=%d: the server's file was not complete\n", threads);
    const double arrived = QpcSeconds() - start;
    const unsigned long long lines = RolledRecordLines(file);
    if (lines != unsigned(total))
        printf("# link-throughput threads=%d: the server's file holds %llu records, not %d\n",
               threads, lines, total);
    if (!print)
        return;
    printf("bench workload=link-throughput system=tavro threads=%d records_per_s=%.0f\n", threads,
           total / arrived);
    printf("bench workload=link-send system=tavro threads=%d records_per_s=%.0f\n", threads,
           total / sent);
}

// Host-thread cost: ns per call over bursts that the worker drains between.
// Without the link a worker runs only for a sink: a callback that does nothing.
void Cost(const char* name, bool link, bool callback, int threads, const char* module)
{
    const int kBurst = 100000, kRounds = 7;
    std::vector<double> perCall;
    for (int round = 0; round < kRounds; ++round)
    {
        ITavro* log = OpenLogger(kPort, module, link, callback);
        if (!log)
        {
            printf("# log-cost: Open failed\n");
            return;
        }
        double busiest = 0;
        LogFrom(log, threads, kBurst / threads, &busiest);
        perCall.push_back(busiest * 1e9 / (kBurst / threads));
        Tavro_Close(log, 0);
        Tavro_FreeObject(log);
    }
    std::sort(perCall.begin(), perCall.end());
    printf("bench workload=%s system=tavro threads=%d ns_per_call=%.1f\n", name, threads,
           perCall[perCall.size() / 2]);
}
} // namespace

int main()
{
    const CTestDir logs;
    const std::wstring& logDir = logs.Path();
    {
        Server server(kPort, logDir);
        if (!server.Started())
        {
            printf("# TavroHost.exe could not be started\n");
            return 1;
        }
        // The first Open waits (up to the connect timeout) for the server to listen.
        Throughput(logDir, 1, 200000, "WARMUP", false);
        Throughput(logDir, 1, 2000000, "ONE");
        Throughput(logDir, 4, 2000000, "FOUR");
        for (int threads : {1, 4})
        {
            Cost("log-cost-callback-link-off", false, true, threads, "COSTOFF");
            Cost("log-cost-callback-link-on", true, true, threads, "COSTON");
            Cost("log-cost-link-only", true, false, threads, "COSTLINK");
        }
    }
    return 0;
}
