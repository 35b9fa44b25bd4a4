#include "CTavroBase.h"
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
const uint32_t kLargestMaxQueueMiB = 1024; // half the address space of a 32-bit process

// An integer key, clamped to [lowest, highest]: GetPrivateProfileInt reads a
// negative number as a huge unsigned one, which takes the highest.
uint32_t ReadClamped(const wchar_t* section, const wchar_t* key, uint32_t def, uint32_t lowest,
                     uint32_t highest, const wchar_t* ini)
{
    const UINT value = GetPrivateProfileIntW(section, key, def, ini);
    const int asSigned = static_cast<int>(value);
    if (asSigned < 0)
        return lowest;
    if (value < lowest)
        return lowest;
    return value > highest ? highest : value;
}

void CopyAddress(char (&dst)[16], const char* src)
{
    size_t n = 0;
    while (n < 15 && src[n])
        ++n;
    memcpy(dst, src, n);
    memset(dst + n, 0, sizeof dst - n);
}
} // namespace

CTavroBase::CTavroBase()
    : m_options(kDefaultOptions), m_cacheSizeMiB(4), m_level(1), m_ringSize(20),
      m_serverPort(36888), m_maxBufLines(1024), m_preciseTime(0), m_connectTimeoutMs(3000),
      m_flushIntervalMs(kDefaultFlushIntervalMs), m_flushLevel(kDefaultFlushLevel), m_crashFlush(1),
      m_maxQueueMiB(kDefaultMaxQueueMiB), m_maxFiles(0), m_dailyRollOver(0), m_levelSwitch(1)
{
    CopyAddress(m_serverAddress, "127.0.0.1");
    memset(&m_params, 0, sizeof m_params);
    m_params.size = TAVRO_OPEN_PARAMS_SIZE;
    m_params.level = 1;
    m_params.backTrace = 1;
    m_params.fileOutput = 1;
    m_params.fileFlags = 0x5001;
    m_params.sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    m_resolvedPath[0] = 0;
    LoadConfiguration(CProcessState::ConfigFile());
}

CTavroBase::~CTavroBase() {}

void CTavroBase::Release()
{
    // A logger that is still open is closed first, delivering what is queued:
    // no worker thread outlives its object.
    if (!Close(0))
        return; // refused: called on the logger's own worker thread
    delete this;
}

void CTavroBase::LoadConfiguration(const wchar_t* ini)
{
    if (!ini || !*ini)
        return; // no usable path: the defaults stand

    auto bit = [&](const wchar_t* section, const wchar_t* key, int def, uint32_t mask)
    {
        uint32_t o = m_options.load();
        if (GetPrivateProfileIntW(section, key, def, ini))
            o |= mask;
        else
            o &= ~mask;
        m_options.store(o);
    };
    bit(L"Server", L"Connect", 0, TAVRO_OPT_SERVER_LINK);
    wchar_t ip[100];
    GetPrivateProfileStringW(L"Server", L"IP", L"127.0.0.1", ip, 100, ini);
    char narrow[100];
    if (!WideCharToMultiByte(CP_ACP, 0, ip, -1, narrow, sizeof narrow, nullptr, nullptr))
        strcpy(narrow, "127.0.0.1");
    CopyAddress(m_serverAddress, narrow);
    m_serverPort = static_cast<int32_t>(GetPrivateProfileIntW(L"Server", L"Port", 36888, ini));
    m_connectTimeoutMs = GetPrivateProfileIntW(L"Server", L"Connect Timeout", 3000, ini);

    bit(L"Options", L"Local Module Name", 0, TAVRO_OPT_MODULE_COLUMN);
    bit(L"Options", L"Local Thread ID", 0, TAVRO_OPT_THREAD_COLUMN);
    bit(L"Options", L"Local Log Level", 0, TAVRO_OPT_LEVEL_COLUMN);
    bit(L"Options", L"Local Log Time", 1, TAVRO_OPT_TIME_COLUMN);
    m_cacheSizeMiB = GetPrivateProfileIntW(L"Options", L"Local File Cache Size", 4, ini);
    m_maxBufLines =
        static_cast<int32_t>(GetPrivateProfileIntW(L"Options", L"MaxBufLines", 1024, ini));
    m_preciseTime = static_cast<int32_t>(GetPrivateProfileIntW(L"Options", L"PreciseTime", 0, ini));
    m_flushIntervalMs = ReadClamped(L"Options", L"Flush Interval", kDefaultFlushIntervalMs, 0,
                                    kLongestFlushIntervalMs, ini);
    m_flushLevel =
        ReadClamped(L"Options", L"Flush Level", kDefaultFlushLevel, 0, kHighestFlushLevel, ini);
    m_crashFlush = ReadClamped(L"Options", L"Crash Flush", 1, 0, 1, ini);
    m_maxQueueMiB = ReadClamped(L"Options", L"Max Queue Size", kDefaultMaxQueueMiB, 0,
                                kLargestMaxQueueMiB, ini);
    m_maxFiles = ReadClamped(L"Options", L"Max Files", 0, 0, CLogRetention::kLargestMaxFiles, ini);
    m_dailyRollOver = ReadClamped(L"Options", L"Daily Roll-Over", 0, 0, 1, ini);
}

void CTavroBase::ApplyLevel(unsigned level)
{
    m_level.store(level);
    UpdateTraceList(level);
}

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
        case TAVRO_PROP_RING_SIZE:
            m_ringSize.store(static_cast<uint32_t>(value));
            return 1;
        case TAVRO_PROP_CACHE_SIZE:
            m_cacheSizeMiB = static_cast<uint32_t>(value);
            return 1;
        case TAVRO_PROP_SERVER_IP:
            if (!value)
                return 0;
            CopyAddress(m_serverAddress, reinterpret_cast<const char*>(value));
            return 1;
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
            size_t n = strlen(m_serverAddress);
            if (n > size_t(size) - 1)
                n = size_t(size) - 1;
            memcpy(dst, m_serverAddress, n);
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
