// DES and two-key triple DES on 8-byte blocks for the simulated card and server.
//
// The simulators keep their own cipher rather than the library's helpers: those share
// one process-wide key schedule without a lock, and the simulators run on threads of
// their own beside the library under test. Each call here keeps its schedule on the stack.
#pragma once

#include <array>
#include <cstdint>

namespace krdx::sim {

using Block8 = std::array<uint8_t, 8>;
using Key16 = std::array<uint8_t, 16>;

Block8 DesEncrypt(const Block8& key, const Block8& data);
Block8 DesDecrypt(const Block8& key, const Block8& data);
// Encrypt-decrypt-encrypt with key halves K1 (bytes 0..7) and K2 (bytes 8..15).
Block8 TripleDesEncrypt(const Key16& key, const Block8& data);
Block8 TripleDesDecrypt(const Key16& key, const Block8& data);

}  // namespace krdx::sim
