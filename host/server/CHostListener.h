// CHostListener: the server's listening socket and the accepts it keeps
// pending on the server's completion port (AcceptEx), each with the socket
// that the next connection is taken into (made ahead by a CSocketPool when
// one is given). Server thread only; no lock.
#pragma once
#include "CSocket.h"
#include "CSocketPool.h"
#include <winsock2.h>
#include <mswsock.h>
#include <memory>
#include <vector>

class CHostListener
{
public:
    enum Result
    {
        kListening,
        kFailed,    // the address can't be used, or Winsock failed
        kPortTaken, // another server has the address and port
    };

    CHostListener();
    ~CHostListener();

    // Binds address:port for this process alone, listens, and ties the
    // socket to port (completion key 0).
    Result Listen(const char* address, uint16_t port, HANDLE completionPort);
    // Takes the sockets for the accepts from pool (not owned; it must outlive
    // the listener's accepts) before it makes them itself.
    void UsePool(CSocketPool* pool) { m_pool = pool; }
    // Keeps kPending accepts pending; false when none could be.
    [[nodiscard]] bool Arm();
    // The accept that overlapped belongs to has completed (ok: it succeeded):
    // its connected socket and the peer's address, or an invalid socket;
    // *key is the completion key the socket is tied to already (0: not
    // tied). The accept is pending no more; Arm posts a new one.
    CSocket Take(OVERLAPPED* overlapped, bool ok, sockaddr_in* peer, uint32_t* key);
    // True when overlapped is one of the accepts.
    bool Owns(const OVERLAPPED* overlapped) const;
    // Accepts still pending (a closed listener's complete, aborted).
    size_t Pending() const;
    // Closes the listening socket; pending accepts complete aborted.
    void Close();
    bool IsOpen() const { return m_socket.IsValid(); }

private:
    struct Accept
    {
        OVERLAPPED overlapped;
        CSocket socket;
        uint32_t key; // its completion key when the pool tied it, else 0
        bool pending;
        char addresses[2 * (sizeof(sockaddr_in) + 16)];
    };
    static const size_t kPending = 16;

    CSocket m_socket;
    LPFN_ACCEPTEX m_acceptEx;
    LPFN_GETACCEPTEXSOCKADDRS m_addresses;
    std::vector<std::unique_ptr<Accept>> m_accepts;
    CSocketPool* m_pool;
};
