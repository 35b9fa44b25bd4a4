#include "CNullTarget.h"

// Out of line, so that the timed loop makes a real call as it does for the
// other targets.
bool CNullTarget::Text(unsigned)
{
    return true;
}
bool CNullTarget::Format(unsigned)
{
    return true;
}
bool CNullTarget::FormatInterface(unsigned)
{
    return true;
}
bool CNullTarget::Buffer(unsigned)
{
    return true;
}
