// IRunner: the body of a thread that CThread starts. Run is called once per
// start, on the new thread.
#pragma once

class IRunner
{
public:
    virtual ~IRunner() {}
    virtual void Run() = 0;
};
