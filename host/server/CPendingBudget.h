// CPendingBudget: the memory that the server's clients hold for records not
// yet whole, against [Host] Max Pending. Each client holds a PendingCharge of
// it: what its unfinished record takes now, or the whole record once it was
// granted. Records larger than a sixteenth of the limit ("big") share at most
// three quarters of it, so that clients that announce the largest records and
// stop sending can't hold up every other client until they are ended. Server
// thread only; no lock.
#pragma once
#include <cstdint>

struct PendingCharge
{
    uint64_t bytes = 0; // held against the limit
    bool big = false;   // for a big record
};

class CPendingBudget
{
public:
    explicit CPendingBudget(uint64_t limitBytes);

    // True when a record of wholeBytes (its header and payload) is big.
    bool IsBig(uint64_t wholeBytes) const { return wholeBytes > m_limit / 16; }
    // Raises *charge to bytes when that fits: within the limit, and for a big
    // record within the big records' share, or the first big record held at
    // all (a record larger than the share, or one that finds the memory held
    // by records that can't move, is taken on its own). force grants it in
    // any case. False (nothing changed) when it does not fit.
    [[nodiscard]] bool Grow(PendingCharge* charge, uint64_t bytes, bool big, bool force);
    // Sets *charge to bytes without a check: what a client holds after its
    // bytes came (never more than it was granted).
    void Set(PendingCharge* charge, uint64_t bytes, bool big);
    void Release(PendingCharge* charge) { Set(charge, 0, false); }

    uint64_t Limit() const { return m_limit; }
    uint64_t Held() const { return m_held; }
    uint64_t BigHeld() const { return m_bigHeld; }
    // Rises each time a charge goes down: memory came free.
    uint64_t Releases() const { return m_releases; }

private:
    uint64_t m_limit;
    uint64_t m_held;
    uint64_t m_bigHeld;
    uint64_t m_bigCount; // charges with big set
    uint64_t m_releases;
};
