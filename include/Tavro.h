/*
 * Tavro.h - the public interface of Tavro.dll, a logging library for 32-bit
 * Windows programs. Usable from C and C++.
 *
 * The exported C functions are the compiler-neutral interface: every compiler
 * that targets 32-bit Windows can call them (MSVC and clang-cl link
 * lib/Tavro.lib, mingw-w64 lib/libTavro.dll.a). The C++ interface ITavro below
 * has the virtual-table layout of the GCC/mingw C++ ABI; hosts built with
 * another compiler use the C functions, or the C++ wrapper TavroLogger.hpp,
 * which is built on them. Under the Microsoft C++ ABI (MSVC, clang-cl, clang
 * for *-windows-msvc) a call of an ITavro method, delete included, does not
 * compile: the error names the C functions and TavroLogger.hpp. The type
 * itself, an ITavro* handle, stays usable there.
 *
 * Common rules of every function here:
 * - Results: 1 is success, 0 failure; nothing else is reported (no error
 *   code, no text). No exception ever leaves the library.
 * - Threads: the logging calls (LogRawStr*, LogFmtStr*, LogBufData) and the
 *   property calls may come from any number of threads at once. Open, Close,
 *   SetCallBack and freeing a logger are made by one thread at a time per
 *   logger, not at the same time as each other.
 * - Levels are unsigned numbers, TAVRO_LEVEL_* below: a message passes when
 *   its level is at most the logger's current level. A logging call whose
 *   message is above the level returns 1 (the message was handled: kept by
 *   the back-trace ring at level 1, otherwise dropped).
 * - Narrow text (suffix A) is in the ANSI code page of the process, wide text
 *   (suffix W) UTF-16; wide text is converted to the ANSI code page, in which
 *   the log file is written. Module names are narrow.
 * - The logging calls return at once: the message is stamped with the local
 *   time, copied and queued; one worker thread per open logger renders it
 *   and writes it to the file, the callback and the log server, in order. The
 *   formatted calls expand their printf format on the calling thread first.
 */
#ifndef TAVRO_H
#define TAVRO_H

#include <windows.h>
#include <stddef.h>
#include "TavroVersion.h"

#define TAVRO_CALL __cdecl
#ifdef TAVRO_BUILDING_DLL
#define TAVRO_API __declspec(dllexport)
#else
#define TAVRO_API __declspec(dllimport)
#endif

/*
 * Format checking of the formatted calls. Tavro.dll expands every format with
 * the Microsoft C runtime msvcrt.dll, whatever compiler built the host, so the
 * format rules are that runtime's: %I64d or %lld for 64-bit integers, %Iu for
 * size_t (msvcrt.dll does not take %zu), and in a wide format %s takes a wide
 * string.
 * - GCC checks the narrow calls by these rules (format ms_printf): a bad
 *   argument is a -Wformat warning (in -Wall; -Werror=format makes it an
 *   error). clang has no ms_printf and checks them as printf, which on Windows
 *   targets knows the Microsoft length modifiers (but lets %zu pass).
 * - MSVC checks both the narrow and the wide calls in its code analysis
 *   (/analyze), through the SAL annotation _Printf_format_string_.
 * - GCC and clang cannot check wide (wchar_t) formats: the wide calls are not
 *   checked there.
 */
#if defined(__clang__)
#define TAVRO_PRINTF_FORMAT(formatArg, firstArg)                                                   \
    __attribute__((format(printf, formatArg, firstArg)))
#elif defined(__GNUC__)
#define TAVRO_PRINTF_FORMAT(formatArg, firstArg)                                                   \
    __attribute__((format(ms_printf, formatArg, firstArg)))
#else
#define TAVRO_PRINTF_FORMAT(formatArg, firstArg)
#endif
#if defined(_MSC_VER) && !defined(_Printf_format_string_)
#if defined(__has_include)
#if __has_include(<sal.h>)
#include <sal.h>
#endif
#else
#include <sal.h>
#endif
#endif
#ifdef _Printf_format_string_
#define TAVRO_FORMAT_STRING _Printf_format_string_
#else
#define TAVRO_FORMAT_STRING
#endif

/* Levels: a logger passes the messages whose level is at most its current level. */
#define TAVRO_LEVEL_NONE 0u
#define TAVRO_LEVEL_ERROR 1u
#define TAVRO_LEVEL_WARNING 2u
#define TAVRO_LEVEL_INFORMATION 3u
#define TAVRO_LEVEL_DATA 4u
#define TAVRO_LEVEL_VERBOSE 5u

/* Directions of a buffer message (the marker printed with its dump). */
#define TAVRO_DIR_NONE 0u    /* " "   */
#define TAVRO_DIR_IN 1u      /* "<--" */
#define TAVRO_DIR_OUT 2u     /* "-->" */
#define TAVRO_DIR_IN_MORE 3u /* "<<-" */

/* Bits of the option word (property TAVRO_PROP_OPTIONS). */
#define TAVRO_OPT_MODULE_COLUMN 0x1u
#define TAVRO_OPT_THREAD_COLUMN 0x2u
#define TAVRO_OPT_LEVEL_COLUMN 0x4u
#define TAVRO_OPT_TIME_COLUMN 0x8u
#define TAVRO_OPT_FILE_ACTIVE 0x1000000u      /* on in a new logger (the default word) and after an Open that writes the file; off after an Open without the file */
#define TAVRO_OPT_SERVER_LINK 0x2000000u      /* send records to TavroHost.exe */
#define TAVRO_OPT_NO_SERVER_START 0x10000000u /* do not start TavroHost.exe at Open */

/* File flags of TavroOpenParams. */
#define TAVRO_FILE_DATE_TIME 0x1u /* name_YYYY_MM_DD_hh_mm_ss_mmm.ext */
#define TAVRO_FILE_DATE 0x2u      /* name_YYYY_MM_DD.ext */
#define TAVRO_FILE_APPEND 0x2000u /* append to an existing file */
/* Two bits that the default file flags carry and that have no effect. */
#define TAVRO_FILE_UNUSED_1000 0x1000u
#define TAVRO_FILE_UNUSED_4000 0x4000u
/* The file flags a new logger starts with: 0x5001, a date-and-time name. */
#define TAVRO_FILE_DEFAULTS (TAVRO_FILE_DATE_TIME | TAVRO_FILE_UNUSED_1000 | TAVRO_FILE_UNUSED_4000)

/* Size limit of TavroOpenParams: this value (and 0, and 4095 or more) means none. */
#define TAVRO_NO_SIZE_LIMIT 0xFFFFFFFFu

/* Property identifiers of Tavro_SetProperty / Tavro_GetProperty. */
#define TAVRO_PROP_OPTIONS 1u        /* unsigned: the option word */
#define TAVRO_PROP_LEVEL 2u          /* unsigned: the current level */
#define TAVRO_PROP_RING_SIZE 3u      /* unsigned: back-trace ring slots */
#define TAVRO_PROP_CACHE_SIZE 4u     /* unsigned: file cache in MiB */
#define TAVRO_PROP_IS_OPEN 5u        /* int, get only */
#define TAVRO_PROP_LOG_PATH 6u       /* wide string, get only; size in characters */
#define TAVRO_PROP_SERVER_IP 16u     /* narrow string; size in characters for get */
#define TAVRO_PROP_SERVER_PORT 17u   /* int */
#define TAVRO_PROP_MAX_BUF_LINES 18u /* int: dump line limit, 0 = none */
#define TAVRO_PROP_PRECISE_TIME 19u  /* int: nonzero = precise time value */

#define TAVRO_OPEN_PARAMS_SIZE 556u

#pragma pack(push, 4)

/* The parameter block of Open, 556 bytes. */
typedef struct TavroOpenParams
{
    DWORD size;         /* 556 */
    char module[12];    /* default module name, at most 11 characters */
    DWORD level;        /* current level; 0 switches the file sink off */
    DWORD backTrace;    /* nonzero: level 1 keeps a back-trace ring */
    DWORD fileOutput;   /* nonzero: write the log file */
    WCHAR logPath[260]; /* file path; relative paths go under the program's folder */
    DWORD fileFlags;    /* TAVRO_FILE_* */
    DWORD sizeLimitMiB; /* roll-over size; 0 or 4095 and more: none */
} TavroOpenParams;

/* What the host callback receives; every pointer is valid during the call only. */
typedef struct TavroCallbackData
{
    const char* module; /* the record's module name */
    const char* time;   /* "YYYY-MM-DD hh:mm:ss:mmm", with "(precise)" when PreciseTime is on */
    DWORD level;
    DWORD kind; /* 0 text, 1 data */
    DWORD direction;
    const char* message; /* where the message proper begins inside text */
    const char* text;    /* the whole rendered text, CR LF line ends */
} TavroCallbackData;

/* The host callback, called on the logger's worker thread for every record
 * that passed the level, after the file has been given it. It may log into
 * its own logger; it must not close, reopen or free it (those calls are
 * refused there). A slow callback slows only the worker. */
typedef void(CALLBACK* TavroCallback)(const TavroCallbackData* data, UINT_PTR user1,
                                      UINT_PTR user2);

typedef struct TavroCallbackInfo
{
    TavroCallback callback; /* null: none */
    UINT_PTR user1;         /* passed back unchanged */
    UINT_PTR user2;
} TavroCallbackInfo;

#pragma pack(pop)

#define TAVRO_CHECK(name, cond) typedef char tavro_check_##name[(cond) ? 1 : -1]
TAVRO_CHECK(open_params_size, sizeof(TavroOpenParams) == 556);
TAVRO_CHECK(open_params_module, offsetof(TavroOpenParams, module) == 4);
TAVRO_CHECK(open_params_level, offsetof(TavroOpenParams, level) == 16);
TAVRO_CHECK(open_params_backtrace, offsetof(TavroOpenParams, backTrace) == 20);
TAVRO_CHECK(open_params_file, offsetof(TavroOpenParams, fileOutput) == 24);
TAVRO_CHECK(open_params_path, offsetof(TavroOpenParams, logPath) == 28);
TAVRO_CHECK(open_params_flags, offsetof(TavroOpenParams, fileFlags) == 548);
TAVRO_CHECK(open_params_limit, offsetof(TavroOpenParams, sizeLimitMiB) == 552);
TAVRO_CHECK(callback_data_size, sizeof(TavroCallbackData) == 28);
TAVRO_CHECK(callback_data_message, offsetof(TavroCallbackData, message) == 20);
TAVRO_CHECK(callback_data_text, offsetof(TavroCallbackData, text) == 24);
TAVRO_CHECK(callback_info_size, sizeof(TavroCallbackInfo) == 12);

#ifdef __cplusplus
/* ITavro's methods under the Microsoft C++ ABI, where its table would be
 * read in another layout (a call would jump to a wrong or null address):
 * each is refused at compile time with this text. clang (clang-cl and the
 * *-windows-msvc targets) marks them unavailable; MSVC's compiler has no
 * such mark, and there each method is a template whose use fails a static
 * check that says the same. */
#define TAVRO_GCC_ABI_ONLY_TEXT                                                                    \
    "ITavro's table is the GCC/mingw C++ ABI and can't be called under the Microsoft ABI: "        \
    "use the C exports (Tavro_Open, Tavro_LogRawStrA, Tavro_LogFmtStrA, Tavro_Close, "             \
    "Tavro_FreeObject, ...) or tavro::Logger from TavroLogger.hpp"
#if defined(_MSC_VER) && !defined(__MINGW32__) && !defined(__clang__)
#define TAVRO_MSVC_REFUSED(name)                                                                   \
    template <class... Args> int name(Args&&...)                                                   \
    {                                                                                              \
        static_assert(sizeof...(Args) == ~static_cast<size_t>(0), TAVRO_GCC_ABI_ONLY_TEXT);        \
        return 0;                                                                                  \
    }
/* The logger handle under MSVC's compiler: only pointers to it are used. */
struct ITavro
{
    TAVRO_MSVC_REFUSED(SetCallBack)
    TAVRO_MSVC_REFUSED(Open)
    TAVRO_MSVC_REFUSED(Close)
    TAVRO_MSVC_REFUSED(Release)
    TAVRO_MSVC_REFUSED(LogRawStrA)
    TAVRO_MSVC_REFUSED(LogRawStrW)
    TAVRO_MSVC_REFUSED(LogFmtStrExA)
    TAVRO_MSVC_REFUSED(LogFmtStrA)
    TAVRO_MSVC_REFUSED(LogFmtStrExW)
    TAVRO_MSVC_REFUSED(LogFmtStrW)
    TAVRO_MSVC_REFUSED(LogBufData)
    TAVRO_MSVC_REFUSED(SetProperty)
    TAVRO_MSVC_REFUSED(GetProperty)

private:
    /* delete through ITavro* is refused (free a logger with Tavro_FreeObject). */
    ~ITavro() = delete;
};
#undef TAVRO_MSVC_REFUSED
#else
#if defined(_MSC_VER) && !defined(__MINGW32__)
#define TAVRO_GCC_ABI_ONLY __attribute__((unavailable(TAVRO_GCC_ABI_ONLY_TEXT)))
#else
#define TAVRO_GCC_ABI_ONLY
#endif
/* The logger interface, in the order of its table (GCC/mingw C++ ABI only).
 * Each operation does what the C function of the same name does (below);
 * the differences are told here. The formatted operations' printf formats
 * are checked as told above. */
struct ITavro
{
    /* Destroys the logger, as Release does: an open logger is closed first
     * (as Close(0)), so delete and std::unique_ptr<ITavro> are safe. Not from
     * the logger's own callback. */
    virtual ~ITavro() TAVRO_GCC_ABI_ONLY {}
    /* As Tavro_SetCallBack; a null info is ignored. */
    virtual void SetCallBack(const TavroCallbackInfo* info) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_Open. */
    virtual int Open(const TavroOpenParams* params) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_Close; 1, or 0 when refused on the logger's worker thread. */
    virtual int Close(int mode) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_FreeObject: closes an open logger first and frees it; does
     * nothing when called on the logger's own worker thread. */
    virtual void Release() TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogRawStrA, with a module name for this message (at most 11
     * characters are used; null: the logger's default). */
    virtual int LogRawStrA(unsigned level, const char* text,
                           const char* module) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogRawStrW, with a module name (null: the default). */
    virtual int LogRawStrW(unsigned level, const wchar_t* text,
                           const char* module) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogFmtStrA, with a module name (null: the default). */
    virtual int LogFmtStrExA(const char* module, unsigned level,
                             TAVRO_FORMAT_STRING const char* format, ...)
        TAVRO_PRINTF_FORMAT(4, 5) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogFmtStrA. */
    virtual int LogFmtStrA(unsigned level, TAVRO_FORMAT_STRING const char* format, ...)
        TAVRO_PRINTF_FORMAT(3, 4) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogFmtStrW, with a module name (null: the default). */
    virtual int LogFmtStrExW(const char* module, unsigned level,
                             TAVRO_FORMAT_STRING const wchar_t* format, ...) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogFmtStrW. */
    virtual int LogFmtStrW(unsigned level, TAVRO_FORMAT_STRING const wchar_t* format,
                           ...) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_LogBufData, with a module name (null: the default). */
    virtual int LogBufData(unsigned level, const void* data, unsigned length, unsigned direction,
                           const int* total, const char* module) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_SetProperty. */
    virtual int SetProperty(unsigned id, int size, UINT_PTR value) TAVRO_GCC_ABI_ONLY = 0;
    /* As Tavro_GetProperty. */
    virtual int GetProperty(unsigned id, int size, void* destination) TAVRO_GCC_ABI_ONLY = 0;
};
#endif
extern "C"
{
#else
typedef struct ITavro ITavro;
#endif

    /* Creates a logger, closed, with the built-in settings and then those of
     * the Tavro.ini beside Tavro.dll (read now, once per logger). Any thread.
     * 1 with *out set; 0 with *out null when there is no memory; 0 when out is
     * null. Free the logger with Tavro_FreeObject. */
    TAVRO_API int TAVRO_CALL CreateITavroObject(ITavro** out);
    /* As CreateITavroObject; returns the logger, or null. */
    TAVRO_API ITavro* TAVRO_CALL Tavro_CreateObject(void);
    /* Frees a logger. One that is still open is closed first as
     * Tavro_Close(obj, 0), delivering everything queued; when it returns, the
     * logger's threads have ended and its file is closed. Null does nothing.
     * Not from the logger's own callback (there it does nothing). */
    TAVRO_API void TAVRO_CALL Tavro_FreeObject(ITavro* obj);
    /* Registers the host callback (info->callback null: none), copying the
     * three words, so info may be reused. Before or after Open; a change
     * reaches later records. Open starts a worker for a callback alone only
     * when one is set at that moment. Null obj or info does nothing. */
    TAVRO_API void TAVRO_CALL Tavro_SetCallBack(ITavro* obj, const TavroCallbackInfo* info);
    /* Opens the logger with the parameter block (556 bytes, set size to
     * TAVRO_OPEN_PARAMS_SIZE), closing it first if it is open: sets the
     * current level (params->level), opens the log file (when fileOutput is
     * nonzero and the level is not 0; sizeLimitMiB in MiB), connects to
     * TavroHost.exe (when the option word says so, starting it once per
     * process) and starts the worker. With no file, no link and no callback it
     * starts nothing and returns 1. 1 on success; 0 when params or obj is
     * null, the file cannot be opened, the server cannot be reached, or when
     * called from the logger's own callback; a failed Open leaves the logger
     * closed. */
    TAVRO_API int TAVRO_CALL Tavro_Open(ITavro* obj, const TavroOpenParams* params);
    /* Closes the logger: mode 1 discards what is still queued, any other
     * value delivers it first; then the link ends and the file is flushed and
     * closed. Returns once the worker has ended. 1, also when the logger is
     * not open; 0 when obj is null or when called from the logger's own
     * callback (refused, nothing done). Messages logged meanwhile on other
     * threads may be refused (0); an accepted one is delivered. */
    TAVRO_API int TAVRO_CALL Tavro_Close(ITavro* obj, int mode);
    /* Logs a NUL-terminated narrow (ANSI code page) text at a level, with the
     * logger's default module name. Any thread. 1 when queued (or handled
     * above the level); 0 when obj or text is null, the logger is not open,
     * or there is no memory for the record. */
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrA(ITavro* obj, unsigned level, const char* text);
    /* As Tavro_LogRawStrA for a NUL-terminated UTF-16 text, which is
     * converted to the ANSI code page on the calling thread (characters the
     * code page lacks become its default character), or to UTF-8 when
     * Tavro.ini chooses a UTF-8 file (nothing lost; a lone surrogate becomes
     * U+FFFD). */
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrW(ITavro* obj, unsigned level, const wchar_t* text);
    /* Expands a printf format with its arguments on the calling thread (by
     * msvcrt.dll's rules, checked at compile time as told above; any length)
     * and logs the result as Tavro_LogRawStrA does. A message above the level
     * that no back-trace ring would keep is only measured, not expanded. 0
     * also when format is null or expands to nothing (an empty result or a
     * format error), at every level. */
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrA(ITavro* obj, unsigned level,
                                              TAVRO_FORMAT_STRING const char* format, ...)
        TAVRO_PRINTF_FORMAT(3, 4);
    /* As Tavro_LogFmtStrA for a wide format (%s takes a wide string), logged
     * as Tavro_LogRawStrW does. Not checked by GCC or clang. */
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrW(ITavro* obj, unsigned level,
                                              TAVRO_FORMAT_STRING const wchar_t* format, ...);
    /* Logs length bytes at data as a hex dump, headed by the direction marker
     * (TAVRO_DIR_*), the length and, when total is not null, the int it
     * points to: the whole size of which these bytes are a part (a transfer
     * of total bytes sent in pieces), "--> 5(0x00000005)/4096(0x00001000)
     * Bytes". A total of -1 is printed as none. The bytes are copied on the
     * calling thread; the dump is rendered by the worker, at most MaxBufLines
     * lines of 16 bytes. 1 when queued (or handled above the level); 0 when
     * obj is null, the logger is not open, data is null with a length, or the
     * record would not fit in memory. */
    TAVRO_API int TAVRO_CALL Tavro_LogBufData(ITavro* obj, unsigned level, const void* data,
                                              unsigned length, unsigned direction,
                                              const int* total);
    /* The logging calls with a module name of the message's own, which the
     * module column and the log server show instead of the logger's default
     * (TavroOpenParams.module): at most 11 characters are used; null means
     * the default. Otherwise each is the call of the same name without Ex.
     * These are what ITavro's module-carrying methods do, for every compiler. */
    /* As Tavro_LogRawStrA, with the message's module name. */
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrExA(ITavro* obj, const char* module, unsigned level,
                                                const char* text);
    /* As Tavro_LogRawStrW, with the message's module name (narrow). */
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrExW(ITavro* obj, const char* module, unsigned level,
                                                const wchar_t* text);
    /* As Tavro_LogFmtStrA, with the message's module name. */
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrExA(ITavro* obj, const char* module, unsigned level,
                                                TAVRO_FORMAT_STRING const char* format, ...)
        TAVRO_PRINTF_FORMAT(4, 5);
    /* As Tavro_LogFmtStrW, with the message's module name (narrow). Not
     * checked by GCC or clang. */
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrExW(ITavro* obj, const char* module, unsigned level,
                                                TAVRO_FORMAT_STRING const wchar_t* format, ...);
    /* As Tavro_LogBufData, with the message's module name. */
    TAVRO_API int TAVRO_CALL Tavro_LogBufDataEx(ITavro* obj, const char* module, unsigned level,
                                                const void* data, unsigned length,
                                                unsigned direction, const int* total);
    /* Waits until every message that the calling thread logged before this
     * call has reached the callback, the log server link and the log file
     * (handed to the system with WriteFile, so a reader of the file sees it),
     * for at most timeoutMs milliseconds. Any thread but the logger's own
     * worker, several at once. 1 when done; 0 for null obj, a logger that is
     * not open, a timeout, and on the worker thread (from the callback, which
     * it would wait for). */
    TAVRO_API int TAVRO_CALL Tavro_Flush(ITavro* obj, unsigned timeoutMs);
    /* Sets a property (TAVRO_PROP_*). value is the number itself, or for
     * TAVRO_PROP_SERVER_IP a pointer to a narrow string (at most 15
     * characters are kept); size is not used. The level (TAVRO_PROP_LEVEL)
     * takes effect at once; the option word, cache size (MiB), server address
     * and port, dump line limit and precise time take effect at the next Open.
     * Any thread. 1 when set; 0 for null obj, an unknown identifier, a
     * read-only one (TAVRO_PROP_IS_OPEN, TAVRO_PROP_LOG_PATH) or a null
     * address. */
    TAVRO_API int TAVRO_CALL Tavro_SetProperty(ITavro* obj, unsigned id, int size, UINT_PTR value);
    /* Reads a property into destination: one 32-bit number for the numeric
     * ones; for TAVRO_PROP_SERVER_IP at most size - 1 characters and a NUL;
     * for TAVRO_PROP_LOG_PATH the full path of the current or last log file
     * (empty before the first), with size the destination's length in wide
     * characters (refused when the path and its NUL don't fit). Any thread. 1 when read; 0 for null
     * obj or destination, an unknown identifier, or a size too small. */
    TAVRO_API int TAVRO_CALL Tavro_GetProperty(ITavro* obj, unsigned id, int size,
                                               void* destination);

    /* ---- Writing out from a host's own crash handling ---- */

    /* Writes out every open logger of the process, as Tavro's own crash
     * handling does when the process dies of an unhandled exception or
     * abort(): each logger's worker hands everything queued to its sinks and
     * writes the file out; a logger whose worker is the calling thread (the
     * call comes from inside its callback) has its file written on the
     * calling thread. From then on the loggers take no more messages: later
     * logging calls return 0, and their number is written to the file as
     * "N messages were refused: the process was ending" (as far as the
     * process lives to write it).
     * Use it from the dying thread, in crash handling of the host's own that
     * Tavro's does not reach or reaches too late: a SIGABRT handler of a C
     * runtime other than Tavro's, a crash reporter's callback, a vectored
     * exception handler that ends the process. Not for a process that goes
     * on: its loggers stay sealed until they are closed and opened again.
     * Waits for the workers at most timeoutMs milliseconds (held to 60000);
     * a worker that has not answered by then (its callback blocks) is
     * suspended for good and the calling thread writes its file instead.
     * Only the first call in a process writes out (Tavro's own crash handling
     * counts as a call): later calls return 0 at once. 1 when every logger was
     * written out (also when none is open); 0 when one could not be, or on a
     * later call. */
    TAVRO_API int TAVRO_CALL Tavro_WriteOut(unsigned timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_H */
