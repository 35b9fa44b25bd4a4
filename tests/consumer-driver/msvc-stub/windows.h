/* The few Windows SDK types that Tavro.h uses, for compiling the MSVC-ABI
 * caller without an SDK; their sizes are those of the SDK's. */
#ifndef TAVRO_MSVC_STUB_WINDOWS_H
#define TAVRO_MSVC_STUB_WINDOWS_H
#include <stddef.h>
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef unsigned int UINT_PTR;
typedef wchar_t WCHAR;
#define CALLBACK __stdcall
#endif
