// CHostServer: the listening side of TavroHost.exe. It owns the listening
// socket, the file table and the clients, each with its own thread. Only the
// main thread runs Listen and Serve and touches the client list; no lock.
#pragma once
#include "CHostClient.h"
#include "CHostConfig.h"
#include "CHostFileTable.h"
#include "CSocket.h"
#include "CWinsock.h"
#include <memory>
#include <vector>

class CHostServer
{
public:
    enum Result
    {
        kDone = 0,      // quit after the idle time without a client
        kFailed = 1,    // bad settings, or the network can't be used
        kPortTaken = 2, // another server has the address and port
    };

    explicit CHostServer(const CHostConfig& config);
    ~CHostServer();

    // Binds the configured address and port, for this process alone.
    Result Listen();
    // Accepts and serves clients until there has been none for the idle time.
    Result Serve();

private:
    // Forgets clients whose thread has ended; all of them (waiting) with wait.
    void Reap(bool wait);
    void Accept();

    const CHostConfig& m_config;
    CWinsock m_winsock;
    CSocket m_listener;
    CHostFileTable m_files;
    std::vector<std::unique_ptr<CHostClient>> m_clients;
};
