/*
 * The constructor locks one fixed byte, blocking in a single call or trying repeatedly without
 * blocking, and the destructor unlocks it if it was had. Both take the place from LockPlace, since
 * an unlock must name exactly the locked range.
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

CFileEndLock::CFileEndLock(HANDLE file, Wait wait) : m_file(file), m_held(false)
{
    OVERLAPPED place = LockPlace();
    if (wait == kWait)
    {
        m_held = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) != FALSE;
        return;
    }
    const int tries = wait == kBounded ? kBoundedTries : 1;
    for (int i = 0; i < tries && !m_held; ++i)
    {
        // The first try comes at once, so 50 tries sleep 49 times and kNoWait never sleeps.
        if (i)
            Sleep(1);
        place = LockPlace();
        m_held = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &place) != FALSE;
    }
}

CFileEndLock::~CFileEndLock()
{
    if (m_held)
        ReleaseOrphan(m_file);
}

void CFileEndLock::ReleaseOrphan(HANDLE file)
{
    OVERLAPPED place = LockPlace();
    UnlockFileEx(file, 0, 1, 0, &place);
}
