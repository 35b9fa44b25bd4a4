// CTavroBase: the settings of one logger (defaults, Tavro.ini, properties, the
// open parameters) and its log file. Properties may be read and written from
// any host thread: settings are plain words, the ones read on other threads
// while the logger runs are atomic.
#pragma once
#include "Tavro.h"
#include "CLogFile.h"
#include "CUtility.h"
#include <atomic>
#include <cstdint>

class CTavroBase : public ITavro, public CUtility
{
public:
    CTavroBase();
    ~CTavroBase() override;

    void Release() override;
    int SetProperty(unsigned id, int size, UINT_PTR value) override;
    int GetProperty(unsigned id, int size, void* destination) override;

    // 1 while the worker runs.
    virtual int IsOpen() = 0;
    // Creates or destroys the back-trace ring for a new level.
    virtual void UpdateTraceList(unsigned level) = 0;

protected:
    // Reads Tavro.ini beside the library, once, at construction.
    void LoadConfiguration();

    TavroOpenParams m_params;
    CLogFile m_logFile;
    std::atomic<uint32_t> m_options;
    uint32_t m_cacheSizeMiB;
    wchar_t m_resolvedPath[MAX_PATH];
    std::atomic<uint32_t> m_level;
    std::atomic<uint32_t> m_ringSize;
    char m_serverAddress[16];
    int32_t m_serverPort;
    int32_t m_maxBufLines;
    int32_t m_preciseTime;
    uint32_t m_connectTimeoutMs; // how long Open retries a refused link connection
    // Read once from Tavro.ini, each clamped to its range (README); used from
    // the next Open on.
    uint32_t m_flushIntervalMs; // the longest a cached line waits for the disk
    uint32_t m_flushLevel;      // records at or below it are written out at once
    uint32_t m_crashFlush;      // nonzero: write out at a crash and at abort()
    uint32_t m_maxQueueMiB;     // bound on queued record bytes; 0: none
};
