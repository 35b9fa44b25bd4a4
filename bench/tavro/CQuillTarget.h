// CQuillTarget: one Quill 12 logger on a file sink of its own, fed through
// the frontend queue of each logging thread and written by Quill's one
// backend thread, which the first Open starts and which runs until the
// process ends. Open and Close on the controlling thread, the logging calls
// on any benchmark thread; Quill does its own locking.
#pragma once
#include "ILogTarget.h"
#include <memory>

class CQuillTarget : public ILogTarget
{
public:
    CQuillTarget();
    ~CQuillTarget() override;

    const char* System() const override { return "quill"; }
    // Quill's back-trace keeps what its own call logs, not filtered messages.
    bool HasRing() const override { return false; }
    bool Open(const TargetSetup& setup) override;
    // The text as an argument of "{}": the call carries its characters, as
    // the other systems' calls do.
    [[nodiscard]] bool Text(unsigned i) override;
    [[nodiscard]] bool Format(unsigned i) override;
    [[nodiscard]] bool FormatInterface(unsigned i) override;
    // The buffer through Quill's to_hex, formatted on the calling thread.
    [[nodiscard]] bool Buffer(unsigned i) override;
    void Close() override;

private:
    struct SState;
    std::unique_ptr<SState> m_state;
};
