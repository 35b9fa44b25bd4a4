/*
 * Locks one byte at a fixed offset. The destructor unlocks only what the constructor got, so a
 * bounded attempt that failed releases nothing.
 */
#include "CFileEndLock.h"

namespace
{
// The locked byte: 2^63 - 2^32, past the end of any file.
const DWORD kLockOffsetHigh = 0x7FFFFFFF;
// Tries of a bounded lock, 1 ms apart.
const int kBoundedTries = 50;

OVERLAPPED LockPlace()
{
    OVERLAPPED place{};
    place.Offset = 0;
    place.OffsetHigh = kLockOffsetHigh;
    return place;
}
} // namespace

CFileEndLock::CFileEndLock(HANDLE file, bool bounded) : m_file(file), m_held(false)
{
    OVERLAPPED place = LockPlace();
    if (!bounded)
    {
        m_held = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) != FALSE;
        return;
    }
    // Up to 50 tries with a sleep after each failure: about 50 ms, or more where Sleep rounds up
    // to the timer tick.
    for (int i = 0; i < kBoundedTries && !m_held; ++i)
    {
        place = LockPlace();
        m_held = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &place) != FALSE;
        if (!m_held)
            Sleep(1);
    }
}

CFileEndLock::~CFileEndLock()
{
    if (m_held)
        ReleaseOrphan(m_file);
}

void CFileEndLock::ReleaseOrphan(HANDLE file)
{
    // UnlockFileEx needs exactly the range that was locked.
    OVERLAPPED place = LockPlace();
    UnlockFileEx(file, 0, 1, 0, &place);
}
