/*
 * Drives one Tavro logger through its exported functions and, in FormatInterface, through the
 * object's own method. A non-null m_logger means an opened logger, so the logging calls need a
 * successful Open first, and Close can be repeated.
 */
#include "CTavroTarget.h"
#include "BenchText.h"
#include <cstring>
#include <cwchar>

CTavroTarget::CTavroTarget() : m_logger(nullptr) {}

CTavroTarget::~CTavroTarget()
{
    Close();
}

bool CTavroTarget::Open(const TargetSetup& setup)
{
    Close();
    m_logger = Tavro_CreateObject();
    if (!m_logger)
        return false;
    // Columns and callback are set before Tavro_Open, so they are in place for the first record.
    Tavro_SetProperty(m_logger, TAVRO_PROP_OPTIONS, sizeof(UINT_PTR),
                      TAVRO_OPT_TIME_COLUMN | TAVRO_OPT_MODULE_COLUMN | TAVRO_OPT_THREAD_COLUMN |
                          TAVRO_OPT_LEVEL_COLUMN);
    if (setup.callback.callback)
        Tavro_SetCallBack(m_logger, &setup.callback);
    TavroOpenParams p;
    // Fields not set below stay 0, and a path cut off by wcsncpy still ends in a null.
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    strcpy(p.module, "BENCH");
    p.level = setup.level;
    p.backTrace = setup.ring ? 1 : 0;
    p.fileOutput = setup.file.empty() ? 0 : 1;
    wcsncpy(p.logPath, setup.file.c_str(), MAX_PATH - 1);
    p.fileFlags = 0; // a new file
    p.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    if (!Tavro_Open(m_logger, &p))
    {
        // Freed and cleared here, so that a later Close doesn't touch a logger that never opened.
        Tavro_FreeObject(m_logger);
        m_logger = nullptr;
        return false;
    }
    return true;
}

bool CTavroTarget::Text(unsigned)
{
    return Tavro_LogRawStrA(m_logger, BenchText::kLevel, BenchText::kText) != 0;
}

bool CTavroTarget::Format(unsigned i)
{
    // The remainders cap the digits: 12345678 logs 2345678 and 45678.
    return Tavro_LogFmtStrA(m_logger, BenchText::kLevel, BenchText::kPrintfFormat, i % 10000000u,
                            i % 100000u) != 0;
}

bool CTavroTarget::FormatInterface(unsigned i)
{
    return m_logger->LogFmtStrA(BenchText::kLevel, BenchText::kPrintfFormat, i % 10000000u,
                                i % 100000u) != 0;
}

bool CTavroTarget::Buffer(unsigned)
{
    return Tavro_LogBufData(m_logger, BenchText::kLevel, BenchText::Buffer(),
                            unsigned(BenchText::kBufferBytes), TAVRO_DIR_OUT, nullptr) != 0;
}

void CTavroTarget::CloseDiscarding()
{
    // The 1 drops waiting records; Close then frees the object.
    if (m_logger)
        Tavro_Close(m_logger, 1);
    Close();
}

void CTavroTarget::Close()
{
    if (!m_logger)
        return;
    Tavro_Close(m_logger, 0);
    Tavro_FreeObject(m_logger);
    m_logger = nullptr;
}
