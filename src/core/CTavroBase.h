// CTavroBase: the settings of one logger (defaults, Tavro.ini, properties, the
// open parameters) and its log file. Properties may be read and written from
// any host thread: settings are plain words, the ones read on other threads
// while the logger runs are atomic. m_levelLock makes each change of the level
// in force (property 2, Open, the override of Tavro.ini) one step with the
// back-trace ring's; m_addressLock makes the server address one value.
#pragma once
#include "Tavro.h"
#include "CCommonSettings.h"
#include "CFileForm.h"
#include "CLevelSwitch.h"
#include "CLogFile.h"
#include "CSimpleLock.h"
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
    // Reads the settings of the Tavro.ini at ini (the one beside the library,
    // once, at construction); a missing file or key gives the default.
    void LoadConfiguration(const wchar_t* ini);
    // Makes level the level in force and fits the ring to it; level lock held.
    void ApplyLevel(unsigned level);
    // Copies the server address (NUL-terminated) under its lock.
    void CopyServerAddress(char (&out)[16]) const;
    // The file cache as Open uses it: the size setting held to 1 GiB.
    DWORD CacheBytes() const { return CCommonSettings::ClampCacheMiB(m_cacheSizeMiB) << 20; }

    TavroOpenParams m_params;
    CLogFile m_logFile;
    std::atomic<uint32_t> m_options;
    uint32_t m_cacheSizeMiB;
    wchar_t m_resolvedPath[MAX_PATH];
    std::atomic<uint32_t> m_level;
    std::atomic<uint32_t> m_ringSize;
    char m_serverAddress[16]; // under m_addressLock
    mutable CSimpleLock m_addressLock;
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
    uint32_t m_maxFiles;        // old log files kept beside the one written; 0: all
    uint32_t m_dailyRollOver;   // nonzero: a date-named log gets a new file each day
    uint32_t m_debuggerOutput;  // nonzero: rendered lines also go to an attached debugger
    CFileForm m_fileForm;       // encoding, line format and byte-order mark of the file
    CSimpleLock m_levelLock;
    CLevelSwitch m_levelSwitch; // the own level and the override; under m_levelLock
};
