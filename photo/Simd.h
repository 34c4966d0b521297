// Whether the photo stages use their SSE2 loops. SSE2 is the x86-64 baseline and the
// Windows build's minimum; elsewhere, or with KRDX_NO_SSE2 defined, plain loops give
// the same results.
#pragma once

#if !defined(KRDX_NO_SSE2) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define KRDX_PHOTO_SSE2 1
#include <emmintrin.h>
#else
#define KRDX_PHOTO_SSE2 0
#endif
