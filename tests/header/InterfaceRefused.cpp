// Every use of ITavro's methods under the Microsoft C++ ABI, each of which
// must be refused at compile time with the text that names the C exports and
// TavroLogger.hpp; the handle type, the C exports and the wrapper stay usable
// (the unmarked lines compile). Never linked or run.
#include "TavroLogger.hpp"

int RefusedInterfaceCalls(ITavro* log, const TavroOpenParams* params)
{
    int ok = log->Open(params);                    // refused: Open
    ok += log->LogRawStrA(3, "text", "MOD");       // refused: LogRawStrA
    ok += log->LogFmtStrExA("MOD", 3, "%d", 1);    // refused: LogFmtStrExA
    ok += log->SetProperty(TAVRO_PROP_LEVEL, 4, 3); // refused: SetProperty
    ok += log->Close(0);                           // refused: Close
    log->Release();                                // refused: Release
    delete log;                                    // refused: the destructor
    return ok;
}

int StillUsable(const TavroOpenParams* params)
{
    ITavro* raw = Tavro_CreateObject();
    int ok = Tavro_Open(raw, params) + Tavro_LogRawStrA(raw, 3, "text");
    Tavro_FreeObject(raw);
    tavro::Logger log;
    ok += log.Open(*params) ? 1 : 0;
    return ok + (log.Get() != nullptr ? 1 : 0);
}
