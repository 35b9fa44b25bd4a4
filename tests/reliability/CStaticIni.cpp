/*
 * Attaches the process state to a DLL copy in a temporary folder, then back to the program on
 * destruction if that copy loaded.
 */
#include "CStaticIni.h"
#include "CProcessState.h"

CStaticIni::CStaticIni(const std::string& ini)
{
    const std::wstring dll = CLoadedTavro::CopyInto(m_dir.Path(), ini.data(), ini.size());
    if (dll.empty())
        return;
    m_copy.reset(new CLoadedTavro(dll));
    if (m_copy->Module())
        CProcessState::Attach(m_copy->Module());
}

CStaticIni::~CStaticIni()
{
    if (Ready())
        CProcessState::Attach(GetModuleHandleW(nullptr));
}
