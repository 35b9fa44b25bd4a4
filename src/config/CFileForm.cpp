#include "CFileForm.h"
#include <cwchar>

namespace
{
// The key's word compared without regard to case, blanks around it ignored:
// 1 for second, 0 for first, -1 for anything else; def when the key is missing.
int Choice(const CIniFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* first,
           const wchar_t* second, const wchar_t* alias, int def)
{
    wchar_t text[64];
    file.Text(section, key, L"", text, 64);
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t')
        ++p;
    size_t n = wcslen(p);
    while (n && (p[n - 1] == L' ' || p[n - 1] == L'\t'))
        --n;
    if (!n)
        return def;
    wchar_t word[64];
    wmemcpy(word, p, n);
    word[n] = 0;
    if (!_wcsicmp(word, first))
        return 0;
    if (!_wcsicmp(word, second) || (alias && !_wcsicmp(word, alias)))
        return 1;
    return -1;
}

bool Pick(const CIniFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* first,
          const wchar_t* second, const wchar_t* alias)
{
    const int c = Choice(file, section, key, first, second, alias, 0);
    if (c < 0)
    {
        wchar_t text[64];
        file.Text(section, key, L"", text, 64);
        file.Note(section, key, text, "neither of the two words; the default is used");
    }
    return c == 1;
}
} // namespace

void CFileForm::Read(const CIniFile& file)
{
    m_utf8File = Pick(file, L"Options", L"File Encoding", L"ansi", L"utf-8", L"utf8");
    m_narrowUtf8 = Pick(file, L"Options", L"Narrow Text", L"ansi", L"utf-8", L"utf8");
    m_json = Pick(file, L"Options", L"Line Format", L"text", L"json", nullptr);
    m_bom = file.Switch(L"Options", L"File BOM", false);
}
