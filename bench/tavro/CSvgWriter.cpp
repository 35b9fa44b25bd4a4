/*
 * Builds an SVG picture by appending one element's text after another to m_body, which Document
 * wraps in the root element and Save writes out. Elements are painted in the order of the calls,
 * so later ones cover earlier ones. Labels and tips are escaped, but colours and anchors go in as
 * given and must hold no quotes or markup.
 */
#include "CSvgWriter.h"
#include "CHandle.h"
#include "CUtility.h"
#include <cstdio>

namespace
{
// A coordinate or size with at most one decimal; the C locale's point.
std::string Num(double v)
{
    // 12.34 becomes "12.3", and 12.0 becomes "12" once the needless ending is cut off, which keeps
    // the document short.
    char b[32];
    snprintf(b, sizeof b, "%.1f", v);
    std::string s(b);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

// Works through the input one character at a time, so the ampersand of a replacement is not
// escaped again. Other bytes pass unchanged; as the document declares UTF-8, callers must supply
// text in that encoding.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}
} // namespace

CSvgWriter::CSvgWriter(int width, int height) : m_width(width), m_height(height)
{
    // The background has to be the first element, or it would cover the drawing.
    Rect(0, 0, width, height, "#fff");
}

void CSvgWriter::Rect(double x, double y, double w, double h, const char* fill, const char* stroke)
{
    m_body += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
              Num(h) + "\" fill=\"" + fill + "\"";
    if (stroke)
        m_body += std::string(" stroke=\"") + stroke + "\"";
    m_body += "/>\n";
}

void CSvgWriter::Line(double x1, double y1, double x2, double y2, const char* stroke, double width,
                      bool dash)
{
    m_body += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
              Num(y2) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + Num(width) + "\"" +
              (dash ? " stroke-dasharray=\"3,3\"" : "") + "/>\n";
}

void CSvgWriter::Polyline(const std::vector<Point>& points, const char* stroke, double width)
{
    m_body += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"" +
              Num(width) + "\" points=\"";
    // Pairs are separated by a space, with none before the first: "0,0 10,5.5".
    for (size_t i = 0; i < points.size(); ++i)
        m_body += (i ? " " : "") + Num(points[i].first) + "," + Num(points[i].second);
    m_body += "\"/>\n";
}

void CSvgWriter::Dot(double x, double y, double r, const char* fill, const std::string& tip)
{
    m_body += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"" + Num(r) + "\" fill=\"" +
              fill + "\"";
    // The tip needs a title element inside the circle, so only a dot without one can close itself
    // at once.
    if (tip.empty())
        m_body += "/>\n";
    else
        m_body += "><title>" + Escape(tip) + "</title></circle>\n";
}

void CSvgWriter::Text(double x, double y, const std::string& text, double size, const char* anchor,
                      const char* fill, bool bold, double rotate)
{
    m_body += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-size=\"" + Num(size) +
              "\" text-anchor=\"" + anchor + "\" fill=\"" + fill + "\"";
    if (bold)
        m_body += " font-weight=\"bold\"";
    // The turn is about the text's own anchor point; without x and y it would swing the text
    // around the canvas origin.
    if (rotate != 0)
        m_body += " transform=\"rotate(" + Num(rotate) + " " + Num(x) + " " + Num(y) + ")\"";
    m_body += ">" + Escape(text) + "</text>\n";
}

std::string CSvgWriter::Document() const
{
    // The viewBox has the same size as the picture, so one unit of a coordinate is one pixel.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           std::to_string(m_width) + "\" height=\"" + std::to_string(m_height) +
           "\" viewBox=\"0 0 " + std::to_string(m_width) + " " + std::to_string(m_height) +
           "\" font-family=\"Segoe UI, Helvetica, Arial, sans-serif\">\n" + m_body + "</svg>\n";
}

bool CSvgWriter::Save(const std::wstring& file) const
{
    // A bare file name has no folder part, so nothing is created and the file lands in the current
    // directory.
    const size_t slash = file.find_last_of(L"\\/");
    if (slash != std::wstring::npos && !CUtility::CreateDirectories(file.substr(0, slash).c_str()))
        return false;
    const std::string text = Document();
    // CREATE_ALWAYS replaces an existing file, and the share mode of 0 keeps others from opening
    // it during the write.
    CFileHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h)
        return false;
    DWORD written = 0;
    // A write that succeeds but stores fewer bytes than asked also counts as a failure.
    return WriteFile(h.Get(), text.data(), DWORD(text.size()), &written, nullptr) &&
           written == text.size();
}
