// The exported C functions: each checks its logger pointer and forwards to
// the logger; the two formatting exports expand their arguments into a buffer
// private to the call. No exception leaves any of them.
#define TAVRO_BUILDING_DLL
#include "Tavro.h"
#include "CCrashHooks.h"
#include "CTavroImp.h"
#include <cstdarg>

// C linkage rules out overloading, so each variant needs a name of its own.
extern "C"
{

    // Gives 1 with a logger in *out, or 0 with *out set to null when Create fails. A null out
    // gives 0 and nothing is created.
    TAVRO_API int TAVRO_CALL CreateITavroObject(ITavro** out)
    {
        if (!out)
            return 0;
        *out = CTavroImp::Create();
        return *out ? 1 : 0;
    }

    TAVRO_API ITavro* TAVRO_CALL Tavro_CreateObject(void)
    {
        ITavro* obj = nullptr;
        // The result can be dropped: obj is null after a failure, and that alone tells the caller.
        CreateITavroObject(&obj);
        return obj;
    }

    TAVRO_API void TAVRO_CALL Tavro_FreeObject(ITavro* obj)
    {
        // Null is accepted, so a host may pass on the result of a failed create.
        if (obj)
            obj->Release();
    }

    TAVRO_API void TAVRO_CALL Tavro_SetCallBack(ITavro* obj, const TavroCallbackInfo* info)
    {
        // A null info is dropped before it reaches the logger, so it can't serve to clear a
        // callback set earlier.
        if (obj && info)
            obj->SetCallBack(info);
    }

    TAVRO_API int TAVRO_CALL Tavro_Open(ITavro* obj, const TavroOpenParams* params)
    {
        // An exception must not cross the C boundary into the host, so one thrown in Open becomes
        // 0, the same result as for a null logger.
        try
        {
            return obj ? obj->Open(params) : 0;
        }
        catch (...)
        {
            return 0;
        }
    }

    TAVRO_API int TAVRO_CALL Tavro_Close(ITavro* obj, int mode)
    {
        return obj ? obj->Close(mode) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogRawStrA(ITavro* obj, unsigned level, const char* text)
    {
        // With a null module a ring entry keeps the formatter's default module name.
        return obj ? obj->LogRawStrA(level, text, nullptr) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogRawStrW(ITavro* obj, unsigned level, const wchar_t* text)
    {
        return obj ? obj->LogRawStrW(level, text, nullptr) : 0;
    }

    // The arguments of one variadic function can't be handed to another, so they go as a va_list
    // to LogFormattedA instead of to LogFmtStrA.
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrA(ITavro* obj, unsigned level, const char* format, ...)
    {
        // Checked before va_start, so this early return leaves no list without its va_end.
        if (!obj)
            return 0;
        va_list args;
        va_start(args, format);
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        const int result =
            static_cast<CTavroImp*>(obj)->LogFormattedA(nullptr, level, format, args);
        // The result waits in a local because va_end has to run in this function before it
        // returns.
        va_end(args);
        return result;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrW(ITavro* obj, unsigned level, const wchar_t* format,
                                              ...)
    {
        if (!obj)
            return 0;
        va_list args;
        // va_start needs the last named parameter; the variable arguments begin right after
        // format.
        va_start(args, format);
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        const int result =
            static_cast<CTavroImp*>(obj)->LogFormattedW(nullptr, level, format, args);
        va_end(args);
        return result;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogBufData(ITavro* obj, unsigned level, const void* data,
                                              unsigned length, unsigned direction, const int* total)
    {
        return obj ? obj->LogBufData(level, data, length, direction, total, nullptr) : 0;
    }

    // module comes before level here but last in LogRawStrA. Both it and text are const char*, so
    // swapping them would compile unnoticed.
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrExA(ITavro* obj, const char* module, unsigned level,
                                                const char* text)
    {
        return obj ? obj->LogRawStrA(level, text, module) : 0;
    }

    // The module name stays narrow even though the text is wide.
    TAVRO_API int TAVRO_CALL Tavro_LogRawStrExW(ITavro* obj, const char* module, unsigned level,
                                                const wchar_t* text)
    {
        return obj ? obj->LogRawStrW(level, text, module) : 0;
    }

    // LogFormattedA takes module first, in this export's own order, unlike LogRawStrA.
    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrExA(ITavro* obj, const char* module, unsigned level,
                                                const char* format, ...)
    {
        if (!obj)
            return 0;
        va_list args;
        va_start(args, format);
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        const int result = static_cast<CTavroImp*>(obj)->LogFormattedA(module, level, format, args);
        va_end(args);
        return result;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrExW(ITavro* obj, const char* module, unsigned level,
                                                const wchar_t* format, ...)
    {
        if (!obj)
            return 0;
        va_list args;
        va_start(args, format);
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        const int result = static_cast<CTavroImp*>(obj)->LogFormattedW(module, level, format, args);
        va_end(args);
        return result;
    }

    // module moves from second place to last on the way to LogBufData.
    TAVRO_API int TAVRO_CALL Tavro_LogBufDataEx(ITavro* obj, const char* module, unsigned level,
                                                const void* data, unsigned length,
                                                unsigned direction, const int* total)
    {
        return obj ? obj->LogBufData(level, data, length, direction, total, module) : 0;
    }

    // Asks one logger and passes the timeout on uncapped, unlike Tavro_WriteOut.
    TAVRO_API int TAVRO_CALL Tavro_Flush(ITavro* obj, unsigned timeoutMs)
    {
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        return obj ? static_cast<CTavroImp*>(obj)->Flush(timeoutMs) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_SetProperty(ITavro* obj, unsigned id, int size, UINT_PTR value)
    {
        return obj ? obj->SetProperty(id, size, value) : 0;
    }

    // With a null logger destination is left untouched, so the result has to be looked at before
    // the value is read.
    TAVRO_API int TAVRO_CALL Tavro_GetProperty(ITavro* obj, unsigned id, int size,
                                               void* destination)
    {
        return obj ? obj->GetProperty(id, size, destination) : 0;
    }

    // ---- Writing out from a host's own crash handling

    TAVRO_API int TAVRO_CALL Tavro_WriteOut(unsigned timeoutMs)
    {
        try
        {
            // The smaller of the two limits holds: 0 stays 0, while INFINITE, the largest unsigned
            // value, is cut to kMostWriteOutMs.
            const DWORD limit =
                timeoutMs < CCrashHooks::kMostWriteOutMs ? timeoutMs : CCrashHooks::kMostWriteOutMs;
            return CCrashHooks::WriteOutAll(limit) ? 1 : 0;
        }
        catch (...)
        {
            return 0;
        }
    }

} // extern "C"
