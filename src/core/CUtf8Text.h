// CUtf8Text holds a message as UTF-8 for a logger that writes UTF-8: wide
// text converted, ANSI text converted from the code page, UTF-8 text with its
// ill-formed bytes replaced; text that needs no change is used where it is.
// Built and used on the calling thread; a converted text lives in a block of
// the record heap, freed when the object goes. No lock beyond the heap's.
#pragma once
#include <windows.h>

class CUtf8Text
{
public:
    // Wide text (not null): every character as UTF-8, a lone surrogate as
    // U+FFFD. No kernel call.
    explicit CUtf8Text(const wchar_t* text);
    // Narrow text (not null): taken as UTF-8 when isUtf8 (a well-formed text
    // stays where it is, each ill-formed part becomes U+FFFD), else as the
    // ANSI code page (ASCII stays where it is).
    CUtf8Text(const char* text, bool isUtf8);
    ~CUtf8Text();
    CUtf8Text(const CUtf8Text&) = delete;
    CUtf8Text& operator=(const CUtf8Text&) = delete;

    // The NUL-terminated UTF-8 text; null when the heap had no block for it
    // or the code page could not convert it.
    const char* Text() const { return m_text; }

private:
    void FromAnsi(const char* text, size_t n);

    const char* m_text;
    char* m_own; // the block m_text points into, or null
};
