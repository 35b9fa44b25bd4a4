// CLogNameSet tells which names in a log's folder are that log's own files:
// stem.ext and the roll-over names stem_K.ext, or, for a log whose names carry
// the date (a file each day, or a date-named log), stem_YYYY_MM_DD.ext and
// stem_YYYY_MM_DD_K.ext, or for one named with the time of each run
// stem_YYYY_MM_DD_hh_mm_ss_mmm[_K].ext. A value without a lock, used on the
// thread of its owner.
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

    // What every name of the set carries between the stem and the roll-over number.
    enum Stamp
    {
        kStampNone = 0,
        kStampDate = 1,     // _YYYY_MM_DD
        kStampDateTime = 2, // _YYYY_MM_DD_hh_mm_ss_mmm
    };
    // Characters of a stamp.
    static size_t StampLength(Stamp stamp)
    {
        return stamp == kStampDate ? 11 : stamp == kStampDateTime ? 24 : 0;
    }

    CLogNameSet();

    // The set of stem (stemLength characters) and extension (".log", or empty
    // for names without one); dated: every name carries a date after the
    // stem. False, leaving the set empty, when they don't fit in MAX_PATH.
    [[nodiscard]] bool Set(const wchar_t* stem, size_t stemLength, const wchar_t* extension,
                           bool dated)
    {
        return Set(stem, stemLength, extension, dated ? kStampDate : kStampNone);
    }
    // The same with the stamp every name carries behind the stem.
    [[nodiscard]] bool Set(const wchar_t* stem, size_t stemLength, const wchar_t* extension,
                           Stamp stamp);
    // The set of a log whose file is fileName: its extension is the last dot's
    // part; with a stamp, when the name ends in a valid one before the
    // extension, the stem is what comes before it, else the stem is the whole
    // name before the extension and no stamp is used. False as Set.
    [[nodiscard]] bool SetForFile(const wchar_t* fileName, Stamp stamp);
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
    // has no leading zero and fits an int, the date is a real calendar date,
    // the time of day a real one (hours below 24, minutes and seconds below 60).
    // *member gets what the name says.
    [[nodiscard]] bool Match(const wchar_t* name, Member* member) const;

private:
    wchar_t m_stem[MAX_PATH];
    wchar_t m_extension[MAX_PATH];
    size_t m_stemLength;
    size_t m_extensionLength;
    Stamp m_stamp;
    bool m_set;
};
