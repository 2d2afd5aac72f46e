// Includes the stb header named by ORVANE_STB_HEADER without our warning
// flags: it is not our code, and its implementation part trips several.
// No include guard: each use names another header (and its options before).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wunused"
#include ORVANE_STB_HEADER
#pragma GCC diagnostic pop
#undef ORVANE_STB_HEADER
