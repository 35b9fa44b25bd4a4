// CIniWatch follows one Tavro.ini for running loggers: a change notification
// on its folder, which workers wait on and look at, and the override keys,
// read again when the file's time or size changed. Host threads start it;
// any worker refreshes it. m_lock guards re-arming the notification, the
// file's last stamp and the setting; the handle is published once, atomically.
#pragma once
#include "CHandle.h"
#include "CLevelOverride.h"
#include "CProcessState.h"
#include "CSimpleLock.h"
#include <windows.h>
#include <atomic>
#include <cstdint>

class CIniWatch
{
public:
    // Follows the file at iniPath (a longer one than a configuration file
    // path may be follows nothing). Opens nothing yet.
    explicit CIniWatch(const wchar_t* iniPath);
    CIniWatch(const CIniWatch&) = delete;
    CIniWatch& operator=(const CIniWatch&) = delete;

    // Begins watching the file's folder; later calls do nothing. Any thread.
    void Start();
    // Signalled once the folder has changed, until a Refresh re-arms it; null
    // when the folder can't be watched (Refresh then looks at the file's time
    // and size whenever it is called).
    HANDLE ChangeHandle() const { return m_handle.load(std::memory_order_acquire); }
    // Re-arms a notification that fired and, when the file's time or size is
    // not what it was, reads the keys again. Returns the override as the file
    // has it. Any thread; a few kernel calls, none when nothing fired.
    CLevelOverride Refresh();

    // The watch of the Tavro.ini beside the library, for the whole process.
    static CIniWatch& Library();

private:
    struct Stamp
    {
        bool exists;
        uint64_t written;
        uint64_t size;
        bool operator!=(const Stamp& other) const
        {
            return exists != other.exists || written != other.written || size != other.size;
        }
    };
    Stamp Look() const;

    wchar_t m_path[CProcessState::kConfigFileChars];
    CSimpleLock m_lock;
    CChangeHandle m_change;
    std::atomic<HANDLE> m_handle; // m_change's handle once watching, else null
    bool m_started;
    bool m_read; // the keys have been read at least once
    Stamp m_stamp;
    CLevelOverride m_setting;
};
