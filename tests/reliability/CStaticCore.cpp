#include "CStaticCore.h"
#include "CProcessState.h"

namespace
{
// The DLL's entry point does this at load; here the program is the module.
struct AttachAtLoad
{
    AttachAtLoad() { CProcessState::Attach(GetModuleHandleW(nullptr)); }
} g_attach;
} // namespace

bool CStaticCore::Heap(DlHeapStats* out)
{
    DlHeapStats stats{};
    const bool ok = dlheap_check(&stats);
    if (out)
        *out = stats;
    return ok;
}
