// The personal data that a simulated identity card carries: its 256-byte text record,
// its 1024-byte WLT photo and, optionally, 1024 bytes of a fifth file.
//
// Identity file format (for krdx-sim --identity): the 256-byte text record, then the
// 1024-byte WLT photo, then optionally the 1024 bytes of the fifth file; nothing else.
// A file of 1280 bytes gives a card whose fifth file is empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Card.h"

namespace krdx::sim {

constexpr size_t kIdTextSize = 256;
constexpr size_t kIdPhotoSize = 1024;
constexpr size_t kIdFifthFileSize = 1024;

// The text record's fields in the card's layout, as UTF-8 text; each becomes UCS-2
// little-endian, cut or padded with spaces to its width in characters.
struct IdTextFields {
  std::string name;        // 15
  std::string sex;         // 1 ("1" male, "2" female)
  std::string nation;      // 2 ("01" ...)
  std::string birthDate;   // 8 (YYYYMMDD)
  std::string address;     // 35
  std::string idNumber;    // 18
  std::string authority;   // 15
  std::string validFrom;   // 8
  std::string validTo;     // 8 (or "长期")
  std::string reserved;    // 18
};

// Field widths in characters, in record order.
constexpr int kIdFieldWidths[10] = {15, 1, 2, 8, 35, 18, 15, 8, 8, 18};

struct IdentityData {
  std::array<uint8_t, kIdTextSize> text{};
  std::array<uint8_t, kIdPhotoSize> photo{};
  Bytes fifthFile;  // empty: the card's fifth file holds zeros; else kIdFifthFileSize bytes
};

std::array<uint8_t, kIdTextSize> BuildTextRecord(const IdTextFields& fields);

// A field of any layout: its UTF-8 text and its width in characters.
struct LayoutField {
  std::string text;
  int width;
};
// The fields one after another from byte 0, each padded with spaces to its width; the
// rest of the record is spaces.
std::array<uint8_t, kIdTextSize> BuildLayoutRecord(const std::vector<LayoutField>& fields);
// The field texts back (UTF-8, trailing spaces removed).
IdTextFields ParseTextRecord(const uint8_t* text);

// A fictitious person with the project's sample portrait and a filled fifth file: a
// resident identity card (krdx-sim --card id).
IdentityData SampleIdentity();
// The same portrait on the other cards of the simulator, each with invented data:
IdentityData SampleHkMacaoTaiwanIdentity();    // residence permit, type letter J (id:J)
IdentityData SampleForeignPermanentIdentity();  // foreign permanent resident card, I (id:I)
IdentityData SampleExpiredIdentity();           // resident card whose validity ended in 2020
IdentityData SampleUnknownLayoutIdentity();     // type letter X, a layout no tool knows
// The sample portrait as a WLT photo.
std::array<uint8_t, kIdPhotoSize> SamplePhoto();

bool LoadIdentityFile(const std::string& path, IdentityData* out, std::string* error);
bool SaveIdentityFile(const std::string& path, const IdentityData& data, std::string* error);

}  // namespace krdx::sim
