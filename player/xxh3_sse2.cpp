// The digest's code with SSE2, compiled with -msse2 and used only where the
// processor reports it (best_digest_code).
#define XXH_VECTOR XXH_SSE2
#define XXH3_CODE xxh3_sse2
#include "xxh3_code.inc"
