// CStaticCore: for test programs that link the logger's libraries instead of
// loading Tavro.dll, so that they share its record heap and can read its
// figures. Loading the program attaches the process state the DLL would
// (its module, the program's folder); any thread may read the heap.
#pragma once
#include "HeapCheck.h"
#include "RecordHeap.h"

class CStaticCore
{
public:
    // Walks the record heap; false when it is damaged. *out receives its figures.
    static bool Heap(DlHeapStats* out);
};
