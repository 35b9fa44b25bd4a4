// CUnixMount owns a tmpfs mounted under /tmp for one fault test (a full or a
// read-only file system), reached through Wine's Z: drive. The mount and the
// chmod steps run in a native shell (unix_helper.sh) that Wine starts; used by
// the test's own thread only.
#pragma once
#include <string>

class CUnixMount
{
public:
    // options as for mount -o, for example "size=1m" or "ro,size=64k".
    explicit CUnixMount(const std::string& options);
    ~CUnixMount();
    CUnixMount(const CUnixMount&) = delete;
    CUnixMount& operator=(const CUnixMount&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::wstring& WinPath() const { return m_winPath; }

    // Runs unix_helper.sh with arguments and a status file; its exit status,
    // or -1 when the shell can't be started or doesn't answer.
    static int RunHelper(const std::string& arguments);
    // The Z: path of a Unix path, and back ("" when it isn't on Z:).
    static std::wstring ToWindows(const std::string& unixPath);
    static std::string ToUnix(const std::wstring& windowsPath);

private:
    std::string m_unixPath;
    std::wstring m_winPath;
    bool m_mounted = false;
};
