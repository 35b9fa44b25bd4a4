// A DLL built and linked like Tavro.dll (the same static C and C++ runtime,
// exceptions, the same system imports) that does nothing of its own: what
// loading and unloading it costs is the platform's share of what a load of
// Tavro.dll costs.
#include <windows.h>
#include <shlwapi.h>
#include <winsock2.h>
#include <vector>

extern "C" __declspec(dllexport) int BaselineWork(int n)
{
    try
    {
        std::vector<char> v(static_cast<size_t>(n));
        return int(v.size()) + PathIsRelativeW(L"x") + GetSystemMetrics(0) + int(ntohl(1));
    }
    catch (...)
    {
        return 0;
    }
}
