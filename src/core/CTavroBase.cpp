/*
 * Keeps one logger's settings and answers property calls on them. The constructor lays down
 * defaults and lets LoadConfiguration replace them from the ini file; SetProperty then changes
 * single values, and the derived class reads the result when it opens. Level changes pass through
 * ApplyLevel under m_levelLock, so the level and the back-trace ring move together, while the
 * server address is copied in and out under m_addressLock.
 */
#include "CTavroBase.h"
#include "CCommonSettings.h"
#include "CLocks.h"
#include "CProcessState.h"
#include <cstring>
#include <cwchar>

namespace
{
const uint32_t kDefaultOptions = TAVRO_OPT_FILE_ACTIVE;
const uint32_t kDefaultFlushIntervalMs = 200;
const uint32_t kLongestFlushIntervalMs = 60000;
const uint32_t kDefaultFlushLevel = 1;
const uint32_t kHighestFlushLevel = 5;
const uint32_t kDefaultMaxQueueMiB = 64;
// Open shifts this value left by 20 in 32 bits: 1024 gives 1073741824, while 4096 would wrap to 0,
// which means no bound.
const uint32_t kLargestMaxQueueMiB = 1024; // half the address space of a 32-bit process
} // namespace

// LoadConfiguration comes last because it overwrites the defaults set before it. The derived part
// does not exist yet at that point, so nothing called from here may reach a pure virtual such as
// UpdateTraceList.
CTavroBase::CTavroBase()
    : m_options(kDefaultOptions), m_cacheSizeMiB(CCommonSettings::kDefaultCacheMiB), m_level(1),
      m_ringSize(20), m_serverPort(CCommonSettings::kDefaultPort),
      m_maxBufLines(CCommonSettings::kDefaultMaxBufLines), m_preciseTime(0),
      m_connectTimeoutMs(CCommonSettings::kDefaultConnectTimeoutMs),
      m_flushIntervalMs(kDefaultFlushIntervalMs), m_flushLevel(kDefaultFlushLevel), m_crashFlush(1),
      m_maxQueueMiB(kDefaultMaxQueueMiB), m_maxFiles(0), m_dailyRollOver(0), m_debuggerOutput(0),
      m_levelSwitch(1)
{
    CCommonSettings::CopyAddress(m_serverAddress, CCommonSettings::kDefaultAddress);
    memset(&m_params, 0, sizeof m_params);
    m_params.size = TAVRO_OPEN_PARAMS_SIZE;
    m_params.level = 1;
    // Counts even before Open copies the caller's parameters over these: ApplyLevel(1) on a logger
    // not yet opened makes a ring because of it.
    m_params.backTrace = 1;
    m_params.fileOutput = 1;
    m_params.fileFlags = TAVRO_FILE_DEFAULTS;
    m_params.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    m_resolvedPath[0] = 0;
    LoadConfiguration(CProcessState::ConfigFile());
}

// The derived part is already gone here, so closing has to happen earlier, in Release or in the
// derived destructor.
CTavroBase::~CTavroBase() {}

// Callers work on their own copy, so the lock is not held while they measure the address or
// connect with it.
void CTavroBase::CopyServerAddress(char (&out)[16]) const
{
    CLocks hold(m_addressLock);
    memcpy(out, m_serverAddress, sizeof out);
    out[sizeof out - 1] = 0;
}

void CTavroBase::Release()
{
    // A logger that is still open is closed first, delivering what is queued:
    // no worker thread outlives its object.
    if (!Close(0))
        return; // refused: called on the logger's own worker thread
    // The object must come from new, and no member may be touched after this.
    delete this;
}

void CTavroBase::LoadConfiguration(const wchar_t* ini)
{
    // Without a file (or a path) every key is missing: the defaults stand.
    const CIniFile file(ini);
    CCommonSettings settings;
    settings.Read(file);
    const uint32_t keys = CCommonSettings::kColumnBits | TAVRO_OPT_SERVER_LINK;
    // Only the bits in keys are replaced: a column that the ini turns off is cleared, and options
    // outside the mask survive. Load and store are two steps, so a change made by another thread
    // between them would be lost.
    m_options.store((m_options.load() & ~keys) | settings.m_columns |
                    (settings.m_connect ? TAVRO_OPT_SERVER_LINK : 0));
    {
        CLocks hold(m_addressLock);
        memcpy(m_serverAddress, settings.m_address, sizeof m_serverAddress);
    }
    m_serverPort = static_cast<int32_t>(settings.m_port);
    m_connectTimeoutMs = settings.m_connectTimeoutMs;
    m_cacheSizeMiB = settings.m_cacheMiB;
    m_maxBufLines = settings.m_maxBufLines;
    m_preciseTime = settings.m_preciseTime;

    // The library's own [Options] keys, each held to its range (README).
    m_flushIntervalMs = uint32_t(file.Number(L"Options", L"Flush Interval", kDefaultFlushIntervalMs,
                                             0, kLongestFlushIntervalMs));
    m_flushLevel = uint32_t(
        file.Number(L"Options", L"Flush Level", kDefaultFlushLevel, 0, kHighestFlushLevel));
    m_crashFlush = uint32_t(file.Number(L"Options", L"Crash Flush", 1, 0, 1));
    m_maxQueueMiB = uint32_t(
        file.Number(L"Options", L"Max Queue Size", kDefaultMaxQueueMiB, 0, kLargestMaxQueueMiB));
    m_maxFiles =
        uint32_t(file.Number(L"Options", L"Max Files", 0, 0, CLogRetention::kLargestMaxFiles));
    m_dailyRollOver = uint32_t(file.Number(L"Options", L"Daily Roll-Over", 0, 0, 1));
    m_debuggerOutput = uint32_t(file.Number(L"Options", L"Debugger Output", 0, 0, 1));
    m_fileForm.Read(file);
}

// Storing the level first matters when it rises from 1 to 3: a level 2 message arriving in between
// is queued, whereas with the ring dropped first it would find neither a sink nor a ring.
void CTavroBase::ApplyLevel(unsigned level)
{
    m_level.store(level);
    UpdateTraceList(level);
}

// The size argument is ignored, and numbers are stored without the range checks that the ini keys
// get.
int CTavroBase::SetProperty(unsigned id, int, UINT_PTR value)
{
    switch (id)
    {
        case TAVRO_PROP_OPTIONS:
            m_options.store(static_cast<uint32_t>(value));
            return 1;
        case TAVRO_PROP_LEVEL:
        {
            // While Tavro.ini overrides the level, this is the level the
            // logger returns to.
            CLocks hold(m_levelLock);
            ApplyLevel(m_levelSwitch.SetOwn(static_cast<uint32_t>(value)));
            return 1;
        }
        // Used when a ring is next created; one that exists keeps its size.
        case TAVRO_PROP_RING_SIZE:
            m_ringSize.store(static_cast<uint32_t>(value));
            return 1;
        case TAVRO_PROP_CACHE_SIZE:
            m_cacheSizeMiB = static_cast<uint32_t>(value); // held to 1 GiB where Open uses it
            return 1;
        case TAVRO_PROP_SERVER_IP:
            if (!value)
                return 0;
        {
            CLocks hold(m_addressLock);
            CCommonSettings::CopyAddress(m_serverAddress, reinterpret_cast<const char*>(value));
            return 1;
        }
        // Like the address, the port is read when Open connects, so a change leaves a running link
        // as it is.
        case TAVRO_PROP_SERVER_PORT:
            m_serverPort = static_cast<int32_t>(value);
            return 1;
        case TAVRO_PROP_MAX_BUF_LINES:
            m_maxBufLines = static_cast<int32_t>(value);
            return 1;
        case TAVRO_PROP_PRECISE_TIME:
            m_preciseTime = static_cast<int32_t>(value);
            return 1;
        default:
            return 0; // unknown, or not settable (5 and 6)
    }
}

// Only the path and the address heed size; for the other properties destination must have room for
// 32 bits.
int CTavroBase::GetProperty(unsigned id, int size, void* destination)
{
    if (!destination)
        return 0;
    uint32_t* word = static_cast<uint32_t*>(destination);
    switch (id)
    {
        case TAVRO_PROP_OPTIONS:
            *word = m_options.load();
            return 1;
        case TAVRO_PROP_LEVEL:
        {
            // Reports the logger's own level, which differs from m_level while an override is in
            // force.
            CLocks hold(m_levelLock);
            *word = m_levelSwitch.Own();
            return 1;
        }
        case TAVRO_PROP_RING_SIZE:
            *word = m_ringSize.load();
            return 1;
        case TAVRO_PROP_CACHE_SIZE:
            *word = m_cacheSizeMiB;
            return 1;
        case TAVRO_PROP_IS_OPEN:
            *word = static_cast<uint32_t>(IsOpen());
            return 1;
        case TAVRO_PROP_LOG_PATH:
            // Refused when the destination cannot hold the path and its NUL.
            if (size <= 0)
                return 0;
            return m_logFile.CopyPath(static_cast<wchar_t*>(destination), size_t(size)) ? 1 : 0;
        case TAVRO_PROP_SERVER_IP:
        {
            if (size < 1)
                return 0;
            char* dst = static_cast<char*>(destination);
            char address[16];
            CopyServerAddress(address);
            size_t n = strlen(address);
            if (n > size_t(size) - 1)
                n = size_t(size) - 1;
            memcpy(dst, address, n);
            dst[n] = 0;
            return 1;
        }
        case TAVRO_PROP_SERVER_PORT:
            *word = static_cast<uint32_t>(m_serverPort);
            return 1;
        case TAVRO_PROP_MAX_BUF_LINES:
            *word = static_cast<uint32_t>(m_maxBufLines);
            return 1;
        case TAVRO_PROP_PRECISE_TIME:
            *word = static_cast<uint32_t>(m_preciseTime);
            return 1;
        default:
            return 0;
    }
}
