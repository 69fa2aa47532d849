// The digest's code with AVX2, compiled with -mavx2 and used only where the
// processor has AVX2 and the system saves its registers (best_digest_code).
#define XXH_VECTOR XXH_AVX2
#define XXH3_CODE xxh3_avx2
#include "xxh3_code.inc"
