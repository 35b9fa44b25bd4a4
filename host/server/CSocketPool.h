// CSocketPool: sockets made ready ahead for the listener's accepts by a
// thread of its own, so that the server's thread does not wait for their
// making: each is an overlapped TCP socket already tied to the server's
// completion port under its own key, the id its client will have. The pool's
// thread makes them; the server's thread takes them. m_lock guards the ready
// list; the stop flag is atomic.
#pragma once
#include "CHandle.h"
#include "CSimpleLock.h"
#include "CSocket.h"
#include "CThread.h"
#include <winsock2.h>
#include <atomic>
#include <utility>
#include <vector>

class CSocketPool : public CThread
{
public:
    // Sockets for port, their keys drawn from nextId (which must outlive the
    // pool; 0 is never drawn).
    CSocketPool(HANDLE port, std::atomic<uint32_t>& nextId);
    ~CSocketPool() override;
    CSocketPool(const CSocketPool&) = delete;
    CSocketPool& operator=(const CSocketPool&) = delete;

    // Starts the thread; false when it can't be (Take then gives none).
    [[nodiscard]] bool Begin();
    // A ready socket and its key, or an invalid socket when none is ready.
    CSocket Take(uint32_t* key);
    // Ends the thread and closes the sockets not taken.
    void End();

    void Run() override;

    // The next key from nextId, never 0.
    static uint32_t NextKey(std::atomic<uint32_t>& nextId);

private:
    static const size_t kReady = 64;

    HANDLE m_port;
    std::atomic<uint32_t>& m_nextId;
    CSimpleLock m_lock;
    std::vector<std::pair<SOCKET, uint32_t>> m_ready; // sockets owned by the pool
    CNullHandle m_wake; // set when the list runs low, or to stop
    std::atomic<bool> m_stop;
};
