// TavroLogger.hpp's macros with formats that disagree with their arguments.
// Compiled with -Werror=format, every line marked "diagnosed" must be
// reported and the compile must fail. Never linked or run.
#include "TavroLogger.hpp"

void BadWrapperFormats(tavro::Logger& log, long long big)
{
    TAVRO_LOGF(log, TAVRO_LEVEL_WARNING, "%d %d", "oops"); // diagnosed: a string for %d
    TAVRO_LOGF(log, TAVRO_LEVEL_WARNING, "%s", big);       // diagnosed: 64 bits for %s
    TAVRO_LOG_ERROR(log, "open failed: %s", 5);            // diagnosed: an int for %s
    TAVRO_LOG_AT(log, TAVRO_LEVEL_INFORMATION, "%d");      // diagnosed: no argument for %d
}
