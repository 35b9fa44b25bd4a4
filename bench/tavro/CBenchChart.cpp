/*
 * Turns the figures of a result table into one SVG picture: three latency panels on a shared log
 * scale and one panel of throughput bars, in a grid of two by two. Write first scans the table for
 * the systems that have figures and for the range of the latencies; the legend, the scale and the
 * bar widths all depend on that scan. Panel frames each cell and returns the plotting area, into
 * which a local yOf maps values. Figures that are missing are skipped, and the file is written
 * only by the last call.
 */
#include "CBenchChart.h"
#include "CSvgWriter.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Indexed like CResultTable::kSystems. If kSystemCount grows, an entry missing here becomes a null
// pointer.
const char* const kColours[CResultTable::kSystemCount] = {"#1f5fbf", "#e08a1e", "#3a9a3a",
                                                          "#c0392b"};
const int kThreads[3] = {1, 4, 8};
const int kPercentiles = 4;
// These keys must stay equal to the ones CBenchRun::AddHostCost adds, or the latency panels stay
// empty.
const char* const kPercentileMetrics[kPercentiles] = {"p50_us", "p90_us", "p99_us", "p999_us"};
const char* const kPercentileNames[kPercentiles] = {"p50", "p90", "p99", "p99.9"};
const char* const kLatencyWorkload = "raw-b2b";
const char* const kRateWorkload = "end-to-end";

const int kWidth = 1160;
const int kHeight = 860; // room for three lines of notes
const double kPanelTop = 104;
const double kPanelWidth = 535;
const double kPanelHeight = 320;
const double kGap = 30;
const char* const kGrid = "#d8d8d8";
const char* const kMinorGrid = "#eeeeee";
const char* const kMicro = "\xC2\xB5"; // the micro sign in UTF-8

// The format must take exactly one double; text past 63 characters is cut.
std::string Printf(const char* format, double v)
{
    char b[64];
    snprintf(b, sizeof b, format, v);
    return b;
}

std::string Threads(int t)
{
    return std::to_string(t) + (t == 1 ? " thread" : " threads");
}

// A time in nanoseconds as the axis and the tips show it.
std::string Duration(double ns)
{
    // Three significant digits and the unit that fits: 250 gives "250 ns", 2500000 gives "2.5 ms".
    if (ns < 1000)
        return Printf("%.3g ns", ns);
    if (ns < 1e6)
        return Printf("%.3g ", ns / 1e3) + kMicro + "s";
    return Printf("%.3g ms", ns / 1e6);
}

// y grows downwards in SVG, so bottom is the larger number and Height is positive.
struct SArea
{
    double left, top, right, bottom;
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
};

// The panel's frame and title; returns the plotting area inside it.
SArea Panel(CSvgWriter& svg, double x, double y, const std::string& title,
            const std::string& yTitle)
{
    svg.Rect(x, y, kPanelWidth, kPanelHeight, "#fcfcfc", "#c8c8c8");
    svg.Text(x + kPanelWidth / 2, y + 22, title, 14, "middle", "#222", true);
    // The margins hold the title, the tick labels and the rotated axis title. A panel at (30, 104)
    // gets the area from (102, 142) to (549, 384).
    const SArea a = {x + 72, y + 38, x + kPanelWidth - 16, y + kPanelHeight - 40};
    svg.Text(x + 18, (a.top + a.bottom) / 2, yTitle, 12, "middle", "#444", false, -90);
    return a;
}
} // namespace

// Only a reference is kept, so the table must outlive the chart.
CBenchChart::CBenchChart(const CResultTable& table) : m_table(table) {}

bool CBenchChart::Write(const std::wstring& file, const std::string& subtitle,
                        const std::vector<std::string>& notes) const
{
    CSvgWriter svg(kWidth, kHeight);
    svg.Text(30, 34, "Cost of one logging call, and end-to-end throughput", 19, "start", "#111",
             true);
    svg.Text(30, 56, subtitle, 12.5, "start", "#444");

    // The systems with figures, and the range of every latency drawn.
    bool present[CResultTable::kSystemCount] = {};
    // Start values that any latency replaces; highest still being 0 afterwards means that none was
    // found.
    double lowest = 1e300, highest = 0;
    for (int s = 0; s < CResultTable::kSystemCount; ++s)
        for (int t : kThreads)
        {
            double v = 0;
            for (const char* m : kPercentileMetrics)
                if (m_table.Find(kLatencyWorkload, CResultTable::kSystems[s], t, m, &v))
                {
                    present[s] = true;
                    // The table holds microseconds. The floor of 1 ns keeps the logarithm defined
                    // for a figure of 0.
                    const double ns = std::max(v * 1000.0, 1.0);
                    lowest = std::min(lowest, ns);
                    highest = std::max(highest, ns);
                }
            // A system with throughput alone still gets its legend entry and its place among the
            // bars.
            if (m_table.Find(kRateWorkload, CResultTable::kSystems[s], t, "msgs_per_s", &v))
                present[s] = true;
        }
    double legendX = 30;
    for (int s = 0; s < CResultTable::kSystemCount; ++s)
        if (present[s])
        {
            svg.Rect(legendX, 71, 14, 14, kColours[s]);
            svg.Text(legendX + 20, 83, CResultTable::kSystems[s], 13, "start");
            // The text width is estimated at 8 units a character: "tavro" moves the next entry by
            // 80.
            legendX += 40 + 8.0 * double(std::string(CResultTable::kSystems[s]).size());
        }

    // One log scale for the three latency panels, whole decades.
    if (highest <= 0)
        lowest = highest = 1;
    // Latencies from 35 to 4200 ns give the decades 1 to 4. Without any latency the range becomes
    // 1 to 10 ns.
    const double decadeLow = std::floor(std::log10(lowest));
    // At least one decade high: if all values were 100 ns, floor and ceil would both be 2 and yOf
    // would divide by zero.
    const double decadeHigh = std::max(std::ceil(std::log10(highest)), decadeLow + 1);
    for (int p = 0; p < 3; ++p)
    {
        // Panels 0 and 1 fill the upper row and panel 2 the lower left cell, which leaves the
        // lower right one to the bars.
        const double x = 30 + (p % 2) * (kPanelWidth + kGap);
        const double y = kPanelTop + (p / 2) * (kPanelHeight + kGap);
        const int t = kThreads[p];
        const SArea a = Panel(svg, x, y, "Cost per call, " + Threads(t) + ", back to back",
                              "time per call (log scale)");
        const auto yOf = [&](double ns)
        {
            // The share of the height: with decades 1 to 4, 100 ns lies a third of the way up.
            const double f = (std::log10(std::max(ns, 1.0)) - decadeLow) / (decadeHigh - decadeLow);
            return a.bottom - f * a.Height();
        };
        for (double d = decadeLow; d <= decadeHigh; ++d)
        {
            const double base = std::pow(10.0, d);
            // No minor lines from the last decade, as they would lie above the panel.
            if (d < decadeHigh)
                for (int m = 2; m <= 9; ++m)
                    svg.Line(a.left, yOf(base * m), a.right, yOf(base * m), kMinorGrid, 1);
            svg.Line(a.left, yOf(base), a.right, yOf(base), kGrid, 1);
            svg.Text(a.left - 6, yOf(base) + 4, Duration(base), 11, "end", "#444");
        }
        const double step = a.Width() / kPercentiles;
        for (int i = 0; i < kPercentiles; ++i)
            svg.Text(a.left + (i + 0.5) * step, a.bottom + 18, kPercentileNames[i], 12, "middle");
        for (int s = 0; s < CResultTable::kSystemCount; ++s)
        {
            // Both lists grow together, so tips[i] belongs to line[i] even when a percentile is
            // missing.
            std::vector<CSvgWriter::Point> line;
            std::vector<std::string> tips;
            // Systems side by side around each percentile, so equal values stay apart.
            const double shift = (s - 1.5) * 5.0;
            for (int i = 0; i < kPercentiles; ++i)
            {
                double us = 0;
                if (!m_table.Find(kLatencyWorkload, CResultTable::kSystems[s], t,
                                  kPercentileMetrics[i], &us))
                    continue;
                line.emplace_back(a.left + (i + 0.5) * step + shift, yOf(us * 1000.0));
                tips.push_back(std::string(CResultTable::kSystems[s]) + ", " + Threads(t) + ", " +
                               kPercentileNames[i] + ": " + Duration(us * 1000.0));
            }
            if (line.empty())
                continue;
            svg.Polyline(line, kColours[s], 2);
            for (size_t i = 0; i < line.size(); ++i)
                svg.Dot(line[i].first, line[i].second, 3.5, kColours[s], tips[i]);
        }
        svg.Line(a.left, a.top, a.left, a.bottom, "#888", 1);
        svg.Line(a.left, a.bottom, a.right, a.bottom, "#888", 1);
    }

    // End to end: grouped bars, millions of messages per second.
    {
        const double x = 30 + kPanelWidth + kGap;
        const double y = kPanelTop + kPanelHeight + kGap;
        const SArea a = Panel(svg, x, y, "End to end, until the last line is in the file",
                              "million messages per second");
        double top = 0;
        for (int s = 0; s < CResultTable::kSystemCount; ++s)
            for (int t : kThreads)
            {
                double v = 0;
                if (m_table.Find(kRateWorkload, CResultTable::kSystems[s], t, "msgs_per_s", &v))
                    top = std::max(top, v / 1e6);
            }
        // A tick step of 1, 2 or 5 times a power of ten, about five ticks high.
        const double rough = std::max(top, 0.1) / 5;
        // For a top of 7, rough is 1.4, power 1 and tick 2, so the axis ends at 8. The minimum of
        // 0.1 keeps the logarithm defined when there is no throughput.
        const double power = std::pow(10.0, std::floor(std::log10(rough)));
        const double tick = rough <= power       ? power
                            : rough <= 2 * power ? 2 * power
                            : rough <= 5 * power ? 5 * power
                                                 : 10 * power;
        const double axisTop = std::ceil(std::max(top, 0.1) / tick) * tick;
        const auto yOf = [&](double m) { return a.bottom - m / axisTop * a.Height(); };
        // The extra half tick keeps the top line when repeated addition has rounded m slightly
        // past axisTop.
        for (double m = 0; m <= axisTop + tick / 2; m += tick)
        {
            svg.Line(a.left, yOf(m), a.right, yOf(m), kGrid, 1);
            svg.Text(a.left - 6, yOf(m) + 4, Printf("%g", m), 11, "end", "#444");
        }
        int shown = 0;
        for (bool p : present)
            shown += p ? 1 : 0;
        const double group = a.Width() / 3;
        // The bars share 80 percent of a group; max avoids a division by zero when no system has
        // figures.
        const double bar = group * 0.8 / std::max(shown, 1);
        for (int g = 0; g < 3; ++g)
        {
            const int t = kThreads[g];
            svg.Text(a.left + (g + 0.5) * group, a.bottom + 18, Threads(t), 12, "middle");
            int slot = 0;
            for (int s = 0; s < CResultTable::kSystemCount; ++s)
            {
                if (!present[s])
                    continue;
                // slot advances before the lookup, so a missing figure leaves a gap and a system
                // keeps its place in each group.
                const double bx = a.left + g * group + group * 0.1 + slot++ * bar;
                double v = 0;
                if (!m_table.Find(kRateWorkload, CResultTable::kSystems[s], t, "msgs_per_s", &v))
                    continue;
                const double m = v / 1e6;
                svg.Rect(bx + 1, yOf(m), bar - 2, a.bottom - yOf(m), kColours[s]);
                svg.Text(bx + bar / 2, yOf(m) - 4, Printf(m < 10 ? "%.2f" : "%.1f", m), 10,
                         "middle", "#333");
            }
        }
        svg.Line(a.left, a.top, a.left, a.bottom, "#888", 1);
        svg.Line(a.left, a.bottom, a.right, a.bottom, "#888", 1);
    }

    // Three notes land at 802, 819 and 836, inside the height of 860.
    double noteY = kPanelTop + 2 * kPanelHeight + kGap + 28;
    for (const std::string& n : notes)
    {
        svg.Text(30, noteY, n, 11.5, "start", "#444");
        noteY += 17;
    }
    return svg.Save(file);
}
