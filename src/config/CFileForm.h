// CFileForm: how a logger writes its text, from Tavro.ini's [Options]: the
// file's encoding, what narrow text is taken to be, the line format and the
// byte-order mark. A value read on the host thread that loads the settings
// and copied at Open; no lock.
#pragma once
#include "CIniFile.h"

class CFileForm
{
public:
    // The defaults: the ANSI code page, narrow text in it, the columns, no mark.
    CFileForm() : m_utf8File(false), m_narrowUtf8(false), m_json(false), m_bom(false) {}

    // Reads "File Encoding" (ansi | utf-8), "Narrow Text" (ansi | utf-8),
    // "Line Format" (text | json) and "File BOM" (0 | 1); a missing key or a
    // word that is none of these keeps the default (and leaves a note).
    void Read(const CIniFile& file);

    // Text records carry UTF-8: a UTF-8 file, or JSON lines (always UTF-8).
    [[nodiscard]] bool Utf8() const { return m_utf8File || m_json; }
    // Narrow text is UTF-8 already (checked and repaired, not converted);
    // only while Utf8() holds: an ANSI file takes narrow text as it stands.
    [[nodiscard]] bool NarrowIsUtf8() const { return Utf8() && m_narrowUtf8; }
    [[nodiscard]] bool JsonLines() const { return m_json; }
    // A new file starts with EF BB BF: text lines in UTF-8 with File BOM=1.
    // JSON lines never get one: their readers take each line as a JSON text,
    // which has no byte-order mark.
    [[nodiscard]] bool ByteOrderMark() const { return m_bom && m_utf8File && !m_json; }

private:
    bool m_utf8File;
    bool m_narrowUtf8;
    bool m_json;
    bool m_bom;
};
