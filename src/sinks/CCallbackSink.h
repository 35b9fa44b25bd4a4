// CCallbackSink: the host's callback as a sink: hands it each record's text,
// time string and fields. Set runs on any host thread at any time; Deliver on
// the worker thread. The lock makes the three callback words one value; it
// opens a cache line of its own, off the lines every logging call reads.
#pragma once
#include "ILogSink.h"
#include "CLocks.h"
#include "Tavro.h"
#include <atomic>

class CCallbackSink final : public ILogSink
{
public:
    // No callback until Set.
    CCallbackSink() : m_info{nullptr, 0, 0}, m_set(false) {}

    // The callback and its two words from the next record on; a null
    // callback turns it off.
    void Set(const TavroCallbackInfo& info)
    {
        CLocks hold(m_lock);
        m_info = info;
        m_set.store(info.callback != nullptr, std::memory_order_release);
    }
    // True while a callback is set.
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }

    // The text is wanted while a callback is set.
    bool WantsText() const override { return IsSet(); }
    // Calls the callback, when one is set and the record renders.
    void Deliver(const LogRecord& record, CRecordText& text) override;

private:
    alignas(64) CSimpleLock m_lock;
    TavroCallbackInfo m_info;
    std::atomic<bool> m_set;
};
