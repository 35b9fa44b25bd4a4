/*
 * Writes the server's own messages as rendered log lines. Write formats the message, escapes its
 * control characters, has m_format build and render a record and passes the line to m_file; a step
 * that fails drops the message silently, as there is nowhere else to tell it. Open must have
 * succeeded first.
 */
#include "CHostLog.h"
#include "CGuardedText.h"
#include "CLocalClock.h"
#include "CUtility.h"
#include <cstdarg>
#include <cstdio>

const char CHostLog::kFileName[] = "TavroHost.log";

CHostLog::CHostLog() {}

CHostLog::~CHostLog()
{
    Close();
}

bool CHostLog::Open(const wchar_t* directory, const HostFileLimits& limits, uint32_t columns,
                    int32_t maxBufLines, DWORD* error)
{
    // An earlier log is closed even if the new one then fails to open; m_file is set only after
    // success, so until then Write does nothing.
    Close();
    *error = ERROR_PATH_NOT_FOUND;
    if (!CUtility::CreateDirectories(directory))
    {
        *error = GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
        return false;
    }
    wchar_t path[MAX_PATH];
    const int n = swprintf(path, MAX_PATH, L"%ls\\%hs", directory, kFileName);
    if (n < 0 || n >= MAX_PATH)
    {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::unique_ptr<CHostLogFile> file(new CHostLogFile(path, limits));
    if (!file->Open(error))
        return false;
    m_file = std::move(file);
    m_format.Prepare("TAVROHOST", columns, 0, maxBufLines);
    return true;
}

void CHostLog::Write(unsigned level, const char* format, ...)
{
    if (!m_file)
        return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // A name with a line break in it can't begin a line of its own.
    char shown[sizeof text * 4];
    // 2047 characters of four bytes each make 8188, and with the NUL they fit the 8192 of shown:
    // escaping cuts nothing.
    CGuardedText::EscapeControls(text, shown, sizeof shown);
    SYSTEMTIME now;
    CLocalClock::Now(&now);
    LogRecord* record = m_format.BuildTextRecord(shown, level, &now, 0, nullptr);
    if (!record)
        return;
    if (FormatBuffer* line = m_format.RenderRecord(record, 0.0, nullptr))
    {
        m_file->Write(line->text, DWORD(line->length), GetTickCount64());
        // Line and record are each given back through their own release function, the record only
        // after the line rendered from it.
        line->release(line);
    }
    record->release(record);
}

void CHostLog::Tick(ULONGLONG nowMs)
{
    if (m_file)
        m_file->Tick(nowMs);
}

void CHostLog::Close()
{
    if (m_file)
        m_file->Close();
    m_file.reset();
}
