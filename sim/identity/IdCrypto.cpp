/*
 * Derives the card and data keys from the issuer key and serial, and builds the stored images of
 * the card's files. SealProtectedArea lays out the plaintext, then runs ApplyKeystream over it.
 * XOR undoes itself, so the same call with the same key and offset gives the plaintext back.
 */
#include "sim/identity/IdCrypto.h"

#include <algorithm>

namespace krdx::sim {
namespace {

// Two halves of a derived key: the serial enciphered as it is and with each byte
// XOR-ed with `diversifier`.
Key16 Derive(const Key16& issuer, const uint8_t* serial, uint8_t first, uint8_t second) {
  Block8 a{}, b{};
  for (size_t i = 0; i < 8; ++i) {
    a[i] = static_cast<uint8_t>(serial[i] ^ first);
    b[i] = static_cast<uint8_t>(serial[i] ^ second);
  }
  const Block8 left = TripleDesEncrypt(issuer, a);
  const Block8 right = TripleDesEncrypt(issuer, b);
  Key16 key{};
  std::copy(left.begin(), left.end(), key.begin());
  std::copy(right.begin(), right.end(), key.begin() + 8);
  return key;
}

}  // namespace

Block8 ToBlock(const uint8_t* bytes) {
  Block8 block{};
  std::copy(bytes, bytes + 8, block.begin());
  return block;
}

Key16 DeriveCardKey(const Key16& issuer, const uint8_t* serial) {
  // Together with 0x5A and 0xA5 below, the four masks differ, so the two keys come from four
  // different blocks. A serial byte 0x20 becomes 20 and DF here, 7A and 85 there.
  return Derive(issuer, serial, 0x00, 0xFF);
}

Key16 DeriveDataKey(const Key16& issuer, const uint8_t* serial) {
  return Derive(issuer, serial, 0x5A, 0xA5);
}

void ApplyKeystream(const Key16& dataKey, size_t at, uint8_t* bytes, size_t count) {
  size_t i = 0;
  while (i < count) {
    const size_t position = at + i;
    const uint32_t j = static_cast<uint32_t>(position / 8);
    const Block8 counter = {static_cast<uint8_t>(j >> 24), static_cast<uint8_t>(j >> 16),
                            static_cast<uint8_t>(j >> 8),  static_cast<uint8_t>(j),
                            'K', 'R', 'D', 'X'};
    const Block8 stream = TripleDesEncrypt(dataKey, counter);
    // Only the first block can start part-way. With at = 214, the start of file 6012, position / 8
    // is block 26 and k starts at 6, so a file can be processed without those before it.
    for (size_t k = position % 8; k < 8 && i < count; ++k, ++i) bytes[i] ^= stream[k];
  }
}

Bytes BuildFirstFile(const Bytes& serial, bool fifthFilePresent) {
  Bytes file(kFirstFileSize, 0);
  std::copy(serial.begin(), serial.begin() + std::min<size_t>(8, serial.size()), file.begin());
  file[kFifthFlagOffset] = fifthFilePresent ? 1 : 0;
  file[kLayoutOffset] = 1;
  const char tag[] = "KRDX SIM IDENTITY CARD";  // 22 characters fill bytes 10..31
  // Leaves out the literal's terminating zero, which would fall just past the 32-byte file.
  std::copy(tag, tag + 22, file.begin() + 10);
  return file;
}

Bytes SealProtectedArea(const Key16& issuer, const Bytes& serial, const IdentityData& data) {
  Bytes area(kProtectedAreaSize, 0);
  std::copy(data.text.begin(), data.text.end(), area.begin() + kAreaTextOffset);
  // The photo crosses a file border: it starts 42 bytes into 6012 and ends in 6013.
  std::copy(data.photo.begin(), data.photo.end(), area.begin() + kAreaPhotoOffset);
  const bool fifth = !data.fifthFile.empty();
  if (fifth) {
    std::copy(data.fifthFile.begin(),
              data.fifthFile.begin() + std::min(kFifthFileSize, data.fifthFile.size()),
              area.begin() + kFifthFileArea);
  }
  const Key16 dataKey = DeriveDataKey(issuer, serial.data());
  // Stops at 1494 when there is no fifth file, so its zeros stay plain.
  ApplyKeystream(dataKey, 0, area.data(), fifth ? kProtectedAreaSize : kFifthFileArea);
  return area;
}

}  // namespace krdx::sim
