// tavro_bench [--quick] [--only host,calls,e2e,parts,memory,pieces]: measures Tavro.dll, spdlog
// and Quill side by side and prints one table, one "bench ..." line per figure and the goals
// ("calls": only the back-to-back calls of "host"). tavro_bench --child ...: one end-to-end or
// memory run (started by itself).
#include "CBenchRun.h"
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <string>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;
    int rc = 0;
    try
    {
        if (argc >= 3 && wcscmp(argv[1], L"--child") == 0)
            rc = CBenchRun::RunChild(argc, argv);
        else
        {
            bool quick = false;
            std::string only;
            for (int i = 1; i < argc; ++i)
            {
                if (wcscmp(argv[i], L"--quick") == 0)
                    quick = true;
                else if (wcscmp(argv[i], L"--only") == 0 && i + 1 < argc)
                    for (const wchar_t* c = argv[++i]; *c; ++c)
                        only.push_back(static_cast<char>(*c));
                else
                {
                    fprintf(stderr, "usage: tavro_bench [--quick] [--only "
                                    "host,calls,e2e,parts,memory,pieces]\n");
                    LocalFree(argv);
                    return 2;
                }
            }
            CBenchRun run(quick, only);
            rc = run.Run();
        }
    }
    catch (...)
    {
        fprintf(stderr, "tavro_bench: stopped by an exception\n");
        rc = 1;
    }
    LocalFree(argv);
    return rc;
}
