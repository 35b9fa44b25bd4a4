// CIniFile: reads one Tavro.ini. Numbers are read whole into 64 bits and
// clamped to the range the caller documents, so no value can wrap; switches
// are numbers that mean on when nonzero. With a note list, every value that
// could not be used as written leaves one line there saying what is used
// instead. One thread at a time per object; the file is read at each call.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

class CIniFile
{
public:
    // path null or empty: every key is missing. notes (may be null) collects
    // the lines about values that were not used as written.
    explicit CIniFile(const wchar_t* path, std::vector<std::string>* notes = nullptr);

    // The key's number clamped to [low, high]; def when the key is missing
    // or empty. As GetPrivateProfileInt reads it, a number ends at its first
    // character that is no digit, and text without a leading number reads as
    // 0 (then clamped); digits beyond the 64-bit range saturate.
    [[nodiscard]] int64_t Number(const wchar_t* section, const wchar_t* key, int64_t def,
                                 int64_t low, int64_t high) const;
    // The same, but a number outside [low, high] gives outside instead of the
    // nearer bound (a port above 65535 is no port, not port 65535).
    [[nodiscard]] int64_t Number(const wchar_t* section, const wchar_t* key, int64_t def,
                                 int64_t low, int64_t high, int64_t outside) const;
    // The same as the first, except that text with no number at all (a typo
    // such as "abc") gives def instead of 0, with a note saying so: for
    // settings that 0 would turn off.
    [[nodiscard]] int64_t NumberOrDefault(const wchar_t* section, const wchar_t* key, int64_t def,
                                          int64_t low, int64_t high) const;
    // On when the key's number is nonzero; def when it is missing.
    [[nodiscard]] bool Switch(const wchar_t* section, const wchar_t* key, bool def) const;
    // The key's text (def when missing) in out, cut to size - 1 characters.
    void Text(const wchar_t* section, const wchar_t* key, const wchar_t* def, wchar_t* out,
              DWORD size) const;

    // True when the file exists.
    [[nodiscard]] bool Exists() const;
    const wchar_t* Path() const { return m_path.c_str(); }

    // Reads text as Number does: true with *value when it starts with a
    // number (after blanks and a sign); *whole tells whether nothing but
    // blanks follows it. False (and *value 0) when there is no number.
    static bool ParseNumber(const wchar_t* text, int64_t* value, bool* whole);
    // Adds a note (when there is a list): "<file> [section] key=text: why".
    void Note(const wchar_t* section, const wchar_t* key, const wchar_t* text,
              const std::string& why) const;

private:
    // The key's raw text; false when the key is missing or empty.
    bool Raw(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size) const;

    std::wstring m_path;
    std::vector<std::string>* m_notes;
};
