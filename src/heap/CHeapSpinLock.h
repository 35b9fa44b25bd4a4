// CHeapSpinLock is the record heap's recursive spin lock: a lock word (0 free, 1 held), a
// recursion count and the owner's thread id. Any thread may take it; the lock word changes only by
// atomic exchange, the count and owner only under the lock. All-zero words are a free lock.
#pragma once
#include <windows.h>
#include <atomic>

class CHeapSpinLock
{
public:
    // No constructor on purpose (the atomics' own are trivial): a zero-filled static instance is a
    // free lock before any constructor runs.
    void Acquire() noexcept
    {
        const DWORD self = GetCurrentThreadId();
        if (m_word.load(std::memory_order_relaxed) == 0 && m_word.exchange(1) == 0)
        {
            m_owner.store(self, std::memory_order_relaxed);
            m_count = 1;
            return;
        }
        AcquireContended(self);
    }

    void Release() noexcept
    {
        if (--m_count == 0)
        {
            m_owner.store(0, std::memory_order_relaxed);
            m_word.exchange(0); // a full fence, as the taking exchange
        }
    }

    // Takes the lock unless another thread still holds it after attempts
    // tries (the exit path: a thread that has ended never lets go).
    bool TryAcquire(unsigned attempts) noexcept;

    // Back to the free state; only while no thread can hold the lock.
    void Clear() noexcept;
    // Whether the calling thread holds the lock.
    [[nodiscard]] bool HeldByCaller() const noexcept;

    // Scoped hold: acquires in the constructor, releases in the destructor.
    class CHold
    {
    public:
        explicit CHold(CHeapSpinLock& lock) noexcept : m_lock(lock) { m_lock.Acquire(); }
        ~CHold() { m_lock.Release(); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CHeapSpinLock& m_lock;
    };

private:
    void AcquireContended(DWORD self) noexcept;

    std::atomic<LONG> m_word;
    unsigned m_count;
    std::atomic<DWORD> m_owner; // read by contending threads: their own id means a recursive take
};
