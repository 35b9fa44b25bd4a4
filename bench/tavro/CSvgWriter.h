// CSvgWriter: a picture built element by element as SVG text (coordinates in
// pixels, origin top left) and written to a file in one step. Used by one
// thread at a time; no locks.
#pragma once
#include <string>
#include <utility>
#include <vector>

class CSvgWriter
{
public:
    typedef std::pair<double, double> Point;

    // A white canvas of width x height pixels.
    CSvgWriter(int width, int height);

    void Rect(double x, double y, double w, double h, const char* fill,
              const char* stroke = nullptr);
    // dash: a dashed line (for grid lines).
    void Line(double x1, double y1, double x2, double y2, const char* stroke, double width,
              bool dash = false);
    void Polyline(const std::vector<Point>& points, const char* stroke, double width);
    // tip: the text a viewer shows when the pointer rests on the dot; empty: none.
    void Dot(double x, double y, double r, const char* fill, const std::string& tip);
    // anchor: "start", "middle" or "end"; rotate: degrees about (x, y).
    void Text(double x, double y, const std::string& text, double size, const char* anchor,
              const char* fill = "#222", bool bold = false, double rotate = 0);

    // The whole document; the writer can go on adding afterwards.
    std::string Document() const;
    // Writes the document to file (its folder is created when missing);
    // false when it can't be written.
    bool Save(const std::wstring& file) const;

private:
    std::string m_body;
    int m_width;
    int m_height;
};
