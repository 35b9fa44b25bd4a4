/*
 * Holds a DLL loaded for the object's lifetime and calls it through two exports looked up by name.
 * CopyInto comes first when a private copy is wanted: its result is the path for the constructor.
 */
#include "CLoadedTavro.h"
#include "TavroTestSupport.h"

CLoadedTavro::CLoadedTavro(const std::wstring& dllPath)
    : m_module(LoadLibraryW(dllPath.c_str())), m_create(nullptr), m_free(nullptr)
{
    // Both pointers stay null, so Loaded() is false and Create() returns null.
    if (!m_module)
        return;
    m_create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "Tavro_CreateObject")));
    m_free = reinterpret_cast<FreeFn>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "Tavro_FreeObject")));
}

CLoadedTavro::~CLoadedTavro()
{
    // Objects from Create() must be freed before this, as their code may be unmapped here.
    if (m_module)
        FreeLibrary(m_module);
}

std::wstring CLoadedTavro::CopyInto(const std::wstring& folder, const char* ini, size_t iniLength)
{
    const std::wstring dll = folder + L"\\Tavro.dll";
    if (!CopyFileW((tavro_test::ExeDirectory() + L"\\Tavro.dll").c_str(), dll.c_str(), FALSE))
        return std::wstring();
    if (ini)
    {
        HANDLE h = CreateFileW((folder + L"\\Tavro.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::wstring();
        DWORD n = 0;
        const BOOL ok = WriteFile(h, ini, DWORD(iniLength), &n, nullptr);
        CloseHandle(h);
        // A short write counts as failure too.
        if (!ok || n != iniLength)
            return std::wstring();
    }
    return dll;
}
