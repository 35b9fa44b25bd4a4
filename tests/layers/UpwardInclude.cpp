// A source of a lower library that includes a header of a higher one (or of a
// sibling): it must not build, because no library sees those folders.
#include LAYER_PROBE_HEADER
