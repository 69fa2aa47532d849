// The digest's code for any processor. On x86 it keeps to plain integer
// code, which the 32-bit build may meet without SSE2; elsewhere the header
// takes what the target always has.
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define XXH_VECTOR XXH_SCALAR
#endif
#define XXH3_CODE xxh3_plain
#include "xxh3_code.inc"
