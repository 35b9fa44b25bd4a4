// hello.cpp: a C++ host of Tavro through TavroLogger.hpp. Four threads log
// into one logger; the messages land in Log\hello-cpp.log beside the program.
// Works with MSVC as with mingw-w64: TavroLogger.hpp uses only the C exports.
#include <TavroLogger.hpp>
#include <cstdio>
#include <thread>
#include <vector>

int main()
{
    tavro::Logger log; // created closed; its destructor closes and frees it
    tavro::OpenParams params("HELLO-CPP", TAVRO_LEVEL_INFORMATION, L"hello-cpp.log");
    params.sizeLimitMiB = 64; // hello-cpp_1.log, ... after 64 MiB
    unsigned options = 0; // the columns: time (the default) and module
    if (log.GetProperty(TAVRO_PROP_OPTIONS, options))
        log.SetProperty(TAVRO_PROP_OPTIONS, options | TAVRO_OPT_MODULE_COLUMN);
    if (!log.Open(params))
    {
        std::puts("the log file could not be opened");
        return 1;
    }
    log.Log(TAVRO_LEVEL_INFORMATION, "hello from C++");

    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back(
            [&log, t]
            {
                for (int step = 1; step <= 3; ++step)
                    TAVRO_LOGF(log, TAVRO_LEVEL_INFORMATION, "worker %d: step %d of 3", t, step);
            });
    for (std::thread& w : workers)
        w.join();

    // With the source file and line in front; the format is checked when the
    // program is compiled (GCC, clang: -Wformat; MSVC: /analyze).
    TAVRO_LOG_ERROR(log, "open failed: error %lu", 5ul);
    const unsigned char reply[] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0'};
    log.Dump(TAVRO_LEVEL_INFORMATION, reply, sizeof reply, TAVRO_DIR_IN, 1024);
    log.Log(TAVRO_LEVEL_VERBOSE, "above the level: not written");

    // A message may carry a module name of its own (the module column shows
    // it, and the log server); Flush waits until the file has every line.
    log.Log("NET", TAVRO_LEVEL_INFORMATION, "connected");
    TAVRO_LOGF_MODULE(log, "NET", TAVRO_LEVEL_WARNING, "retry %d of %d", 2, 5);
    if (!log.Flush(5000))
        std::puts("the log file did not take the lines in time");
    std::puts("logged into Log\\hello-cpp.log");
    return 0; // log's destructor delivers what is still queued
}
