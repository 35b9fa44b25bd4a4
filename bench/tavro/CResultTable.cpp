/*
 * Collects figures in a flat list and searches it linearly whenever they are looked up or printed.
 * The end of a metric's name decides how its value is shown and whether a larger or a smaller one
 * wins. The table folds the figures of the different systems into one row per workload, thread
 * count and metric, while the machine lines print each stored figure as it is. The order of
 * kSystems must match the column headings in PrintTable, and index 0 is the system the others are
 * compared with.
 */
#include "CResultTable.h"
#include <cmath>

const char* const CResultTable::kSystems[kSystemCount] = {"tavro", "spdlog-async", "spdlog-sync",
                                                          "quill"};

namespace
{
// The length is checked first, since s.size() - t.size() would wrap around for a metric shorter
// than the ending.
bool EndsWith(const std::string& s, const char* tail)
{
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A cost (lower is better) or a rate (higher is better); anything else gets
// no comparison.
int Direction(const std::string& metric)
{
    if (EndsWith(metric, "_us") || EndsWith(metric, "_ns"))
        return -1;
    if (EndsWith(metric, "_per_s"))
        return 1;
    return 0;
}

// Rates are shown in millions, so 2500000 becomes "2.500M"; microseconds keep three decimals.
// Other values lose their decimals when whole (512) and keep one otherwise (12.34 becomes "12.3").
std::string Human(const std::string& metric, double v)
{
    char b[32];
    if (EndsWith(metric, "_per_s"))
        snprintf(b, sizeof b, "%.3fM", v / 1e6);
    else if (EndsWith(metric, "_us"))
        snprintf(b, sizeof b, "%.3f", v);
    else if (v == std::floor(v) && std::fabs(v) < 1e15)
        snprintf(b, sizeof b, "%.0f", v);
    else
        snprintf(b, sizeof b, "%.1f", v);
    return b;
}
} // namespace

void CResultTable::Describe(const std::string& workload, const std::string& title)
{
    m_titles.push_back(STitle{workload, title});
}

void CResultTable::Add(const std::string& workload, const std::string& system, int threads,
                       const std::string& metric, double value)
{
    m_figures.push_back(SFigure{workload, system, threads, metric, value});
}

// The first match wins, so a figure added twice under the same key shows its earlier value here
// and in the table. The pointer leads into m_figures and holds only until the next Add.
const CResultTable::SFigure* CResultTable::FindFigure(const std::string& workload,
                                                      const std::string& system, int threads,
                                                      const std::string& metric) const
{
    for (const SFigure& f : m_figures)
        if (f.workload == workload && f.system == system && f.threads == threads &&
            f.metric == metric)
            return &f;
    return nullptr;
}

// A null value just asks whether the figure exists; when nothing is found, *value keeps what it
// had.
bool CResultTable::Find(const std::string& workload, const std::string& system, int threads,
                        const std::string& metric, double* value) const
{
    const SFigure* f = FindFigure(workload, system, threads, metric);
    if (f && value)
        *value = f->value;
    return f != nullptr;
}

void CResultTable::PrintTable(FILE* out) const
{
    fprintf(out, "%-22s %3s %-24s %12s %12s %12s %12s %8s %8s %8s\n", "workload", "thr", "metric",
            "tavro", "spdlog-async", "spdlog-sync", "quill", "x async", "x sync", "x quill");
    std::vector<const SFigure*> rows; // the first figure of each (workload, threads, metric)
    for (const SFigure& f : m_figures)
    {
        // A row appears where its key was first added, whichever system that figure came from.
        bool seen = false;
        for (const SFigure* r : rows)
            if (r->workload == f.workload && r->threads == f.threads && r->metric == f.metric)
                seen = true;
        if (!seen)
            rows.push_back(&f);
    }
    std::string current;
    for (const SFigure* r : rows)
    {
        // Titles follow a change of workload from one row to the next, so a workload whose rows
        // are not adjacent gets its title again.
        if (r->workload != current)
        {
            current = r->workload;
            for (const STitle& t : m_titles)
                if (t.workload == current)
                    fprintf(out, "-- %s\n", t.title.c_str());
        }
        std::string cells[kSystemCount];
        const SFigure* found[kSystemCount];
        for (int s = 0; s < kSystemCount; ++s)
        {
            found[s] = FindFigure(r->workload, kSystems[s], r->threads, r->metric);
            cells[s] = found[s] ? Human(r->metric, found[s]->value) : "-";
        }
        std::string ratios[kSystemCount - 1];
        const int dir = Direction(r->metric);
        for (int s = 1; s < kSystemCount; ++s)
        {
            // The ratio stays blank when the metric has no direction, either figure is missing, or
            // either is not above zero, which also rules out a division by zero.
            if (!dir || !found[0] || !found[s] || found[0]->value <= 0 || found[s]->value <= 0)
                continue;
            const double ours = found[0]->value;
            const double theirs = found[s]->value;
            char b[32];
            // Above 1 means the first system is better either way: costs of 0.5 against 2 give
            // 4.00, rates of 3 million against 1.5 million give 2.00.
            snprintf(b, sizeof b, "%.2f", dir < 0 ? theirs / ours : ours / theirs);
            ratios[s - 1] = b;
        }
        fprintf(out, "%-22s %3d %-24s %12s %12s %12s %12s %8s %8s %8s\n", r->workload.c_str(),
                r->threads, r->metric.c_str(), cells[0].c_str(), cells[1].c_str(), cells[2].c_str(),
                cells[3].c_str(), ratios[0].c_str(), ratios[1].c_str(), ratios[2].c_str());
    }
}

void CResultTable::PrintMachineLines(FILE* out) const
{
    for (const SFigure& f : m_figures)
    {
        // Whole values print without decimals, others with four, unscaled unlike in the table: 2.5
        // becomes 2.5000.
        if (f.value == std::floor(f.value) && std::fabs(f.value) < 1e15)
            fprintf(out, "bench workload=%s system=%s threads=%d %s=%.0f\n", f.workload.c_str(),
                    f.system.c_str(), f.threads, f.metric.c_str(), f.value);
        else
            fprintf(out, "bench workload=%s system=%s threads=%d %s=%.4f\n", f.workload.c_str(),
                    f.system.c_str(), f.threads, f.metric.c_str(), f.value);
    }
}
