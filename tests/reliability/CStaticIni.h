// CStaticIni: for the programs that link the logger's libraries. While one
// lives, the loggers the program creates read their Tavro.ini from a folder of
// its own: a copy of Tavro.dll is loaded from there (CLoadedTavro) and stands
// in as the library's module. Used by one test thread; one at a time.
#pragma once
#include "CLoadedTavro.h"
#include "TavroTestSupport.h"
#include <memory>
#include <string>

class CStaticIni
{
public:
    // ini: the file's text. Ready() tells whether the stand-in could be loaded.
    explicit CStaticIni(const std::string& ini);
    // The program is the library's module again.
    ~CStaticIni();
    CStaticIni(const CStaticIni&) = delete;
    CStaticIni& operator=(const CStaticIni&) = delete;

    bool Ready() const { return m_copy && m_copy->Module(); }

private:
    CTestDir m_dir;
    std::unique_ptr<CLoadedTavro> m_copy;
};
