/*
 * TavroLogger.hpp - a header-only C++17 wrapper over the C functions of
 * Tavro.dll, for hosts built by any compiler (MSVC and clang-cl included: it
 * uses only the exported C functions, never ITavro's table). It needs no
 * standard library header, throws nothing and adds no cost to a call.
 *
 *   tavro::Logger log;                      // creates a logger, closed
 *   if (!log.Open(tavro::OpenParams("APP", TAVRO_LEVEL_INFORMATION, L"app.log")))
 *       return 1;
 *   log.Log(TAVRO_LEVEL_INFORMATION, "started");
 *   TAVRO_LOGF(log, TAVRO_LEVEL_WARNING, "retry %d of %d", 2, 5);
 *   TAVRO_LOG_ERROR(log, "open failed: %lu", GetLastError());
 *   // "C:\src\app.cpp(42): open failed: 5"
 *   log.Log("NET", TAVRO_LEVEL_INFORMATION, "connected"); // this message's module
 *   log.Flush(1000);                        // waits until the file has it
 *   // the destructor closes the logger, delivering what is queued, and frees it
 *
 * Formatted messages go through macros, because a printf format can be
 * checked at compile time only on a call of a function that carries the
 * format attribute (Tavro_LogFmtStrA does; a variadic template can't forward
 * to it, and a variadic member could not hand its arguments on). The macros
 * are checked as told in Tavro.h: by GCC and clang (-Wformat), by MSVC's
 * code analysis (/analyze); the wide ones by MSVC's analysis only.
 *
 * Threads: one Logger may be used for logging from any number of threads at
 * once; Open, Close, SetCallback, moving and destroying it from one thread at
 * a time. Destroying it or calling Close from its own callback is not allowed
 * (Tavro refuses the close there, and the logger would then stay open).
 */
#ifndef TAVRO_LOGGER_HPP
#define TAVRO_LOGGER_HPP

#include "Tavro.h"

namespace tavro
{

/* An open-parameter block with the usual defaults: the module name (at most
 * 11 characters are kept), the level, a log file when logPath is not null (a
 * bare file name goes into the Log folder beside the program, at most 259
 * characters are kept), a new file at each Open, no date in its name, no size
 * limit, and the back-trace ring at level 1. Change the fields after, as in
 * any TavroOpenParams (fileFlags, sizeLimitMiB in MiB). */
struct OpenParams : TavroOpenParams
{
    OpenParams(const char* moduleName, unsigned openLevel, const wchar_t* path = nullptr) noexcept
    {
        unsigned char* raw = reinterpret_cast<unsigned char*>(static_cast<TavroOpenParams*>(this));
        for (unsigned i = 0; i < sizeof(TavroOpenParams); ++i)
            raw[i] = 0;
        size = TAVRO_OPEN_PARAMS_SIZE;
        for (unsigned i = 0; moduleName && moduleName[i] && i + 1 < sizeof module; ++i)
            module[i] = moduleName[i];
        level = openLevel;
        backTrace = 1;
        fileOutput = path ? 1 : 0;
        for (unsigned i = 0; path && path[i] && i + 1 < sizeof logPath / sizeof logPath[0]; ++i)
            logPath[i] = path[i];
        fileFlags = 0;
        sizeLimitMiB = TAVRO_NO_SIZE_LIMIT;
    }
};

/* Owns one Tavro logger: creates it, and closes (delivering what is queued)
 * and frees it in its destructor. Move-only. A Logger without a logger (no
 * memory at creation, moved from, or detached) is empty: its calls return
 * false and do nothing. */
class Logger
{
public:
    /* Creates a closed logger with the settings of Tavro.ini; empty when
     * there is no memory. */
    Logger() noexcept : m_obj(Tavro_CreateObject()) {}
    /* Takes over a logger made by Tavro_CreateObject (null: empty). */
    explicit Logger(ITavro* owned) noexcept : m_obj(owned) {}
    ~Logger() { Reset(); }

    Logger(Logger&& other) noexcept : m_obj(other.m_obj) { other.m_obj = nullptr; }
    /* Closes and frees the logger held so far, then takes other's. */
    Logger& operator=(Logger&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_obj = other.m_obj;
            other.m_obj = nullptr;
        }
        return *this;
    }
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    /* Opens the logger (closing it first if it is open); false when the file
     * can't be opened, the log server can't be reached, or the logger is
     * empty. */
    [[nodiscard]] bool Open(const TavroOpenParams& params) noexcept
    {
        return Tavro_Open(m_obj, &params) != 0;
    }
    /* Closes the logger: delivers what is queued first, or with discard drops
     * it. Returns once the worker has ended; false only when empty or called
     * from the logger's own callback. The logger may be opened again. */
    bool Close(bool discard = false) noexcept { return Tavro_Close(m_obj, discard ? 1 : 0) != 0; }
    /* Registers the callback (null: none), called on the logger's worker
     * thread with the two user words; before or after Open. */
    void SetCallback(TavroCallback callback, UINT_PTR user1 = 0, UINT_PTR user2 = 0) noexcept
    {
        const TavroCallbackInfo info = {callback, user1, user2};
        Tavro_SetCallBack(m_obj, &info);
    }

    /* Logs narrow (ANSI code page) text, taken as it is (no format). True when
     * queued or handled above the level; false when the logger is not open,
     * text is null or there is no memory. Any thread. */
    bool Log(unsigned level, const char* text) const noexcept
    {
        return Tavro_LogRawStrA(m_obj, level, text) != 0;
    }
    /* Logs UTF-16 text, converted to the ANSI code page. As Log above. */
    bool Log(unsigned level, const wchar_t* text) const noexcept
    {
        return Tavro_LogRawStrW(m_obj, level, text) != 0;
    }
    /* Logs length bytes as a hex dump with a direction marker (TAVRO_DIR_*).
     * Any thread. */
    bool Dump(unsigned level, const void* data, unsigned length,
              unsigned direction = TAVRO_DIR_NONE) const noexcept
    {
        return Tavro_LogBufData(m_obj, level, data, length, direction, nullptr) != 0;
    }
    /* As Dump, with the whole size (total, in bytes) of which these bytes are
     * a part, printed beside their length: "--> 256(0x00000100)/4096(0x00001000)
     * Bytes". */
    bool Dump(unsigned level, const void* data, unsigned length, unsigned direction,
              int total) const noexcept
    {
        return Tavro_LogBufData(m_obj, level, data, length, direction, &total) != 0;
    }

    /* The module forms: as Log and Dump above, with a module name of this
     * message's own instead of the logger's default (at most 11 characters
     * are used; null: the default). A total of -1 prints none. */
    bool Log(const char* module, unsigned level, const char* text) const noexcept
    {
        return Tavro_LogRawStrExA(m_obj, module, level, text) != 0;
    }
    bool Log(const char* module, unsigned level, const wchar_t* text) const noexcept
    {
        return Tavro_LogRawStrExW(m_obj, module, level, text) != 0;
    }
    bool Dump(const char* module, unsigned level, const void* data, unsigned length,
              unsigned direction = TAVRO_DIR_NONE, int total = -1) const noexcept
    {
        return Tavro_LogBufDataEx(m_obj, module, level, data, length, direction, &total) != 0;
    }

    /* Waits until every message this thread logged before the call has
     * reached the callback, the log server link and the log file (handed to
     * the system), for at most timeoutMs milliseconds. True when done; false
     * on timeout, when the logger is not open or empty, and from the logger's
     * own callback. Any thread. */
    bool Flush(unsigned timeoutMs) const noexcept { return Tavro_Flush(m_obj, timeoutMs) != 0; }

    /* The current level; 0 when empty. */
    [[nodiscard]] unsigned Level() const noexcept
    {
        unsigned level = 0;
        return Tavro_GetProperty(m_obj, TAVRO_PROP_LEVEL, 4, &level) ? level : 0;
    }
    /* Sets the current level; it takes effect at once. */
    bool SetLevel(unsigned level) noexcept
    {
        return Tavro_SetProperty(m_obj, TAVRO_PROP_LEVEL, 4, level) != 0;
    }
    /* True while the logger is open and delivering. */
    [[nodiscard]] bool IsOpen() const noexcept
    {
        int open = 0;
        return Tavro_GetProperty(m_obj, TAVRO_PROP_IS_OPEN, 4, &open) && open;
    }
    /* Any numeric property (TAVRO_PROP_*), as Tavro_SetProperty. */
    bool SetProperty(unsigned id, UINT_PTR value) noexcept
    {
        return Tavro_SetProperty(m_obj, id, 4, value) != 0;
    }
    /* Reads a numeric property into value; false for an unknown one. */
    [[nodiscard]] bool GetProperty(unsigned id, unsigned& value) const noexcept
    {
        return Tavro_GetProperty(m_obj, id, 4, &value) != 0;
    }

    /* The logger, for the C functions of Tavro.h and the macros below (null
     * when empty). It stays owned by this object. */
    [[nodiscard]] ITavro* Get() const noexcept { return m_obj; }
    /* Gives the logger up without closing it; the caller frees it
     * (Tavro_FreeObject). This object is empty afterwards. */
    [[nodiscard]] ITavro* Detach() noexcept
    {
        ITavro* obj = m_obj;
        m_obj = nullptr;
        return obj;
    }
    explicit operator bool() const noexcept { return m_obj != nullptr; }

private:
    void Reset() noexcept
    {
        if (!m_obj)
            return;
        Tavro_Close(m_obj, 0);
        Tavro_FreeObject(m_obj);
        m_obj = nullptr;
    }

    ITavro* m_obj;
};

} // namespace tavro

#define TAVRO_STRINGIZE_(x) #x
#define TAVRO_STRINGIZE(x) TAVRO_STRINGIZE_(x)

/* TAVRO_LOGF(logger, level, format, ...): a printf-formatted message
 * (Tavro_LogFmtStrA's rules), checked at compile time; its value is
 * Tavro_LogFmtStrA's, 1 when queued. logger is a tavro::Logger. The format
 * may be any string. */
#define TAVRO_LOGF(logger, level, ...) ::Tavro_LogFmtStrA((logger).Get(), (level), __VA_ARGS__)
/* The same with a wide format (L"..."; %s takes a wide string). */
#define TAVRO_LOGF_W(logger, level, ...) ::Tavro_LogFmtStrW((logger).Get(), (level), __VA_ARGS__)

/* TAVRO_LOGF_MODULE(logger, module, level, format, ...): as TAVRO_LOGF with
 * a module name of the message's own (null: the logger's default). */
#define TAVRO_LOGF_MODULE(logger, module, level, ...)                                              \
    ::Tavro_LogFmtStrExA((logger).Get(), (module), (level), __VA_ARGS__)
/* The same with a wide format; the module name stays narrow. */
#define TAVRO_LOGF_MODULE_W(logger, module, level, ...)                                            \
    ::Tavro_LogFmtStrExW((logger).Get(), (module), (level), __VA_ARGS__)

/* TAVRO_LOG_AT(logger, level, "format", ...): as TAVRO_LOGF with the source
 * file and line in front, "C:\src\app.cpp(42): open failed: 5" (the form
 * that Visual Studio's output window follows to the line). The format must be
 * a string literal: the file and line are joined to it at compile time, so
 * the call costs nothing more. __FILE__ is what the compiler makes of it
 * (GCC and clang: the path as given on the command line, which
 * -fmacro-prefix-map= shortens; MSVC: a full path with /FC). A '%' in that
 * path would be read as a conversion (GCC and clang flag it). */
#define TAVRO_LOG_AT(logger, level, ...)                                                           \
    ::Tavro_LogFmtStrA((logger).Get(), (level),                                                    \
                       __FILE__ "(" TAVRO_STRINGIZE(__LINE__) "): " __VA_ARGS__)
/* The same with a wide format literal (L"..."). */
#define TAVRO_LOG_AT_W(logger, level, ...)                                                         \
    ::Tavro_LogFmtStrW((logger).Get(), (level),                                                    \
                       L"" __FILE__ "(" TAVRO_STRINGIZE(__LINE__) "): " __VA_ARGS__)

/* TAVRO_LOG_AT at each level. */
#define TAVRO_LOG_ERROR(logger, ...) TAVRO_LOG_AT(logger, TAVRO_LEVEL_ERROR, __VA_ARGS__)
#define TAVRO_LOG_WARNING(logger, ...) TAVRO_LOG_AT(logger, TAVRO_LEVEL_WARNING, __VA_ARGS__)
#define TAVRO_LOG_INFO(logger, ...) TAVRO_LOG_AT(logger, TAVRO_LEVEL_INFORMATION, __VA_ARGS__)
#define TAVRO_LOG_DATA(logger, ...) TAVRO_LOG_AT(logger, TAVRO_LEVEL_DATA, __VA_ARGS__)
#define TAVRO_LOG_VERBOSE(logger, ...) TAVRO_LOG_AT(logger, TAVRO_LEVEL_VERBOSE, __VA_ARGS__)

#endif /* TAVRO_LOGGER_HPP */
