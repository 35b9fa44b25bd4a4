// CGuardedText: text made safe for a line of the server's files. Control
// characters (of names, of a record's module column) are shown as \xNN, and
// in a client's file the mark of the server's own notes, "TavroHost: ", can
// stand in no record: a record's "TavroHost:" is written "TavroHost\x3a".
// Server thread only; an object owns at most one block, until the next Guard.
#pragma once
#include <cstddef>

class CGuardedText
{
public:
    // The text every note of the server in a client's file begins with.
    static const char kNoteMark[];

    // Copies text (NUL-terminated) into out (outSize bytes, NUL included; at
    // least 1), each byte below 0x20 and 0x7F as \xNN (lower-case hex), cut
    // before an escape that doesn't fit. The length written.
    static size_t EscapeControls(const char* text, char* out, size_t outSize);

    CGuardedText();
    ~CGuardedText();
    CGuardedText(const CGuardedText&) = delete;
    CGuardedText& operator=(const CGuardedText&) = delete;

    // text of length bytes, a rendered line (or record) whose first
    // escapedLength bytes get their control characters shown as \xNN; with
    // record, every "TavroHost:" of it is written "TavroHost\x3a". Text()
    // is text itself when nothing changes, else a copy of the changes; false,
    // with Length() 0, when a copy was needed and no memory could be had.
    [[nodiscard]] bool Guard(const char* text, size_t length, size_t escapedLength, bool record);
    // Gives the copy's block back; Text() is null.
    void Reset();
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    char* m_block;
    const char* m_text;
    size_t m_length;
};
