// CFileEndLock holds, for one scope, the lock by which every logger of every
// process that appends to one file takes its turn at the file's end: an
// exclusive byte-range lock far beyond any real offset, so readers are never
// blocked. Used on the thread that writes the file; the handle's owner guards it.
#pragma once
#include <windows.h>

class CFileEndLock
{
public:
    // How long to wait for the lock.
    enum Wait
    {
        kWait,    // until it is had
        kBounded, // a few tries, about 50 ms (the exit path must not wait longer)
        kNoWait,  // one try
    };
    // Takes the lock on file, waiting as wait says.
    CFileEndLock(HANDLE file, Wait wait);
    ~CFileEndLock();
    CFileEndLock(const CFileEndLock&) = delete;
    CFileEndLock& operator=(const CFileEndLock&) = delete;

    bool Held() const { return m_held; }
    // Releases a lock that this process holds on file but whose holder can no
    // longer release it (a thread that ended inside a write).
    static void ReleaseOrphan(HANDLE file);

private:
    HANDLE m_file;
    bool m_held;
};
