// CTavroTarget: one Tavro logger through Tavro.dll's exports, with the time,
// module, thread and level columns. Open and Close on the controlling thread,
// the logging calls on any benchmark thread; the logger does its own locking.
#pragma once
#include "ILogTarget.h"

class CTavroTarget : public ILogTarget
{
public:
    CTavroTarget();
    ~CTavroTarget() override;

    const char* System() const override { return "tavro"; }
    bool Open(const TargetSetup& setup) override;
    [[nodiscard]] bool Text(unsigned i) override;
    [[nodiscard]] bool Format(unsigned i) override;
    [[nodiscard]] bool FormatInterface(unsigned i) override;
    [[nodiscard]] bool Buffer(unsigned i) override;
    void Close() override;
    // Closes the logger dropping what is still queued.
    void CloseDiscarding();

    ITavro* Logger() const { return m_logger; }

private:
    ITavro* m_logger;
};
