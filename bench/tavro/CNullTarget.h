// CNullTarget: a target whose calls do nothing; timing it gives the cost of
// the timer and the call through the interface, which the figures leave out.
// No state: any thread may call it.
#pragma once
#include "ILogTarget.h"

class CNullTarget : public ILogTarget
{
public:
    const char* System() const override { return "null"; }
    bool Open(const TargetSetup&) override { return true; }
    [[nodiscard]] bool Text(unsigned) override;
    [[nodiscard]] bool Format(unsigned) override;
    [[nodiscard]] bool FormatInterface(unsigned) override;
    [[nodiscard]] bool Buffer(unsigned) override;
    void Close() override {}
};
