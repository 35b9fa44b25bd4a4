// CSpdlogTarget: one spdlog logger on a basic file sink, either asynchronous
// (its own pool: one worker, a queue of kQueueSlots, blocking when full) or
// synchronous (the sink's mutex). Open and Close on the controlling thread,
// the logging calls on any benchmark thread; spdlog does its own locking.
#pragma once
#include "ILogTarget.h"
#include <memory>

class CSpdlogTarget : public ILogTarget
{
public:
    static const unsigned kQueueSlots = 8192;

    explicit CSpdlogTarget(bool async);
    ~CSpdlogTarget() override;

    const char* System() const override { return m_async ? "spdlog-async" : "spdlog-sync"; }
    bool Open(const TargetSetup& setup) override;
    [[nodiscard]] bool Text(unsigned i) override;
    [[nodiscard]] bool Format(unsigned i) override;
    [[nodiscard]] bool FormatInterface(unsigned i) override;
    [[nodiscard]] bool Buffer(unsigned i) override;
    void Close() override;

private:
    struct SState;
    bool m_async;
    std::unique_ptr<SState> m_state;
};
