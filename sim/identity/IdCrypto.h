// The secrets that a simulated identity card shares with the simulated security module.
//
// The card is personalised under an issuer key: its first file names an 8-byte serial;
// the card key (both authentications) and the data key (the protected files) derive from
// the issuer key and that serial, so only a module holding the issuer key can check the
// card or turn its protected files back into the text record and photo.
//
// Protected area, files 6011 | 6012 | 6013 | 6021 back to back (214 + 256 + 1024 + 1024
// bytes): the plaintext holds the text record at 0, the photo at 256, zeros up to 1494
// and the fifth file's 1024 bytes from 1494. It is stored XOR-ed with a keystream of
// triple-DES blocks: block j (bytes 8j..8j+7) = 3DES(data key, j as 4 bytes, "KRDX").
// An empty fifth file is stored as plain zeros.
#pragma once

#include <cstdint>

#include "sim/Card.h"
#include "sim/identity/IdentityData.h"
#include "sim/identity/SimDes.h"

namespace krdx::sim {

// Default issuer key: the ASCII text "KRDX-SIM-ISSUER!".
constexpr Key16 kDefaultIssuerKey = {'K', 'R', 'D', 'X', '-', 'S', 'I', 'M',
                                     '-', 'I', 'S', 'S', 'U', 'E', 'R', '!'};

constexpr size_t kFirstFileSize = 32;
constexpr size_t kSerialOffset = 0;       // first file: 8-byte serial
constexpr size_t kFifthFlagOffset = 8;    // first file: 1 when the fifth file holds data
constexpr size_t kLayoutOffset = 9;       // first file: layout version (1)

constexpr size_t kSecondFileSize = 214;
constexpr size_t kThirdFileSize = 256;
constexpr size_t kFourthFileSize = 1024;
constexpr size_t kFifthFileSize = 1024;
constexpr size_t kSecondFileArea = 0;
constexpr size_t kThirdFileArea = 214;
constexpr size_t kFourthFileArea = 470;
constexpr size_t kFifthFileArea = 1494;
constexpr size_t kProtectedAreaSize = 2518;
constexpr size_t kAreaTextOffset = 0;
constexpr size_t kAreaPhotoOffset = 256;

Key16 DeriveCardKey(const Key16& issuer, const uint8_t* serial);
Key16 DeriveDataKey(const Key16& issuer, const uint8_t* serial);
// XORs count bytes that start at area offset `at` with the keystream.
void ApplyKeystream(const Key16& dataKey, size_t at, uint8_t* bytes, size_t count);

Bytes BuildFirstFile(const Bytes& serial, bool fifthFilePresent);
// The protected area as the card stores it.
Bytes SealProtectedArea(const Key16& issuer, const Bytes& serial, const IdentityData& data);
Block8 ToBlock(const uint8_t* bytes);

}  // namespace krdx::sim
