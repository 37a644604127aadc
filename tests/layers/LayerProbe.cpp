// Compiled by the layer checks, with the one include that a case names.
#include QTX_LAYER_PROBE_HEADER
