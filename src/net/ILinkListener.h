// ILinkListener: told when a logger's link to the log server has ended by
// itself (the server closed or reset it, or it broke), never when the logger
// ended it. Called on the link's client thread; an implementation must not
// wait there for long, nor for the logger's other threads.
#pragma once

class ILinkListener
{
public:
    virtual ~ILinkListener() {}
    // The link that was up (its hello sent) is down now; called once per link.
    virtual void LinkLost() = 0;
};
