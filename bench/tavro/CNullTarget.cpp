#include "CNullTarget.h"

// Out of line, so that the timed loop makes a real call as it does for the
// other targets.
void CNullTarget::Text(unsigned) {}
void CNullTarget::Format(unsigned) {}
void CNullTarget::FormatInterface(unsigned) {}
void CNullTarget::Buffer(unsigned) {}
