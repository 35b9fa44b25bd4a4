// Rendering rate of the worker's formatter: FormatRecord and the release of
// each rendered text, one thread, records built beforehand.
#include "CLogFormat.h"
#include "QpcSeconds.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
const int kRecords = 4096;

// Local times as a busy logger stamps them: a few records per millisecond.
SYSTEMTIME TimeOf(int i)
{
    SYSTEMTIME t = {};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 14;
    t.wMinute = 7;
    // The second moves on as the milliseconds wrap, so the times never run backwards: record 3999
    // gets 9 s 999 ms, record 4000 gets 10 s 0 ms, and the last, 4095, gets 10 s 23 ms.
    t.wSecond = WORD((9 + i / 4000) % 60);
    t.wMilliseconds = WORD((i / 4) % 1000);
    return t;
}

struct Workload
{
    const char* name;
    uint32_t options;
    int32_t precise;
    bool data;
    uint32_t length;
};

// Builds the records once, then renders the same ones over and over, so that building stays
// outside the measured time.
void Run(const Workload& w)
{
    CLogFormat format;
    format.Prepare("BENCH", w.options, w.precise, 1024);
    std::vector<LogRecord*> records;
    // The extra byte stays zero and ends the string for BuildTextRecord, which is given no length.
    std::vector<char> text(w.length + 1);
    for (uint32_t i = 0; i < w.length; ++i)
        text[i] = char(w.data ? (i * 7) & 0xFF : 'a' + i % 26);
    for (int i = 0; i < kRecords; ++i)
    {
        const SYSTEMTIME t = TimeOf(i);
        records.push_back(
            w.data ? format.BuildDataRecord(4, text.data(), w.length, i & 3, nullptr, &t, nullptr)
                   : format.BuildTextRecord(text.data(), 3, &t, 0, nullptr));
    }
    unsigned long long bytes = 0;
    long long rendered = 0;
    auto pass = [&](int rounds)
    {
        for (int round = 0; round < rounds; ++round)
            for (LogRecord* r : records)
            {
                double precise = 0.0;
                const char* message = nullptr;
                FormatBuffer* b = format.FormatRecord(r, &precise, &message);
                // A record that gives no buffer adds to neither count, so the printed rate covers
                // completed renderings only.
                if (!b)
                    continue;
                bytes += uint32_t(b->length);
                b->release(b);
                ++rendered;
            }
    };
    // The warm-up renders through the same lambda and so adds to the counters, which must be
    // cleared before timing.
    pass(20); // warm up
    rendered = 0;
    bytes = 0;
    int rounds = 50;
    double seconds = 0.0;
    // Doubles the rounds until one pass lasts a second. If 50 rounds take 0.3 s, 100 take about
    // 0.6 s and 200 about 1.2 s, and only that last pass is reported because the counters restart
    // with each try.
    for (;;)
    {
        const double start = QpcSeconds();
        pass(rounds);
        seconds = QpcSeconds() - start;
        if (seconds >= 1.0)
            break;
        rendered = 0;
        bytes = 0;
        rounds *= 2;
    }
    printf("bench workload=%s system=tavro threads=1 records_per_s=%.0f bytes_per_record=%.1f\n",
           w.name, double(rendered) / seconds, double(bytes) / double(rendered ? rendered : 1));
    for (LogRecord* r : records)
        ReleaseThrough(r);
}
} // namespace

int main()
{
    const Workload workloads[] = {
        {"render-text-4col", 0xF, 0, false, 60},
        {"render-text-time", 0x8, 0, false, 60},
        {"render-dump-256", 0x8, 0, true, 256},
        {"render-text-4col-precise", 0xF, 1, false, 60},
    };
    for (const Workload& w : workloads)
        Run(w);
    fflush(stdout);
    return 0;
}
