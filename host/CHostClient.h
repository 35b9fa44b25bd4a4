// CHostClient: one connected logger. It owns the connection and the thread
// that reads the client's hello and records, checks them, renders each one
// and appends it to the log file of the hello's process and module. Only its
// own thread touches the connection; the server reads the finished flag.
#pragma once
#include "CHostConfig.h"
#include "CHostFileTable.h"
#include "CSocket.h"
#include "CThread.h"
#include <atomic>

class CHostClient : public CThread
{
public:
    CHostClient(CSocket connection, const CHostConfig& config, CHostFileTable& files);
    ~CHostClient() override;

    // True once the thread has ended the link and closed its file.
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

    void Run() override;

private:
    void Serve();

    CSocket m_connection;
    const CHostConfig& m_config;
    CHostFileTable& m_files;
    std::atomic<bool> m_finished;
};
