// CLoadedTavro loads a copy of Tavro.dll by LoadLibrary (optionally from a
// folder of its own with a Tavro.ini beside it) and frees it again; the
// logger's operations are reached through the ITavro interface of the objects
// it creates. Used by one test thread.
#pragma once
#include "Tavro.h"
#include <string>

class CLoadedTavro
{
public:
    // Loads dllPath; Loaded() tells whether that worked.
    explicit CLoadedTavro(const std::wstring& dllPath);
    ~CLoadedTavro();
    CLoadedTavro(const CLoadedTavro&) = delete;
    CLoadedTavro& operator=(const CLoadedTavro&) = delete;

    bool Loaded() const { return m_module && m_create && m_free; }
    HMODULE Module() const { return m_module; }
    ITavro* Create() const { return m_create ? m_create() : nullptr; }
    void Free(ITavro* obj) const
    {
        if (m_free)
            m_free(obj);
    }

    // Copies bin's Tavro.dll into folder and writes ini there as Tavro.ini
    // (none when ini is null); returns the copy's path, empty on failure.
    static std::wstring CopyInto(const std::wstring& folder, const char* ini, size_t iniLength);

private:
    typedef ITavro*(TAVRO_CALL* CreateFn)();
    typedef void(TAVRO_CALL* FreeFn)(ITavro*);

    HMODULE m_module;
    CreateFn m_create;
    FreeFn m_free;
};
