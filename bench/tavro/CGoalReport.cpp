/*
 * Compares the figures in the result table with fixed goals and writes a line for each: met,
 * missed or n/a. A check looks up what it needs with Find, then hands SCounter::Line the outcome,
 * the goal's text and the figures; Line prints them and counts the misses. Print calls
 * PrintFlatCost with its own counter, so the number it returns covers both methods. A goal that
 * could not be measured does not count as missed.
 */
#include "CGoalReport.h"
#include <string>

namespace
{
// A thread count listed here for which the table holds no row gives n/a lines, so these lists must
// match the runs that were made.
const int kHostThreads[4] = {1, 2, 4, 8};
const int kEndToEndThreads[2] = {1, 4};
const int kLostThreads[3] = {1, 4, 8};
// Tavro with Max Queue Size=0 (the rate goals' figures) and as shipped.
const char* const kLostWorkloads[2] = {"end-to-end", "end-to-end-default"};
const char* const kHostWorkloads[2] = {"raw-b2b", "raw-paced"};

// The flat cost per call from 1 to 8 threads: at `threads` the median may be
// `scale` times the 1-thread median, and kOfSync times spdlog's synchronous one.
struct SFlatGoal
{
    int threads;
    double scale;
    // Printed as it stands in the goal's text, so it must be changed together with scale.
    const char* scaleText;
};
const SFlatGoal kFlat[2] = {{4, 3.0, "3x"}, {8, 6.0, "6x"}};
const double kOfSync = 0.3;
// The 1-thread median before the per-thread caches, which they must keep.
const double kOneThreadUs = 0.13;
const double kP99At8Us = 2.0;
const double kRateAtMany = 3e6; // end to end at 4 and 8 threads

// All three values are passed as doubles, so a format may hold only floating-point conversions,
// three at most; unused values are ignored. Text longer than 159 characters is cut.
std::string Fmt(const char* format, double a, double b = 0, double c = 0)
{
    char buffer[160];
    snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// Ends a goal's text: 1 gives ", 1 thread" and 4 gives ", 4 threads".
std::string At(int threads)
{
    return ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}
} // namespace

struct CGoalReport::SCounter
{
    FILE* out;
    int missed;
    // Callers pass a comparison as status, so true arrives as 1 (met) and false as 0 (missed); -1
    // stands for figures that are absent and leaves the count alone.
    void Line(int status, const std::string& goal, const std::string& figures)
    {
        const char* s = status > 0 ? "met" : status == 0 ? "missed" : "n/a";
        if (status == 0)
            ++missed;
        // The width of 6 is that of "missed", which keeps the goals' texts aligned.
        fprintf(out, "goal %-6s %s: %s\n", s, goal.c_str(), figures.c_str());
    }
};

CGoalReport::CGoalReport(const CResultTable& table) : m_table(table) {}

int CGoalReport::Print(FILE* out) const
{
    SCounter c{out, 0};
    for (const char* w : kHostWorkloads)
    {
        const std::string wl(w);
        double v = 0;
        if (m_table.Find(wl, "tavro", 1, "median_us", &v))
            c.Line(v <= 0.25, wl + " median, 1 thread <= 0.25 us", Fmt("%.3f us", v));
        else
            c.Line(-1, wl + " median, 1 thread <= 0.25 us", "not measured");
        if (m_table.Find(wl, "tavro", 4, "median_us", &v))
            c.Line(v <= 1.0, wl + " median, 4 threads <= 1 us", Fmt("%.3f us", v));
        else
            c.Line(-1, wl + " median, 4 threads <= 1 us", "not measured");
        for (int t : kHostThreads)
        {
            const std::string at = At(t);
            double ours = 0, async = 0, sync = 0, p999 = 0;
            // Looked up once for both comparisons below; ours counts only when have is true.
            const bool have = m_table.Find(wl, "tavro", t, "median_us", &ours);
            // Lower is better here, so the printed factor is theirs over ours: 0.2 us against 2.5
            // us gives 2.0 <= 2.5, met, with 12.5x. The factor is 0 when ours is 0, to avoid the
            // division.
            if (have && m_table.Find(wl, "spdlog-async", t, "median_us", &async))
                c.Line(ours * 10.0 <= async, wl + " median <= spdlog-async / 10" + at,
                       Fmt("%.3f us vs %.3f us (%.1fx)", ours, async, ours > 0 ? async / ours : 0));
            else
                c.Line(-1, wl + " median <= spdlog-async / 10" + at, "not measured");
            // The comparison is strict, so equal medians count as missed.
            if (have && m_table.Find(wl, "spdlog-sync", t, "median_us", &sync))
                c.Line(ours < sync, wl + " median < spdlog-sync" + at,
                       Fmt("%.3f us vs %.3f us (%.1fx)", ours, sync, ours > 0 ? sync / ours : 0));
            else
                c.Line(-1, wl + " median < spdlog-sync" + at, "not measured");
            if (m_table.Find(wl, "tavro", t, "p999_us", &p999))
                c.Line(p999 < 10.0, wl + " p99.9 < 10 us" + at, Fmt("%.3f us", p999));
            else
                c.Line(-1, wl + " p99.9 < 10 us" + at, "not measured");
        }
    }

    double rate = 0;
    if (m_table.Find("end-to-end", "tavro", 1, "msgs_per_s", &rate))
        c.Line(rate >= 3e6, "end-to-end, 1 thread >= 3M msgs/s", Fmt("%.3fM msgs/s", rate / 1e6));
    else
        c.Line(-1, "end-to-end, 1 thread >= 3M msgs/s", "not measured");
    for (int t : kEndToEndThreads)
    {
        const std::string at = At(t);
        double ours = 0, async = 0, sync = 0;
        const bool have = m_table.Find("end-to-end", "tavro", t, "msgs_per_s", &ours);
        // These are rates, where higher is better, so the factor is ours over theirs, the reverse
        // of the medians above: 5M against 2M is met (5 >= 4) and prints 2.50x.
        if (have && m_table.Find("end-to-end", "spdlog-sync", t, "msgs_per_s", &sync))
            c.Line(
                ours >= 2.0 * sync, "end-to-end >= 2x spdlog-sync" + at,
                Fmt("%.3fM vs %.3fM (%.2fx)", ours / 1e6, sync / 1e6, sync > 0 ? ours / sync : 0));
        else
            c.Line(-1, "end-to-end >= 2x spdlog-sync" + at, "not measured");
        if (have && m_table.Find("end-to-end", "spdlog-async", t, "msgs_per_s", &async))
            c.Line(ours >= 10.0 * async, "end-to-end >= 10x spdlog-async" + at,
                   Fmt("%.3fM vs %.3fM (%.2fx)", ours / 1e6, async / 1e6,
                       async > 0 ? ours / async : 0));
        else
            c.Line(-1, "end-to-end >= 10x spdlog-async" + at, "not measured");
    }
    // Nothing accepted is lost and every refusal is told, with the bound off
    // and as shipped.
    for (const char* w : kLostWorkloads)
    {
        const std::string wl(w);
        for (int t : kLostThreads)
        {
            double lost = 0, refused = 0, told = 0, failed = 0;
            // Without a failed_runs figure no line is printed at all, unlike the other goals,
            // which then print n/a.
            if (m_table.Find(wl, "tavro", t, "failed_runs", &failed))
                c.Line(failed == 0, wl + " runs all completed" + At(t),
                       Fmt("%.0f failed", failed));
            if (m_table.Find(wl, "tavro", t, "lost_lines", &lost))
                c.Line(lost == 0, wl + " lost lines = 0" + At(t), Fmt("%.0f lost", lost));
            else
                c.Line(-1, wl + " lost lines = 0" + At(t), "not measured");
            const std::string allTold = wl + " refused calls all told in drop notices" + At(t);
            if (m_table.Find(wl, "tavro", t, "refused", &refused) &&
                m_table.Find(wl, "tavro", t, "dropped_told", &told))
                c.Line(refused == told, allTold, Fmt("%.0f refused, %.0f told", refused, told));
            else
                c.Line(-1, allTold, "not measured");
        }
    }

    PrintFlatCost(c);

    double perRecord = 0, payload = 0;
    if (m_table.Find("queued-memory", "tavro", 1, "bytes_per_record", &perRecord) &&
        m_table.Find("queued-memory", "tavro", 1, "record_bytes", &payload))
        c.Line(perRecord <= payload + 16.0, "a queued record costs <= 64 + payload + 16 bytes",
               Fmt("%.1f bytes for a record of %.0f (+%.1f)", perRecord, payload,
                   perRecord - payload));
    else
        c.Line(-1, "a queued record costs <= 64 + payload + 16 bytes", "not measured");
    return c.missed;
}

// Uses our own 1-thread median as the yardstick. Without it the scaled goals become n/a, while
// those against spdlog-sync, the p99 goal and the rate goals are still checked.
void CGoalReport::PrintFlatCost(SCounter& c) const
{
    const std::string wl = "raw-b2b";
    double one = 0, v = 0;
    const bool haveOne = m_table.Find(wl, "tavro", 1, "median_us", &one);
    if (haveOne)
        c.Line(one <= kOneThreadUs, wl + Fmt(" median, 1 thread <= %.2f us", kOneThreadUs),
               Fmt("%.3f us", one));
    else
        c.Line(-1, wl + Fmt(" median, 1 thread <= %.2f us", kOneThreadUs), "not measured");
    for (const SFlatGoal& g : kFlat)
    {
        const std::string at = At(g.threads);
        const std::string scaled = wl + " median <= " + g.scaleText + " the 1-thread median" + at;
        if (haveOne && m_table.Find(wl, "tavro", g.threads, "median_us", &v))
            c.Line(v <= g.scale * one, scaled,
                   Fmt("%.3f us vs %.3f us (%.1fx)", v, one, one > 0 ? v / one : 0));
        else
            c.Line(-1, scaled, "not measured");
        double sync = 0;
        const std::string ofSync = wl + Fmt(" median <= %.1fx spdlog-sync", kOfSync) + at;
        // v is looked up again because the search above is skipped when the 1-thread median is
        // absent.
        if (m_table.Find(wl, "tavro", g.threads, "median_us", &v) &&
            m_table.Find(wl, "spdlog-sync", g.threads, "median_us", &sync))
            c.Line(v <= kOfSync * sync, ofSync,
                   Fmt("%.3f us vs %.3f us (%.2fx)", v, sync, sync > 0 ? v / sync : 0));
        else
            c.Line(-1, ofSync, "not measured");
    }
    // Formatted without decimals, so a limit with a fraction would appear rounded in the text
    // while the comparison used the exact value.
    const std::string tail = wl + Fmt(" p99 <= %.0f us", kP99At8Us) + At(8);
    if (m_table.Find(wl, "tavro", 8, "p99_us", &v))
        c.Line(v <= kP99At8Us, tail, Fmt("%.3f us", v));
    else
        c.Line(-1, tail, "not measured");

    double ours = 0, quill = 0;
    const std::string ofQuill = "end-to-end >= 3x quill" + At(1);
    if (m_table.Find("end-to-end", "tavro", 1, "msgs_per_s", &ours) &&
        m_table.Find("end-to-end", "quill", 1, "msgs_per_s", &quill))
        c.Line(
            ours >= 3.0 * quill, ofQuill,
            Fmt("%.3fM vs %.3fM (%.2fx)", ours / 1e6, quill / 1e6, quill > 0 ? ours / quill : 0));
    else
        c.Line(-1, ofQuill, "not measured");
    for (int t : {4, 8})
    {
        // The text is made from the constant: 3e6 prints as 3M.
        const std::string rate = Fmt("end-to-end >= %.0fM msgs/s", kRateAtMany / 1e6) + At(t);
        if (m_table.Find("end-to-end", "tavro", t, "msgs_per_s", &ours))
            c.Line(ours >= kRateAtMany, rate, Fmt("%.3fM msgs/s", ours / 1e6));
        else
            c.Line(-1, rate, "not measured");
    }
}
