// The exported C functions: each checks its logger pointer and forwards to
// the interface; the two formatting exports expand their arguments into a
// buffer of their own first. No exception leaves any of them.
#define TAVRO_BUILDING_DLL
#include "Tavro.h"
#include "core/CTavroImp.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C"
{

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
        CreateITavroObject(&obj);
        return obj;
    }

    TAVRO_API void TAVRO_CALL Tavro_FreeObject(ITavro* obj)
    {
        if (obj)
            obj->Release();
    }

    TAVRO_API void TAVRO_CALL Tavro_SetCallBack(ITavro* obj, const TavroCallbackInfo* info)
    {
        if (obj && info)
            obj->SetCallBack(info);
    }

    TAVRO_API int TAVRO_CALL Tavro_Open(ITavro* obj, const TavroOpenParams* params)
    {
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
        return obj ? obj->LogRawStrA(level, text, nullptr) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogRawStrW(ITavro* obj, unsigned level, const wchar_t* text)
    {
        return obj ? obj->LogRawStrW(level, text, nullptr) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrA(ITavro* obj, unsigned level, const char* format, ...)
    {
        if (!obj || !format)
            return 0;
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        if (static_cast<CTavroImp*>(obj)->IsOpen() &&
            static_cast<CTavroImp*>(obj)->DropsUnformatted(level))
            return 1;
        va_list args;
        va_start(args, format);
        va_list count;
        va_copy(count, args);
        const int n = _vscprintf(format, count);
        va_end(count);
        int result = 0;
        if (n > 0)
        {
            if (char* buffer = static_cast<char*>(calloc(size_t(n) + 1, 1)))
            {
                if (_vsnprintf(buffer, size_t(n), format, args) > 0)
                    result = obj->LogRawStrA(level, buffer, nullptr);
                free(buffer);
            }
        }
        va_end(args);
        return result;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogFmtStrW(ITavro* obj, unsigned level, const wchar_t* format,
                                              ...)
    {
        if (!obj || !format)
            return 0;
        // Every logger comes from CreateITavroObject, so it is a CTavroImp.
        if (static_cast<CTavroImp*>(obj)->IsOpen() &&
            static_cast<CTavroImp*>(obj)->DropsUnformatted(level))
            return 1;
        va_list args;
        va_start(args, format);
        va_list count;
        va_copy(count, args);
        const int n = _vscwprintf(format, count);
        va_end(count);
        int result = 0;
        if (n > 0)
        {
            if (wchar_t* buffer = static_cast<wchar_t*>(calloc(size_t(n) + 1, sizeof(wchar_t))))
            {
                if (_vsnwprintf(buffer, size_t(n), format, args) > 0)
                    result = obj->LogRawStrW(level, buffer, nullptr);
                free(buffer);
            }
        }
        va_end(args);
        return result;
    }

    TAVRO_API int TAVRO_CALL Tavro_LogBufData(ITavro* obj, unsigned level, const void* data,
                                              unsigned length, unsigned direction, const int* total)
    {
        return obj ? obj->LogBufData(level, data, length, direction, total, nullptr) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_SetProperty(ITavro* obj, unsigned id, int size, UINT_PTR value)
    {
        return obj ? obj->SetProperty(id, size, value) : 0;
    }

    TAVRO_API int TAVRO_CALL Tavro_GetProperty(ITavro* obj, unsigned id, int size,
                                               void* destination)
    {
        return obj ? obj->GetProperty(id, size, destination) : 0;
    }

} // extern "C"
