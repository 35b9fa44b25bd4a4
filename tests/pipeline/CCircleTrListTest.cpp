/*
 * Drives the ring of log entries through push and pop and checks what survives: the order when it
 * overflows, the fields of an entry, the room of its slot and the sizes it refuses. Rings come
 * from Create, which gives null for a size it can't serve, and are emptied by PopOldest, which
 * gives null when nothing is left. A popped entry still lies in its slot, so the tests read it
 * before they push again.
 */
#include "CCircleTrList.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The payload room of the slot an entry was popped from: a ring entry is its
// slot's block, whose header size field holds the room.
uint32_t SlotRoom(const LogRecord* entry)
{
    return entry ? entry->headerSize : 0;
}

std::vector<std::string> Drain(CCircleTrList& ring)
{
    std::vector<std::string> out;
    while (const LogRecord* e = ring.PopOldest())
        out.push_back(e->payload);
    return out;
}
} // namespace

TEST(CCircleTrList, FullRingKeepsTheNewestEntriesOldestFirst)
{
    std::unique_ptr<CCircleTrList> ring(CCircleTrList::Create(3));
    ASSERT_TRUE(ring);
    // Three slots and five pushes: D takes the place of A, and E that of B.
    for (const char* s : {"A", "B", "C", "D", "E"})
        ring->PushText(3, s, "MOD");
    EXPECT_EQ(3u, ring->Count());
    EXPECT_EQ((std::vector<std::string>{"C", "D", "E"}), Drain(*ring));
    EXPECT_EQ(0u, ring->Count());
    // Drained slots are reused.
    ring->PushText(2, "F", "MOD");
    EXPECT_EQ(std::vector<std::string>{"F"}, Drain(*ring));
}

TEST(CCircleTrList, EntryKeepsLevelModuleAndPushTime)
{
    std::unique_ptr<CCircleTrList> ring(CCircleTrList::Create(2));
    SYSTEMTIME before;
    GetLocalTime(&before);
    ring->PushText(4, "x", "FOURTEENCHARSS");
    const LogRecord* e = ring->PopOldest();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4, e->level);
    EXPECT_EQ(0, e->kind);
    EXPECT_STREQ("FOURTEENCHA", e->module);
    EXPECT_EQ(2u, e->payloadLength);
    EXPECT_EQ(before.wYear, e->time.wYear);
}

TEST(CCircleTrList, LongTextGrowsItsSlotAndTheSlotKeepsItsRoom)
{
    std::unique_ptr<CCircleTrList> ring(CCircleTrList::Create(1));
    // With its NUL the first text needs 8192 bytes, just the room the slot has, and the second
    // 8193, one too many. The slot then grows to exactly that and doesn't shrink again for
    // "short".
    std::string fits(8191, 'a'), grows(8192, 'b');
    // One slot: every entry comes from and goes back to the same block.
    ring->PushText(3, fits.c_str(), "M");
    const LogRecord* e = ring->PopOldest();
    EXPECT_EQ(8192u, SlotRoom(e));
    EXPECT_EQ(fits, e->payload);
    ring->PushText(3, grows.c_str(), "M");
    e = ring->PopOldest();
    EXPECT_EQ(8193u, SlotRoom(e));
    EXPECT_EQ(grows, e->payload);
    ring->PushText(3, "short", "M");
    e = ring->PopOldest();
    EXPECT_EQ(8193u, SlotRoom(e));
    EXPECT_STREQ("short", e->payload);
}

TEST(CCircleTrList, DataEntriesKeepDirectionAndTotal)
{
    std::unique_ptr<CCircleTrList> ring(CCircleTrList::Create(4));
    const unsigned char bytes[3] = {1, 2, 3};
    ring->PushData(4, bytes, 3, 2, -1, "M");
    ring->PushData(4, bytes, 0, 1, 4096, "M");
    ring->PushData(4, nullptr, 16, 1, 7, "M"); // stores nothing
    const LogRecord* a = ring->PopOldest();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->kind);
    EXPECT_EQ(2, a->direction);
    EXPECT_EQ(-1, a->total);
    EXPECT_EQ(3u, a->payloadLength);
    EXPECT_EQ(0, memcmp(bytes, a->payload, 3));
    const LogRecord* b = ring->PopOldest();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(4096, b->total);
    EXPECT_EQ(0u, b->payloadLength);
    EXPECT_EQ(nullptr, ring->PopOldest());
}

TEST(CCircleTrList, UnusableSizesMakeNoRing)
{
    EXPECT_EQ(nullptr, CCircleTrList::Create(0));
    EXPECT_EQ(nullptr, CCircleTrList::Create(0xFFFFFFFFu));
}

TEST(CCircleTrList, DataTooLargeForABlockIsNotStored)
{
    std::unique_ptr<CCircleTrList> ring(CCircleTrList::Create(2));
    const char byte = 0;
    // Only one byte lies behind the pointer, so the length must be refused before any copying.
    // Adding even 16 bytes of header to 0xFFFFFFF0 would wrap 32 bits to 0.
    ring->PushData(4, &byte, 0xFFFFFFF0u, 0, -1, "M");
    EXPECT_EQ(0u, ring->Count());
}
