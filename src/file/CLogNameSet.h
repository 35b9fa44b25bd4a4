// CLogNameSet tells which names in a log's folder are that log's own files:
// stem.ext and the roll-over names stem_K.ext, or, for a log with a file each
// day, stem_YYYY_MM_DD.ext and stem_YYYY_MM_DD_K.ext. A value without a lock,
// used on the thread of its owner.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

class CLogNameSet
{
public:
    // What a name of the set says about its file.
    struct Member
    {
        uint32_t date;   // YYYYMMDD of a dated name, 0 for an undated one
        uint32_t number; // K of a roll-over name, 0 for the day's (or the log's) first file
    };

    CLogNameSet();

    // The set of stem (stemLength characters) and extension (".log", or empty
    // for names without one); dated: every name carries a date after the
    // stem. False, leaving the set empty, when they don't fit in MAX_PATH.
    [[nodiscard]] bool Set(const wchar_t* stem, size_t stemLength, const wchar_t* extension,
                           bool dated);
    void Clear()
    {
        m_stemLength = 0;
        m_extensionLength = 0;
        m_set = false;
    }
    bool IsSet() const { return m_set; }

    // True when name (a file name without folder) is one of the set, spelled
    // exactly as the log names its files (letters in any case, as Windows
    // compares file names): K and the date fields are decimal digits only, K
    // has no leading zero and fits an int, the date is a real calendar date.
    // *member gets what the name says.
    [[nodiscard]] bool Match(const wchar_t* name, Member* member) const;

private:
    wchar_t m_stem[MAX_PATH];
    wchar_t m_extension[MAX_PATH];
    size_t m_stemLength;
    size_t m_extensionLength;
    bool m_dated;
    bool m_set;
};
