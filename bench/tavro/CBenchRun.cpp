/*
 * Runs the benchmark sections named on the command line and gathers every figure in one result
 * table, from which the printed table, the machine lines, the goals and the picture are made. Run
 * drives it: it calibrates the clock first, because the host-cost figures depend on it, then calls
 * one method per section. Cases that need a fresh process or another Max Queue Size start a copy
 * of the program with "--child"; RunChild measures there and prints a "result" line of key=value
 * pairs, which the parent reads back by the same keys. A key must therefore be spelled alike in
 * the child's printf and in the parent's list of keys. Systems are passed around as names, which
 * MakeTarget turns into objects on both sides.
 */
#include "CBenchRun.h"
#include "BenchText.h"
#include "CBenchChart.h"
#include "CChildRunner.h"
#include "CContentionBench.h"
#include "CGoalReport.h"
#include "CMemoryProbe.h"
#include "CPiecesBench.h"
#include "CQueuedMemoryBench.h"
#include "CTailSplitBench.h"
#include "CTavroTarget.h"
#include "CThroughputBench.h"
#include "CWorkerHold.h"
#if defined(TAVRO_BENCH_SPDLOG)
#include "CSpdlogTarget.h"
#endif
#if defined(TAVRO_BENCH_QUILL)
#include "CQuillTarget.h"
#endif
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace
{
// The values are matched to the members of Counts by position, so a member added or moved there
// must be added or moved in both rows.
const CBenchRun::Counts kFull = {200000, 500, 100000, 50000, 200000, 1000000, 1000000, 200000};
// A tenth of each full count, except the second, which is a fifth (500 to 100).
const CBenchRun::Counts kQuick = {20000, 100, 10000, 5000, 20000, 100000, 100000, 20000};
// Seconds that one system may spend on one host-cost case, all rounds together.
const double kHostBudget = 3.0;
// Seconds of logging one system may spend on one end-to-end run.
const double kEndToEndBudget = 10.0;
// Used for both end-to-end workloads, so that the unbounded and the default figures of Tavro stand
// at the same thread counts.
const int kEndToEndThreads[3] = {1, 4, 8};

// Widens character by character, which is right for ASCII alone; it is used for system names,
// which are plain ASCII.
std::wstring Wide(const std::string& s)
{
    // No code page conversion takes place here: a byte above 127 would not become the character it
    // stood for.
    return std::wstring(s.begin(), s.end());
}
} // namespace

// A quick run makes one round and a full run three. The round count divides the calls and the time
// budget of HostCase, and is the number of runs AddMedianRun expects for each end-to-end case.
CBenchRun::CBenchRun(bool quick, const std::string& only)
    : m_quick(quick), m_only(only), m_counts(quick ? kQuick : kFull), m_rounds(quick ? 1 : 3),
      m_host(m_clock), m_fileSerial(0)
{
}

// Tells whether a section was asked for. An empty list selects every section; names are compared
// whole and with their case, and blanks are not stripped, so "host, e2e" selects host but not e2e.
bool CBenchRun::Selected(const char* section) const
{
    if (m_only.empty())
        return true;
    // Commas at both ends let the first and last names match like the middle ones: "host,e2e"
    // becomes ",host,e2e,", in which ",e2e," is found, while ",e2," is not.
    const std::string list = "," + m_only + ",";
    return list.find("," + std::string(section) + ",") != std::string::npos;
}

// Lists the systems built into this program, in the order in which they take turns. Each name
// needs its branch in MakeTarget; it also goes unquoted into a child's command line and into file
// names, so it must hold no blank and no character that a path forbids.
std::vector<std::string> CBenchRun::Systems()
{
    std::vector<std::string> systems = {"tavro"};
#if defined(TAVRO_BENCH_SPDLOG)
    systems.push_back("spdlog-async");
    systems.push_back("spdlog-sync");
#endif
#if defined(TAVRO_BENCH_QUILL)
    systems.push_back("quill");
#endif
    return systems;
}

// Makes a new, unopened target that the caller owns. The result is null for a name that is unknown
// or not built in; callers test for it, as a child gets the name from its command line.
std::unique_ptr<ILogTarget> CBenchRun::MakeTarget(const std::string& system)
{
    if (system == "tavro")
        return std::unique_ptr<ILogTarget>(new CTavroTarget);
#if defined(TAVRO_BENCH_SPDLOG)
    if (system == "spdlog-async")
        return std::unique_ptr<ILogTarget>(new CSpdlogTarget(true));
    if (system == "spdlog-sync")
        return std::unique_ptr<ILogTarget>(new CSpdlogTarget(false));
#endif
#if defined(TAVRO_BENCH_QUILL)
    if (system == "quill")
        return std::unique_ptr<ILogTarget>(new CQuillTarget);
#endif
    return nullptr;
}

// Measures the selected sections in a fixed order, then prints the results. It returns 1 when
// there is no temporary directory and 0 otherwise: failed children and missed goals show in the
// output, not in the exit code.
int CBenchRun::Run()
{
    if (!m_dir.Valid())
    {
        fprintf(stderr, "tavro_bench: no temporary directory\n");
        return 1;
    }
    // The calibration comes before the overhead, because ticks can be turned into time only once
    // the rate of the counter is known. RunChild keeps the same order.
    m_clock.Calibrate(100);
    m_host.MeasureOverhead();
    fprintf(stderr,
            "tavro_bench: %s run, cycle counter %.3f GHz, timer and call overhead %.1f ns"
            " (left out of every per-call figure), files in %s\n",
            m_quick ? "quick" : "full", m_clock.TicksPerSecond() / 1e9, m_host.OverheadNs(),
            NarrowAscii(m_dir.Path()).c_str());
#if !defined(TAVRO_BENCH_SPDLOG)
    fprintf(stderr, "tavro_bench: built without spdlog: measured without it\n");
#endif
#if !defined(TAVRO_BENCH_QUILL)
    fprintf(stderr, "tavro_bench: built without Quill: measured without it\n");
#endif

    const double started = CCycleClock::Seconds();
    // RunHostCosts begins with RunCallCosts, so "calls" is looked at only when "host" is not
    // selected; otherwise the same cases would be measured twice.
    if (Selected("host"))
        RunHostCosts();
    else if (Selected("calls"))
        RunCallCosts();
    if (Selected("e2e"))
        RunEndToEnd();
    if (Selected("parts"))
        RunPipelineParts();
    if (Selected("memory"))
        RunQueuedMemory();
    if (Selected("pieces"))
        RunPieces();
    fprintf(stderr, "tavro_bench: measured in %.0f s\n", CCycleClock::Seconds() - started);

    printf("\nTavro, spdlog and Quill, one run under Wine (%s; per-call costs in microseconds; "
           "\"x async\" / \"x sync\" / \"x quill\": how many times better Tavro is)\n",
           m_quick ? "quick" : "full");
    printf("cycle counter %.3f GHz, timer overhead %.1f ns removed from per-call figures\n\n",
           m_clock.TicksPerSecond() / 1e9, m_host.OverheadNs());
    m_table.PrintTable(stdout);
    printf("\n");
    m_table.PrintMachineLines(stdout);
    printf("\nGoals\n");
    // The goals are judged from the table alone, so this has to come after every section has added
    // its figures.
    const int missed = CGoalReport(m_table).Print(stdout);
    printf("goals missed: %d\n", missed);
    WriteChart();
    fflush(stdout);
    return 0;
}

// Derives the picture's place from that of the program: C:\b\bin\x.exe gives
// C:\b\bin\..\bench\tavro_bench.svg, which is then resolved to C:\b\bench\tavro_bench.svg. When
// the program's own path is unknown, the picture goes to the current directory.
std::wstring CBenchRun::ChartFile()
{
    // The program lives in <build>/bin; the picture goes to <build>/bench.
    std::wstring dir = CChildRunner::Self();
    if (dir.empty())
        return L"tavro_bench.svg";
    // Keeps the last separator. Without any separator find_last_of gives npos, and npos + 1 wraps
    // to 0, which leaves an empty, thus relative, folder.
    dir.resize(dir.find_last_of(L"\\/") + 1);
    const std::wstring file = dir + L"..\\bench\\tavro_bench.svg";
    wchar_t full[MAX_PATH];
    const DWORD m = GetFullPathNameW(file.c_str(), MAX_PATH, full, nullptr);
    // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small, so
    // both ends are tested. The unresolved path names the same file and serves as the fallback.
    return m && m < MAX_PATH ? std::wstring(full, m) : file;
}

// Writes the picture and reports where it is; a failure is reported on stderr and does not fail
// the run.
void CBenchRun::WriteChart() const
{
    // A run of "calls", "parts", "memory" or "pieces" alone makes no picture, and so leaves the
    // one from an earlier run in place.
    if (!Selected("host") && !Selected("e2e"))
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char when[64];
    snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute);
    const std::string subtitle =
        std::string("tavro_bench, ") + (m_quick ? "quick" : "full") + " run of " + when +
        " under Wine, release build; every system writes the same 60-character message with "
        "time, module, thread and level to a file";
    const std::vector<std::string> notes = {
        "Per call: LogRawStrA (spdlog: info; Quill: LOG_INFO of \"{}\"), every call timed alone "
        "with the cycle counter, its own cost removed, the calls of all threads pooled.",
        "End to end: " + std::to_string(m_counts.endToEnd) + " messages per thread (fewer past " +
            std::to_string(int(kEndToEndBudget)) +
            " s), first call until the file holds every line (lines counted); Tavro with Max "
            "Queue Size=0, refusing none, as the others" +
            (m_rounds > 1 ? "; the median of " + std::to_string(m_rounds) + " runs." : "."),
        "Regenerate with scripts/bench, which writes this picture to build-bench/bench/"
        "tavro_bench.svg."};
    const std::wstring file = ChartFile();
    const std::string name = NarrowAscii(file);
    if (CBenchChart(m_table).Write(file, subtitle, notes))
        printf("\npicture: %s\n", name.c_str());
    else
        fprintf(stderr, "tavro_bench: the picture could not be written to %s\n", name.c_str());
}

// Turns the pooled samples of one case into table rows. It is shared by HostCase and HeldHostCase,
// so their workloads carry the same keys and can be compared.
void CBenchRun::AddHostCost(const std::string& workload, const std::string& system, int threads,
                            HostSamples& samples)
{
    const HostCost c = m_host.Summarize(samples);
    m_table.Add(workload, system, threads, "median_us", c.medianUs);
    m_table.Add(workload, system, threads, "p50_us", c.p50Us);
    m_table.Add(workload, system, threads, "p90_us", c.p90Us);
    m_table.Add(workload, system, threads, "p99_us", c.p99Us);
    m_table.Add(workload, system, threads, "p999_us", c.p999Us);
    m_table.Add(workload, system, threads, "mean_us", c.meanUs);
    m_table.Add(workload, system, threads, "calls", double(c.calls));
    // Only where it happened: a refused call takes a shorter path, so the
    // figures above are then not those of calls that all queue a record.
    if (c.refused)
        m_table.Add(workload, system, threads, "refused", double(c.refused));
}

// Measures one call of the target interface for every system at each of the given thread counts.
// The calls and the time budget are split over the rounds: in a full run 200000 calls become 66666
// in each of three rounds, 199998 in all, with 1 second per round instead of 3. A fresh target and
// log file are used each turn, so no system carries a queue or an open file over into another's
// turn.
void CBenchRun::HostCase(const std::string& workload, CHostCostBench::Call call, unsigned level,
                         bool ring, const std::vector<int>& threads, unsigned calls, bool paced)
{
    // The systems take turns, round after round, so that a slow spell of the
    // machine falls on all of them alike; each system's samples are pooled.
    const std::vector<std::string> systems = Systems();
    for (int t : threads)
    {
        fprintf(stderr, "  %s, %d thread(s)\n", workload.c_str(), t);
        std::vector<HostSamples> samples(systems.size());
        for (unsigned round = 0; round < m_rounds; ++round)
            for (size_t s = 0; s < systems.size(); ++s)
            {
                std::unique_ptr<ILogTarget> target = MakeTarget(systems[s]);
                // A system without a back-trace ring sits out the ring workloads; its samples stay
                // empty and it gets no row below. A null target passes this test and is reported
                // further down.
                if (target && ring && !target->HasRing())
                    continue;
                TargetSetup setup;
                // The serial number runs on over all cases, so each opened target gets a name of
                // its own (host-1.log, host-2.log and so on), and a file that could not be deleted
                // is not written again.
                setup.file = m_dir / L"host-" + std::to_wstring(++m_fileSerial) + L".log";
                setup.level = level;
                setup.ring = ring;
                setup.callback = TavroCallbackInfo{nullptr, 0, 0};
                if (!target || !target->Open(setup))
                {
                    fprintf(stderr, "tavro_bench: %s could not be opened\n", systems[s].c_str());
                    // Costs this system one turn only; the samples of its other rounds still
                    // count.
                    continue;
                }
                // Adds to the system's samples of earlier rounds, so the percentiles are taken
                // over the calls of all rounds together and not averaged from one round to the
                // next.
                m_host.Run(*target, call, t, calls / m_rounds, paced, kHostBudget / m_rounds,
                           samples[s]);
                // The target is closed before its file is deleted, as Windows may refuse to delete
                // a file that is still open. Deleting it every turn keeps the logs from piling up
                // in the temporary directory.
                target->Close();
                DeleteFileW(setup.file.c_str());
            }
        // A system that was skipped or never opened gets no row, rather than a row of zeros that
        // would look like a very fast one.
        for (size_t s = 0; s < systems.size(); ++s)
            if (samples[s].calls.Size())
                AddHostCost(workload, systems[s], t, samples[s]);
    }
}

// Measures Tavro's calls while its worker is stuck in the callback of CWorkerHold, so the threads
// that log don't share the machine with a worker at work. There is one round with the whole
// budget, since no other system takes turns with it.
void CBenchRun::HeldHostCase(const std::string& workload, const std::vector<int>& threads,
                             unsigned calls, bool paced)
{
    for (int t : threads)
    {
        // Declared before the target, so it is destroyed after it: the target holds a callback
        // into this object and must not outlive it.
        CWorkerHold hold;
        CTavroTarget target;
        // The file is left unset, which is what gives this case no file sink.
        TargetSetup setup;
        setup.level = BenchText::kLevel;
        setup.ring = false;
        setup.callback = hold.Callback();
        fprintf(stderr, "  %s, %d thread(s)\n", workload.c_str(), t);
        // The order matters: one record is logged first so that the worker has something to call
        // the callback with, and only when it is known to be held there does the measuring start.
        // If a step fails, the case gets no row.
        const bool ok =
            hold.IsValid() && target.Open(setup) && target.Text(0) && hold.WaitHeld(10000);
        if (ok)
        {
            HostSamples samples;
            m_host.Run(target, &ILogTarget::Text, t, calls, paced, kHostBudget, samples);
            AddHostCost(workload, "tavro", t, samples);
        }
        // The worker is let go before the target is closed, so that closing does not meet a worker
        // still stuck in the callback. This also runs when the setup failed. The records still
        // queued are discarded, as nobody reads them.
        hold.Release();
        target.CloseDiscarding();
    }
}

// The basic cost of a plain text call, measured in this process and again in fresh ones. It is a
// section of its own ("calls") and also the first part of "host".
void CBenchRun::RunCallCosts()
{
    fprintf(stderr, "host-thread cost per call\n");
    m_table.Describe("raw-b2b", "host cost of LogRawStrA, 60 characters, back to back");
    HostCase("raw-b2b", &ILogTarget::Text, BenchText::kLevel, false, {1, 2, 4, 8},
             m_counts.hostCalls, false);
    // The same calls as the first of a fresh process: no cache, heap or page
    // warmed by the cases before.
    m_table.Describe("raw-b2b-fresh",
                     "the same, each system and thread count in a fresh process of its own");
    for (int t : {1, 8})
        for (const std::string& system : Systems())
        {
            fprintf(stderr, "  raw-b2b-fresh %s, %d thread(s)\n", system.c_str(), t);
            const std::wstring file =
                m_dir / L"fresh-" + Wide(system) + L"-" + std::to_wstring(t) + L".log";
            wchar_t args[MAX_PATH + 100];
            // The arguments must stay in the order in which RunChild reads them: kind, system,
            // threads, calls per thread, file. The path is in quotes because a temporary folder
            // may have blanks in its name.
            _snwprintf(args, sizeof args / sizeof args[0], L"--child calls %ls %d %u \"%ls\"",
                       Wide(system).c_str(), t, m_counts.hostCalls, file.c_str());
            // _snwprintf writes no terminating zero when the text fills the buffer, so the last
            // element is set by hand; the other command lines here do the same.
            args[sizeof args / sizeof args[0] - 1] = 0;
            (void)AddChildFigures(std::wstring(), args, "raw-b2b-fresh", system, t,
                                  {"median_us", "p50_us", "p90_us", "p99_us", "p999_us", "mean_us",
                                   "calls", "refused"});
            DeleteFileW(file.c_str());
        }
}

// Runs the workloads of the "host" section. Several descriptions say "the same" and lean on the
// workload before them, so a case that is moved or inserted may need its text changed.
void CBenchRun::RunHostCosts()
{
    const unsigned level = BenchText::kLevel;
    RunCallCosts();
    m_table.Describe("raw-b2b-held",
                     "the same with Tavro's worker held (no file sink): the host side alone");
    HeldHostCase("raw-b2b-held", {1, 4}, m_counts.hostCalls, false);
    m_table.Describe("raw-paced", "the same, paced: bursts of 20 calls, then Sleep(1)");
    HostCase("raw-paced", &ILogTarget::Text, level, false, {1, 2, 4, 8},
             m_counts.pacedBursts * CHostCostBench::kBurst, true);
    m_table.Describe("raw-paced-held", "paced with Tavro's worker held (no file sink)");
    HeldHostCase("raw-paced-held", {1, 4}, m_counts.pacedBursts * CHostCostBench::kBurst, true);
    m_table.Describe("fmt-export",
                     "Tavro_LogFmtStrA with two integers (spdlog: its formatted call)");
    HostCase("fmt-export", &ILogTarget::Format, level, false, {1, 4}, m_counts.formatCalls, false);
    m_table.Describe("fmt-iface", "ITavro::LogFmtStrA with two integers (spdlog: the same call)");
    HostCase("fmt-iface", &ILogTarget::FormatInterface, level, false, {1, 4}, m_counts.formatCalls,
             false);
    m_table.Describe("buf256", "Tavro_LogBufData of 256 bytes (spdlog: to_hex of them)");
    HostCase("buf256", &ILogTarget::Buffer, level, false, {1, 4}, m_counts.bufferCalls, false);
    m_table.Describe("filtered", "a message above the current level (1), no back-trace ring");
    // The target is opened at level 1 while the messages carry level 3, so each call is turned
    // away by the level check; that early way out is what is timed.
    HostCase("filtered", &ILogTarget::Text, 1, false, {1, 4}, m_counts.filteredCalls, false);
    m_table.Describe("filtered-ring",
                     "the same with the back-trace ring on (spdlog: enable_backtrace(20))");
    HostCase("filtered-ring", &ILogTarget::Text, 1, true, {1, 4}, m_counts.filteredCalls, false);
    m_table.Describe("filtered-fmt",
                     "Tavro_LogFmtStrA with two integers above the current level (1), no ring");
    HostCase("filtered-fmt", &ILogTarget::Format, 1, false, {1, 4}, m_counts.filteredCalls, false);
}

// Returns the path of a copy of the program that runs with no queue bound, making it at the first
// call and reusing it afterwards. The result is empty when the copy or its settings file could not
// be made; callers then leave their case out, as figures taken under the usual bound would not fit
// its description.
const std::wstring& CBenchRun::UnboundedProgram()
{
    if (!m_unbounded.empty())
        return m_unbounded;
    // A folder of its own: the library watches its folder for changes of
    // Tavro.ini, and the log files are written beside, not in it.
    const std::wstring folder = m_dir / L"unbounded";
    const bool made = m_dir.Valid() && CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring program = made ? CChildRunner::CopyProgram(folder) : std::wstring();
    // The settings are written only once the copy exists, and before any child starts from the
    // folder. The path is stored only when both steps succeeded, so a half-made folder is not
    // handed out.
    if (program.empty() || !WritePrivateProfileStringW(L"Options", L"Max Queue Size", L"0",
                                                       (folder + L"\\Tavro.ini").c_str()))
        fprintf(stderr, "tavro_bench: no copy of the program with Max Queue Size=0 in %s\n",
                NarrowAscii(folder).c_str());
    else
        m_unbounded = program;
    return m_unbounded;
}

// Runs one child and copies the figures named in keys to the table. A key that the child did not
// print is passed over without a message, so a misspelled one shows as a missing row. An empty
// program stands for no special copy.
bool CBenchRun::AddChildFigures(const std::wstring& program, const std::wstring& arguments,
                                const std::string& workload, const std::string& system, int threads,
                                std::initializer_list<const char*> keys)
{
    CChildRunner::Figures f;
    if (!CChildRunner::Run(arguments, f, program))
    {
        fprintf(stderr, "tavro_bench: the %s child for %s failed\n", workload.c_str(),
                system.c_str());
        return false;
    }
    for (const char* key : keys)
    {
        double v = 0;
        if (CChildRunner::Get(f, key, &v))
            m_table.Add(workload, system, threads, key, v);
    }
    return true;
}

// Runs one end-to-end case once, in a child. Nothing goes to the table here, because AddMedianRun
// needs all runs of the case first.
bool CBenchRun::EndToEndRun(const EndToEndCase& c, CChildRunner::Figures& figures)
{
    // The name has no thread count or round in it: the children run one after another, and each
    // file is deleted before the next run, also when the child failed.
    const std::wstring file = m_dir / L"e2e-" + Wide(c.system) + L".log";
    wchar_t args[MAX_PATH + 100];
    _snwprintf(args, sizeof args / sizeof args[0], L"--child e2e %ls %d %u \"%ls\"",
               Wide(c.system).c_str(), c.threads, m_counts.endToEnd, file.c_str());
    args[sizeof args / sizeof args[0] - 1] = 0;
    fprintf(stderr, "  %s %s, %d thread(s)\n", c.workload.c_str(), c.system.c_str(), c.threads);
    const bool ran = CChildRunner::Run(args, figures, c.program);
    if (!ran)
        fprintf(stderr, "tavro_bench: the %s child for %s failed\n", c.workload.c_str(),
                c.system.c_str());
    DeleteFileW(file.c_str());
    return ran;
}

// Reduces the successful runs of one case to one set of rows. The rates come from a single real
// run, so that messages, seconds and msgs_per_s belong together, while losses and memory peaks are
// the worst over all runs.
void CBenchRun::AddMedianRun(const EndToEndCase& c,
                             const std::vector<CChildRunner::Figures>& runs)
{
    // A run that failed (its child crashed or could not open) shows as such,
    // also when the others make a median.
    m_table.Add(c.workload, c.system, c.threads, "failed_runs",
                double(m_rounds > runs.size() ? m_rounds - runs.size() : 0));
    // With no run left there is no median to pick; the failed_runs row alone then stands for the
    // case.
    if (runs.empty())
        return;
    // The run of the median rate (the lower of the two middle ones when
    // their number is even) stands for the case, with its figures; the worst
    // of all runs stands for what must never happen (a line lost, a refusal
    // untold) and for the peaks of memory.
    std::vector<std::pair<double, size_t>> rates;
    double lost = 0, gap = 0, peakWs = 0, peakPagefile = 0;
    // One past the last index means that no run had a gap between refused and told.
    size_t gapRun = runs.size();
    for (size_t i = 0; i < runs.size(); ++i)
    {
        double rate = 0, v = 0, refused = 0, told = 0;
        (void)CChildRunner::Get(runs[i], "msgs_per_s", &rate);
        rates.push_back(std::make_pair(rate, i));
        if (CChildRunner::Get(runs[i], "lost_lines", &v) && v > lost)
            lost = v;
        if (CChildRunner::Get(runs[i], "peak_ws_mb", &v) && v > peakWs)
            peakWs = v;
        if (CChildRunner::Get(runs[i], "peak_pagefile_mb", &v) && v > peakPagefile)
            peakPagefile = v;
        // Looks for the run in which the refused calls and those the log file tells of differ
        // most, in either direction: 120 refused and 100 told give a gap of 20. Of equal gaps the
        // first run is kept.
        if (CChildRunner::Get(runs[i], "refused", &refused) &&
            CChildRunner::Get(runs[i], "dropped_told", &told) &&
            (refused > told ? refused - told : told - refused) > gap)
        {
            gap = refused > told ? refused - told : told - refused;
            gapRun = i;
        }
    }
    // Pairs sort by rate and then by index, so the index still leads back to the run's figures. A
    // run that printed no rate counts as 0 and sorts first.
    std::sort(rates.begin(), rates.end());
    // Three runs give index (3 - 1) / 2 = 1, the middle one; two give 0, the lower one.
    const CChildRunner::Figures& median = runs[rates[(rates.size() - 1) / 2].second];
    // refused and dropped_told are both taken from this run, since their difference means
    // something only within one run. Without a gap anywhere the median run serves for them too.
    const CChildRunner::Figures& toldRun = gapRun < runs.size() ? runs[gapRun] : median;
    for (const char* key : {"msgs_per_s", "bytes_per_s", "lost_lines", "refused", "dropped_told",
                            "host_msgs_per_s", "messages", "seconds", "peak_ws_mb",
                            "peak_pagefile_mb"})
    {
        // A std::string, so that the tests below compare the text and not the pointers.
        const std::string k(key);
        double v = 0;
        if (k == "lost_lines")
            m_table.Add(c.workload, c.system, c.threads, key, lost);
        else if (k == "peak_ws_mb")
            m_table.Add(c.workload, c.system, c.threads, key, peakWs);
        else if (k == "peak_pagefile_mb")
            m_table.Add(c.workload, c.system, c.threads, key, peakPagefile);
        else if (CChildRunner::Get(k == "refused" || k == "dropped_told" ? toldRun : median, key,
                                   &v))
            m_table.Add(c.workload, c.system, c.threads, key, v);
    }
    if (runs.size() > 1)
    {
        std::string all;
        // Rounded to thousands and listed from slowest to fastest: 1234567 shows as 1235k. The
        // spread tells how far the median can be relied on.
        for (const std::pair<double, size_t>& r : rates)
            all += (all.empty() ? "" : " ") + std::to_string(int(r.first / 1000 + 0.5)) + "k";
        fprintf(stderr, "  %s %s, %d thread(s): msgs/s of the runs %s\n", c.workload.c_str(),
                c.system.c_str(), c.threads, all.c_str());
    }
}

// Builds the list of cases, runs them all once per round and adds the rows at the end. With all
// four systems built in, that is 4 x 3 cases plus 3 for Tavro's default settings, 15 in all, and
// 45 children in a full run.
void CBenchRun::RunEndToEnd()
{
    fprintf(stderr, "end-to-end throughput (child processes)\n");
    const std::string rounds =
        m_rounds > 1 ? "; the median of " + std::to_string(m_rounds) +
                           " runs, the systems taking turns" : std::string();
    // spdlog and Quill wait for room rather than refuse a message: Tavro is
    // set alike for the comparison, and measured as shipped apart.
    m_table.Describe("end-to-end", "end to end: first call until Close returns, " +
                                       std::to_string(m_counts.endToEnd) +
                                       " messages per thread (fewer when logging them takes over " +
                                       std::to_string(int(kEndToEndBudget)) +
                                       " s), lines of the file counted; Tavro with Max Queue "
                                       "Size=0 (no bound: it refuses nothing, as the others)" +
                                       rounds);
    m_table.Describe(
        "end-to-end-default",
        "the same for Tavro with the settings beside the benchmark's Tavro.dll (as "
        "shipped: Max Queue Size 64 MiB): calls past the bound are refused, msgs_per_s "
        "counts the accepted ones" + rounds);
    // Tavro is left out of "end-to-end" when there is no unbounded copy, as a run with the shipped
    // bound would refuse calls and could not be set beside the others.
    std::vector<EndToEndCase> cases;
    const std::wstring& unbounded = UnboundedProgram();
    for (int t : kEndToEndThreads)
        for (const std::string& system : Systems())
            if (system != "tavro")
                cases.push_back(EndToEndCase{"end-to-end", system, t, std::wstring()});
            else if (!unbounded.empty())
                cases.push_back(EndToEndCase{"end-to-end", system, t, unbounded});
    const std::wstring library = CChildRunner::Library();
    // The settings file is looked for beside the library. It is only reported here, so that a
    // reader knows that those figures depend on it; the unbounded copy has its own file in another
    // folder.
    const std::wstring ini = library.substr(0, library.find_last_of(L"\\/") + 1) + L"Tavro.ini";
    if (!library.empty() && GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES)
        fprintf(stderr, "tavro_bench: %s applies to end-to-end-default and the host-thread costs\n",
                NarrowAscii(ini).c_str());
    for (int t : kEndToEndThreads)
        cases.push_back(EndToEndCase{"end-to-end-default", "tavro", t, std::wstring()});
    // A machine's memory and disk cache drift over a run (pages touched for
    // the first time cost far more): every case runs once per round, so no
    // system takes all the cold turns.
    std::vector<std::vector<CChildRunner::Figures>> runs(cases.size());
    for (unsigned round = 0; round < m_rounds; ++round)
        for (size_t i = 0; i < cases.size(); ++i)
        {
            CChildRunner::Figures f;
            if (EndToEndRun(cases[i], f))
                runs[i].push_back(f);
        }
    // Called for every case, also one without a successful run, so that a case that failed in each
    // round still shows in the table.
    for (size_t i = 0; i < cases.size(); ++i)
        AddMedianRun(cases[i], runs[i]);
}

// Runs the "parts" child, which measures the logging side and the worker one after the other. It
// needs the unbounded copy, because all records wait in the queue while the worker is held.
void CBenchRun::RunPipelineParts()
{
    fprintf(stderr, "pipeline parts apart (child process)\n");
    m_table.Describe("pipeline-parts",
                     "Tavro's two sides apart, 1 thread: " + std::to_string(m_counts.endToEnd) +
                         " calls with the worker held, then the worker alone until Close "
                         "(Max Queue Size=0)");
    const std::wstring file = m_dir / L"parts.log";
    wchar_t args[MAX_PATH + 64];
    _snwprintf(args, sizeof args / sizeof args[0], L"--child parts %u \"%ls\"", m_counts.endToEnd,
               file.c_str());
    args[sizeof args / sizeof args[0] - 1] = 0;
    const std::wstring& program = UnboundedProgram();
    if (!program.empty())
        AddChildFigures(program, args, "pipeline-parts", "tavro", 1,
                        {"host_alone_msgs_per_s", "worker_alone_msgs_per_s", "worker_bytes_per_s",
                         "lost_lines", "refused"});
    DeleteFileW(file.c_str());
}

// Runs the "memory" child in a process of its own, so that what the earlier sections allocated
// does not blur the bytes counted per record. The unbounded copy keeps the queue from refusing
// records.
void CBenchRun::RunQueuedMemory()
{
    fprintf(stderr, "queued-record memory (child process)\n");
    m_table.Describe("queued-memory", "memory while " + std::to_string(m_counts.queued) +
                                          " records wait (worker held, no file sink, Max Queue "
                                          "Size=0)");
    wchar_t args[64];
    _snwprintf(args, 64, L"--child memory %u", m_counts.queued);
    args[63] = 0;
    const std::wstring& program = UnboundedProgram();
    if (!program.empty())
        AddChildFigures(program, args, "queued-memory", "tavro", 1,
                        {"bytes_per_record", "ws_bytes_per_record", "record_bytes",
                         "overhead_bytes", "host_mean_us", "peak_ws_mb", "peak_pagefile_mb",
                         "refused"});
}

// Measures single steps of the logging paths inside this process. The benches get the clock that
// Run calibrated and are handed the table itself, so no child output has to be read back here.
void CBenchRun::RunPieces()
{
    fprintf(stderr, "pieces of the paths\n");
    CPiecesBench pieces(m_clock, m_table, m_counts.pieceCalls);
    pieces.RunHostPieces();
    pieces.RunWorkerPieces(m_dir / L"pieces.log");
    pieces.RunHeapFootprint(m_counts.queued);
    CContentionBench(m_clock, m_table, m_counts.pieceCalls).Run(m_dir / L"replica.log");
    CTailSplitBench tail(m_clock, m_table, m_counts.pieceCalls);
    for (int threads : {1, 8})
        tail.Run(threads);
}

// The child's side: measures one case and prints its figures on one "result" line. It uses no
// clock or table of the parent. It returns 0 on success, 2 for arguments it can't use or a target
// it can't make, and 3 when the measurement failed; "calls" also returns 2 when its target can't
// be opened.
int CBenchRun::RunChild(int argc, wchar_t** argv)
{
    // argv[0] program, argv[1] "--child", argv[2] the kind.
    if (argc >= 7 && wcscmp(argv[2], L"e2e") == 0)
    {
        const std::string system = NarrowAscii(argv[3]);
        const int threads = _wtoi(argv[4]);
        // Text that is not a number gives 0, which the test below turns away together with a real
        // 0.
        const unsigned perThread = unsigned(wcstoul(argv[5], nullptr, 10));
        std::unique_ptr<ILogTarget> target = MakeTarget(system);
        if (!target || threads < 1 || !perThread)
            return 2;
        // Sampling starts before the target is opened and ends after the run, so the peak covers
        // the whole life of the queue, not just what is left when the file is finished.
        CMemoryProbe probe;
        probe.Start(5);
        Throughput r;
        if (!CThroughputBench::Run(*target, argv[6], threads, perThread, kEndToEndBudget, r))
            return 3;
        const size_t peakPagefile = probe.Stop();
        const MemoryFigures m = CMemoryProbe::Read();
        const double accepted = double(r.accepted);
        // Rates count accepted messages only, so refusing calls does not raise them: 900000
        // accepted out of 1000000 in 2 seconds give 450000. The peaks are divided by 1048576, so
        // they are in units of 2^20 bytes.
        printf("result msgs_per_s=%.0f bytes_per_s=%.0f lost_lines=%llu refused=%llu "
               "dropped_told=%llu host_msgs_per_s=%.0f messages=%llu seconds=%.4f "
               "peak_ws_mb=%.1f peak_pagefile_mb=%.1f\n",
               accepted / r.seconds, double(r.file.bytes) / r.seconds,
               (unsigned long long)CThroughputBench::LostLines(r.accepted, r.refused, r.file),
               (unsigned long long)r.refused, (unsigned long long)r.file.dropped,
               accepted / r.hostSeconds, (unsigned long long)r.accepted, r.seconds,
               m.peakWorkingSet / 1048576.0, peakPagefile / 1048576.0);
        fflush(stdout);
        return 0;
    }
    if (argc >= 7 && wcscmp(argv[2], L"calls") == 0)
    {
        const int threads = _wtoi(argv[4]);
        const unsigned perThread = unsigned(wcstoul(argv[5], nullptr, 10));
        std::unique_ptr<ILogTarget> target = MakeTarget(NarrowAscii(argv[3]));
        TargetSetup setup;
        setup.file = argv[6];
        setup.level = BenchText::kLevel;
        setup.ring = false;
        setup.callback = TavroCallbackInfo{nullptr, 0, 0};
        if (!target || threads < 1 || !perThread || !target->Open(setup))
            return 2;
        // The clock and the overhead are set up after the target is opened but before its first
        // logging call, so the timed calls are the first that this process makes to the target.
        CCycleClock clock;
        clock.Calibrate(100);
        CHostCostBench host(clock);
        host.MeasureOverhead();
        HostSamples samples;
        host.Run(*target, &ILogTarget::Text, threads, perThread, false, kHostBudget, samples);
        // Closed outside the measured stretch: the time to write out what is still queued does not
        // enter the per-call figures.
        target->Close();
        const HostCost c = host.Summarize(samples);
        printf("result median_us=%.4f p50_us=%.4f p90_us=%.4f p99_us=%.4f p999_us=%.4f "
               "mean_us=%.4f calls=%llu refused=%llu\n",
               c.medianUs, c.p50Us, c.p90Us, c.p99Us, c.p999Us, c.meanUs,
               (unsigned long long)c.calls, (unsigned long long)c.refused);
        fflush(stdout);
        return 0;
    }
    if (argc >= 5 && wcscmp(argv[2], L"parts") == 0)
    {
        const unsigned records = unsigned(wcstoul(argv[3], nullptr, 10));
        PipelineParts r;
        if (!records || !CThroughputBench::RunParts(argv[4], records, r))
            return 3;
        // The host rate leaves one accepted record out and the worker rate counts them all:
        // 1000001 accepted records are 1000000 for the host and 1000001 for the worker.
        printf("result host_alone_msgs_per_s=%.0f worker_alone_msgs_per_s=%.0f "
               "worker_bytes_per_s=%.0f lost_lines=%llu refused=%llu\n",
               double(r.accepted - 1) / r.hostSeconds, double(r.accepted) / r.drainSeconds,
               double(r.file.bytes) / r.drainSeconds,
               (unsigned long long)CThroughputBench::LostLines(r.accepted, r.refused, r.file),
               (unsigned long long)r.refused);
        fflush(stdout);
        return 0;
    }
    if (argc >= 4 && wcscmp(argv[2], L"memory") == 0)
    {
        const unsigned records = unsigned(wcstoul(argv[3], nullptr, 10));
        QueuedMemory r;
        if (!records || !CQueuedMemoryBench::Run(records, r))
            return 3;
        // The text is 60 characters and sizeof adds its terminating zero, so a record counts as 64
        // + 61 = 125 bytes. At 150 bytes of pagefile per record, overhead_bytes would be 25.
        const double recordBytes = 64.0 + sizeof(BenchText::kText);
        printf("result bytes_per_record=%.2f ws_bytes_per_record=%.2f record_bytes=%.0f "
               "overhead_bytes=%.2f host_mean_us=%.4f peak_ws_mb=%.1f peak_pagefile_mb=%.1f "
               "refused=%u\n",
               r.pagefileBytesPerRecord, r.workingSetBytesPerRecord, recordBytes,
               r.pagefileBytesPerRecord - recordBytes, r.hostUs, r.peakWorkingSet / 1048576.0,
               r.peakPagefile / 1048576.0, r.refused);
        fflush(stdout);
        return 0;
    }
    // An unknown kind ends here, and so does a known one with too few arguments, since each branch
    // checks the count before it reads its arguments.
    return 2;
}
