// MD5 digest (RFC 1321) handed over as lower-case hexadecimal text.
//
// One context per process, shared by every reader object and unprotected: callers must
// not digest from two threads at once (the library as a whole is single-threaded).
#pragma once

#include <cstdint>

namespace krdx {

// Resets the process-wide context: empty block buffer, bit count 0, initial chaining state.
void Md5Start();

// Adds count bytes to the digest.
void Md5Add(const uint8_t* bytes, uint32_t count);

// Completes the digest and appends its 32 lower-case hexadecimal characters and a NUL
// after the NUL-terminated text already in buffer (which needs room for them). The
// context is left as the final step made it, not cleared.
void Md5FinishHex(char* buffer);

// Digest of the four bytes of *value in memory order (least significant first), appended
// to buffer as by Md5FinishHex.
void Md5OfWordHex(const uint32_t* value, char* buffer);

}  // namespace krdx
