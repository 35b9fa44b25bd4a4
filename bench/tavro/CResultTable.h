// CResultTable: every figure of a run, keyed by workload, system, thread
// count and metric, in the order measured; prints them as one table and as
// one machine-readable line each. Used by the controlling thread only.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class CResultTable
{
public:
    // Every system a figure may name, in the table's order; Tavro first.
    static const int kSystemCount = 4;
    static const char* const kSystems[kSystemCount];

    // The line that introduces a workload in the table.
    void Describe(const std::string& workload, const std::string& title);
    void Add(const std::string& workload, const std::string& system, int threads,
             const std::string& metric, double value);
    bool Find(const std::string& workload, const std::string& system, int threads,
              const std::string& metric, double* value) const;

    // Columns tavro, spdlog-async, spdlog-sync, quill and how many times
    // better Tavro is than each of the others (cost: theirs / ours; rate:
    // ours / theirs).
    void PrintTable(FILE* out) const;
    // "bench workload=<w> system=<s> threads=<n> <metric>=<value>"
    void PrintMachineLines(FILE* out) const;

private:
    struct SFigure
    {
        std::string workload;
        std::string system;
        int threads;
        std::string metric;
        double value;
    };
    struct STitle
    {
        std::string workload;
        std::string title;
    };
    const SFigure* FindFigure(const std::string& workload, const std::string& system, int threads,
                              const std::string& metric) const;

    std::vector<SFigure> m_figures;
    std::vector<STitle> m_titles;
};
