/*
 * Tavro.h - the public interface of Tavro.dll, a logging library for 32-bit
 * Windows programs. Usable from C and C++.
 *
 * The exported C functions are the compiler-neutral interface. The C++
 * interface ITavro below has the virtual-table layout of the GCC/mingw C++ ABI;
 * hosts built with another compiler use the C functions.
 */
#ifndef TAVRO_H
#define TAVRO_H

#include <windows.h>
#include <stddef.h>

#define TAVRO_CALL __cdecl
#ifdef TAVRO_BUILDING_DLL
#define TAVRO_API __declspec(dllexport)
#else
#define TAVRO_API __declspec(dllimport)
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
#define TAVRO_OPT_FILE_ACTIVE 0x1000000u      /* set by Open when the file sink runs */
#define TAVRO_OPT_SERVER_LINK 0x2000000u      /* send records to TavroHost.exe */
#define TAVRO_OPT_NO_SERVER_START 0x10000000u /* do not start TavroHost.exe at Open */

/* File flags of TavroOpenParams. */
#define TAVRO_FILE_DATE_TIME 0x1u /* name_YYYY_MM_DD_hh_mm_ss_mmm.ext */
#define TAVRO_FILE_DATE 0x2u      /* name_YYYY_MM_DD.ext */
#define TAVRO_FILE_APPEND 0x2000u /* append to an existing file */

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

/* The host callback, called on the logger's worker thread. */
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
/* The logger interface, in the order of its table. */
struct ITavro
{
    virtual ~ITavro() {}
    virtual void SetCallBack(const TavroCallbackInfo* info) = 0;
    virtual int Open(const TavroOpenParams* params) = 0;
    virtual int Close(int mode) = 0;
    virtual void Release() = 0;
    virtual int LogRawStrA(unsigned level, const char* text, const char* module) = 0;
    virtual int LogRawStrW(unsigned level, const wchar_t* text, const char* module) = 0;
    virtual int LogFmtStrExA(const char* module, unsigned level, const char* format, ...) = 0;
    virtual int LogFmtStrA(unsigned level, const char* format, ...) = 0;
    virtual int LogFmtStrExW(const char* module, unsigned level, const wchar_t* format, ...) = 0;
    virtual int LogFmtStrW(unsigned level, const wchar_t* format, ...) = 0;
    virtual int LogBufData(unsigned level, const void* data, unsigned length, unsigned direction,
                           const int* total, const char* module) = 0;
    virtual int SetProperty(unsigned id, int size, UINT_PTR value) = 0;
    virtual int GetProperty(unsigned id, int size, void* destination) = 0;
};
extern "C"
{
#else
typedef struct ITavro ITavro;
#endif

    /* Creates a logger; 1 and *out set, or 0 and *out null. */
    TAVRO_API int TAVRO_CALL CreateITavroObject(ITavro** out);
    TAVRO_API ITavro* TAVRO_CALL Tavro_CreateObject(void);
    /* Closes the logger if it is still open (as Tavro_Close(obj, 0)) and frees it. */
    TAVRO_API void TAVRO_CALL Tavro_FreeObject(ITavro* obj);
    TAVRO_API void TAVRO_CALL Tavro_SetCallBack(ITavro* obj, const TavroCallbackInfo* info);
    TAVRO_API int TAVRO_CALL Tavro_Open(ITavro* obj, const TavroOpenParams* params);
    /* mode 1 discards queued messages; any other value delivers them first. */
    TAVRO_API int TAVRO_CALL Tavro_Close(ITavro* obj, int mode);
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrA(ITavro* obj, unsigned level, const char* text);
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrW(ITavro* obj, unsigned level, const wchar_t* text);
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrA(ITavro* obj, unsigned level, const char* format, ...);
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrW(ITavro* obj, unsigned level, const wchar_t* format,
                                              ...);
    TAVRO_API int TAVRO_CALL Tavro_LogBufData(ITavro* obj, unsigned level, const void* data,
                                              unsigned length, unsigned direction,
                                              const int* total);
    TAVRO_API int TAVRO_CALL Tavro_SetProperty(ITavro* obj, unsigned id, int size, UINT_PTR value);
    TAVRO_API int TAVRO_CALL Tavro_GetProperty(ITavro* obj, unsigned id, int size,
                                               void* destination);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_H */
