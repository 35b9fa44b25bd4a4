// CBenchRun: the whole benchmark on the controlling thread: host-thread cost
// in this process, end-to-end throughput and queued memory in child
// processes, the pieces of the paths, then the table, the machine-readable
// lines, the goals and the picture. Also the child side of those runs.
#pragma once
#include "CChildRunner.h"
#include "CCycleClock.h"
#include "CHostCostBench.h"
#include "CResultTable.h"
#include "CTestDir.h"
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class CBenchRun
{
public:
    struct Counts
    {
        unsigned hostCalls;     // back-to-back text calls per thread
        unsigned pacedBursts;   // bursts per thread when paced
        unsigned formatCalls;   // formatted calls per thread
        unsigned bufferCalls;   // 256-byte buffers per thread
        unsigned filteredCalls; // filtered calls per thread
        unsigned endToEnd;      // messages per thread, end to end
        unsigned queued;        // records held in the queue for the memory figure
        unsigned pieceCalls;    // calls per thread for each piece
    };

    // only: a comma-separated choice of the sections host, e2e, parts,
    // memory and pieces; empty for all.
    CBenchRun(bool quick, const std::string& only);
    // Returns the process exit code: 0, or 1 when the run could not be made.
    int Run();

    // Child side: "e2e <system> <threads> <messages per thread> <file>" or
    // "memory <records>"; prints the "result ..." line. Returns the exit code.
    static int RunChild(int argc, wchar_t** argv);

    static std::unique_ptr<ILogTarget> MakeTarget(const std::string& system);
    static std::vector<std::string> Systems();

private:
    // The back-to-back calls alone (section "calls"): the first case of RunHostCosts.
    void RunCallCosts();
    void RunHostCosts();
    bool Selected(const char* section) const;
    void AddHostCost(const std::string& workload, const std::string& system, int threads,
                     HostSamples& samples);
    void HostCase(const std::string& workload, CHostCostBench::Call call, unsigned level, bool ring,
                  const std::vector<int>& threads, unsigned calls, bool paced);
    // Tavro alone with its worker held by a callback: the host side only.
    void HeldHostCase(const std::string& workload, const std::vector<int>& threads, unsigned calls,
                      bool paced);
    // A copy of this program and Tavro.dll in a folder of the temporary
    // directory, beside a Tavro.ini with Max Queue Size=0, made at the first
    // call; empty when it can't be made (said on stderr).
    const std::wstring& UnboundedProgram();
    // Runs program (empty: this one) as a child and adds the figures named by
    // keys to the table; false (said on stderr) when the child failed.
    bool AddChildFigures(const std::wstring& program, const std::wstring& arguments,
                         const std::string& workload, const std::string& system, int threads,
                         std::initializer_list<const char*> keys);
    // One system end to end with some threads, run by program (empty: this one).
    struct EndToEndCase
    {
        std::string workload;
        std::string system;
        int threads;
        std::wstring program;
    };
    // One run of c in a child process; false (said on stderr) when it failed.
    bool EndToEndRun(const EndToEndCase& c, CChildRunner::Figures& figures);
    // Adds the figures of the run of median rate among runs; lost lines, the
    // refusals told and the memory peaks from the worst run; and how many of
    // the rounds' runs failed.
    void AddMedianRun(const EndToEndCase& c, const std::vector<CChildRunner::Figures>& runs);
    void RunEndToEnd();
    void RunPipelineParts();
    void RunQueuedMemory();
    void RunPieces();
    // <build>/bench/tavro_bench.svg, beside the program's <build>/bin.
    static std::wstring ChartFile();
    // The picture of the host-cost and end-to-end figures, when either ran.
    void WriteChart() const;

    bool m_quick;
    std::string m_only;
    Counts m_counts;
    unsigned m_rounds; // turns of every system per host-cost and end-to-end case
    CCycleClock m_clock;
    CHostCostBench m_host;
    CResultTable m_table;
    CTestDir m_dir;
    unsigned m_fileSerial;
    std::wstring m_unbounded; // UnboundedProgram's copy
};
