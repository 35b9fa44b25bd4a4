// CSequenceLedger checks the messages of one logger as they are delivered:
// each producer thread numbers its messages 0, 1, 2, ...; the ledger keeps,
// per thread, the last number seen and counts repeats, reorders and gaps.
// Fed by one thread at a time (a logger's worker); read after the logger closed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSequenceLedger
{
public:
    explicit CSequenceLedger(unsigned threads);

    // One delivered message: producer thread and its number.
    void Note(unsigned thread, int64_t number);

    // Thread out of range, a number at or below the last one of its thread.
    uint64_t Misordered() const { return m_misordered; }
    // Numbers skipped (a later number arrived before every earlier one).
    uint64_t Skipped() const { return m_skipped; }
    uint64_t Delivered() const { return m_delivered; }
    // The last number seen of thread, -1 before the first.
    int64_t Last(unsigned thread) const { return m_last[thread]; }

    // True when every thread delivered exactly 0 .. each - 1, once, in order.
    bool Complete(int64_t each) const;
    // A line on what went wrong, for a failure message.
    std::string Describe() const;

private:
    std::vector<int64_t> m_last;
    uint64_t m_misordered = 0;
    uint64_t m_skipped = 0;
    uint64_t m_delivered = 0;
};
