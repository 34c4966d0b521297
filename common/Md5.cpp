// RFC 1321 MD5 over one process-wide context.
#include "common/Md5.h"

#include <cstring>

namespace krdx {
namespace {

// The fill level of block is not stored: it follows from bitCount, so the two must advance
// together.
struct Md5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
};

// Zero at load, which is not a valid starting state: Md5Start must run before the first Md5Add.
Md5Context g_md5;

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Additive constants, floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, as a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t RotateLeft(uint32_t x, uint8_t n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Each round visits all 16 words in its own order: here 1, 6, 11 and on, in the third round
      // 5, 8, 11, in the last 0, 7, 14.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The sums wrap modulo 2^32, as MD5 requires; unsigned arithmetic gives this.
    const uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Start() {
  std::memset(g_md5.block, 0, sizeof g_md5.block);
  g_md5.bitCount = 0;
  std::memcpy(g_md5.state, kInitialState, sizeof g_md5.state);
}

void Md5Add(const uint8_t* bytes, uint32_t count) {
  // Taken before bitCount grows: after 3 bytes bitCount is 24 and used is 3.
  uint32_t used = static_cast<uint32_t>((g_md5.bitCount >> 3) & 63);
  g_md5.bitCount += static_cast<uint64_t>(count) << 3;
  while (count > 0) {
    // With 60 bytes held and 10 to add, 4 complete the block, it is transformed, and 6 start the
    // next one.
    const uint32_t take = count < 64 - used ? count : 64 - used;
    std::memcpy(g_md5.block + used, bytes, take);
    used += take;
    bytes += take;
    count -= take;
    if (used == 64) {
      Transform(g_md5.state, g_md5.block);
      used = 0;
    }
  }
}

void Md5FinishHex(char* buffer) {
  uint8_t length[8];
  // Saved first, because adding the padding raises bitCount and the digest needs the message's own
  // length.
  const uint64_t bits = g_md5.bitCount;
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  const uint32_t used = static_cast<uint32_t>((bits >> 3) & 63);
  static const uint8_t kPadding[64] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the length. 3 bytes held take 53; 56 held take
  // 64, the most needed and the size of kPadding; 60 held take 60.
  Md5Add(kPadding, used < 56 ? 56 - used : 120 - used);
  // These 8 bytes fill the last block, so Md5Add transforms it and state is final.
  Md5Add(length, sizeof length);

  static const char kHex[] = "0123456789abcdef";
  char* out = buffer + std::strlen(buffer);
  for (int word = 0; word < 4; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      // Low byte first: a state word 0x67452301 prints as "01234567".
      const uint8_t value = static_cast<uint8_t>(g_md5.state[word] >> (8 * byte));
      *out++ = kHex[value >> 4];
      *out++ = kHex[value & 0x0F];
    }
  }
  *out = '\0';
}

void Md5OfWordHex(const uint32_t* value, char* buffer) {
  // Least significant byte first, the order a little-endian host keeps the word in.
  const uint8_t bytes[4] = {static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8),
                            static_cast<uint8_t>(*value >> 16),
                            static_cast<uint8_t>(*value >> 24)};
  // Discards any digest in progress, since the context is shared.
  Md5Start();
  Md5Add(bytes, sizeof bytes);
  Md5FinishHex(buffer);
}

}  // namespace krdx
