// Misuse and damage the heap must not survive: each ends the process through abort (exit code 3),
// not through an access violation and not by carrying on.
#include "RecordHeap.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>

namespace
{
struct MisuseCase
{
    const char* name;
    void (*run)();
};

void DoubleFreeOfSmallBlock()
{
    void* p = dlmalloc(64);
    void* guard = dlmalloc(64);
    dlfree(p);
    dlfree(p);
    dlfree(guard);
}

void DoubleFreeAfterMergingBackwards()
{
    void* a = dlmalloc(100);
    void* b = dlmalloc(100);
    void* guard = dlmalloc(100);
    dlfree(a);
    dlfree(b); // joins a's free chunk; b's header now lies inside it
    dlfree(b);
    dlfree(guard);
}

void DoubleFreeAfterMergingIntoTop()
{
    void* a = dlmalloc(5000);
    dlfree(a);
    dlfree(a);
}

void DoubleFreeOfTreeBinBlock()
{
    void* a = dlmalloc(5000);
    void* guard = dlmalloc(16);
    dlfree(a);
    dlfree(a);
    dlfree(guard);
}

void DoubleFreeOfMappedBlock()
{
    void* warm = dlmalloc(16);
    void* p = dlmalloc(400000);
    dlfree(p);
    dlfree(p); // its mapping is gone already
    dlfree(warm);
}

void FreeOfStackBuffer()
{
    alignas(8) char buffer[64] = {};
    dlfree(dlmalloc(16));
    dlfree(buffer + 8);
}

void FreeOfProcessHeapBlock()
{
    dlfree(dlmalloc(16));
    void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64);
    dlfree(p);
}

void FreeOfVirtualAllocBlock()
{
    dlfree(dlmalloc(16));
    char* p = static_cast<char*>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    dlfree(p + 8);
}

void FreeOfMisalignedPointer()
{
    char* p = static_cast<char*>(dlmalloc(64));
    dlfree(p + 4);
}

void FreeOfInteriorPointer()
{
    char* p = static_cast<char*>(dlmalloc(9000));
    std::memset(p, 0, 9000);
    dlfree(p + 1024);
}

void BinLinkBelowHeap()
{
    void* a = dlmalloc(64);
    void* guard = dlmalloc(64);
    dlfree(a);
    *static_cast<void**>(a) = reinterpret_cast<void*>(0x10); // written after free
    dlmalloc(64);
    dlfree(guard);
}

void OverrunClearsNextHeader()
{
    char* a = static_cast<char*>(dlmalloc(60));
    char* b = static_cast<char*>(dlmalloc(60));
    void* guard = dlmalloc(60);
    std::memset(a, 0, 64); // four bytes past the end: b's header
    dlfree(b);
    dlfree(guard);
}

void NextHeaderDeniesChunkInUse()
{
    char* a = static_cast<char*>(dlmalloc(60));
    char* b = static_cast<char*>(dlmalloc(60));
    void* guard = dlmalloc(60);
    reinterpret_cast<size_t*>(b)[-1] &= ~size_t(1); // b says a is free
    dlfree(a);
    dlfree(guard);
}

void PreviousMarkedFreeButInUse()
{
    char* a = static_cast<char*>(dlmalloc(60));
    char* b = static_cast<char*>(dlmalloc(60));
    void* guard = dlmalloc(60);
    reinterpret_cast<size_t*>(b)[-2] = 64;          // a's last word as if it were a's foot
    reinterpret_cast<size_t*>(b)[-1] &= ~size_t(1); // and b claiming a is free
    dlfree(b);
    dlfree(a);
    dlfree(guard);
}
void SameBlockTwiceInOneGroupFree()
{
    void* blocks[3] = {dlmalloc(60), dlmalloc(60), nullptr};
    blocks[2] = blocks[0];
    dlfree_many(blocks, 3);
}

void GroupFreeOfABlockWhoseNeighbourWasFreed()
{
    // Cut from one chunk, so the two are neighbours; the second is freed
    // twice, once alone and once in the group, where it must not be joined.
    void* blocks[3];
    ASSERT_EQ(3u, dlmalloc_many(60, 3, blocks));
    dlfree(blocks[1]);
    dlfree_many(blocks, 2);
}
} // namespace

class RecordHeapMisuse : public ::testing::TestWithParam<MisuseCase>
{
};

TEST_P(RecordHeapMisuse, EndsTheProcessWithAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetParam().run(), ::testing::ExitedWithCode(3), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordHeapMisuse,
    ::testing::Values(MisuseCase{"DoubleFreeOfSmallBlock", DoubleFreeOfSmallBlock},
                      MisuseCase{"DoubleFreeAfterMergingBackwards",
                                 DoubleFreeAfterMergingBackwards},
                      MisuseCase{"DoubleFreeAfterMergingIntoTop", DoubleFreeAfterMergingIntoTop},
                      MisuseCase{"DoubleFreeOfTreeBinBlock", DoubleFreeOfTreeBinBlock},
                      MisuseCase{"DoubleFreeOfMappedBlock", DoubleFreeOfMappedBlock},
                      MisuseCase{"FreeOfStackBuffer", FreeOfStackBuffer},
                      MisuseCase{"FreeOfProcessHeapBlock", FreeOfProcessHeapBlock},
                      MisuseCase{"FreeOfVirtualAllocBlock", FreeOfVirtualAllocBlock},
                      MisuseCase{"FreeOfMisalignedPointer", FreeOfMisalignedPointer},
                      MisuseCase{"FreeOfInteriorPointer", FreeOfInteriorPointer},
                      MisuseCase{"BinLinkBelowHeap", BinLinkBelowHeap},
                      MisuseCase{"OverrunClearsNextHeader", OverrunClearsNextHeader},
                      MisuseCase{"NextHeaderDeniesChunkInUse", NextHeaderDeniesChunkInUse},
                      MisuseCase{"PreviousMarkedFreeButInUse", PreviousMarkedFreeButInUse},
                      MisuseCase{"SameBlockTwiceInOneGroupFree", SameBlockTwiceInOneGroupFree},
                      MisuseCase{"GroupFreeOfABlockWhoseNeighbourWasFreed",
                                 GroupFreeOfABlockWhoseNeighbourWasFreed}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });
