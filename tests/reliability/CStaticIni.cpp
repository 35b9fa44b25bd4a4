#include "CStaticIni.h"
#include "CProcessState.h"

CStaticIni::CStaticIni(const std::string& ini) : m_module(nullptr)
{
    wchar_t program[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    std::wstring baseline(program);
    baseline.resize(baseline.rfind(L'\\') + 1);
    baseline += L"TavroBaseline.dll";
    const std::wstring copy = m_dir / L"TavroBaseline.dll";
    if (!CopyFileW(baseline.c_str(), copy.c_str(), FALSE))
        return;
    HANDLE h = CreateFileW((m_dir / L"Tavro.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, ini.data(), DWORD(ini.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != ini.size())
        return;
    m_module = LoadLibraryW(copy.c_str());
    if (m_module)
        CProcessState::Attach(m_module);
}

CStaticIni::~CStaticIni()
{
    if (!m_module)
        return;
    CProcessState::Attach(GetModuleHandleW(nullptr));
    FreeLibrary(m_module);
}
