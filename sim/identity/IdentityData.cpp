#include "sim/identity/IdentityData.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace krdx::sim {
namespace {

// UTF-8 to UCS-2 code units (characters beyond the basic plane become '?').
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  // The body advances i past the lead byte and its continuation bytes.
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // Stays '?' for a byte that cannot start a character, such as a stray continuation byte; that
    // byte alone is consumed.
    uint32_t code = '?';
    size_t extra = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    }
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
      // Each continuation byte adds six bits: E5 BC A0 gives 5, then 0x17C, then 0x5F20. The loop
      // also stops at the end of the text, so a cut-off character is not read past it.
      code = (code << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    }
    out.push_back(code > 0xFFFF ? u'?' : static_cast<char16_t>(code));
  }
  return out;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    const uint32_t c = unit;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // The reverse of the three-byte case above: 0x5F20 gives E5 BC A0.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The order must match kIdFieldWidths, and index must be 0 to 9, as it is not checked. The pointer
// refers into f; ParseTextRecord writes through it, which is allowed because its own object is not
// const.
const std::string* FieldOf(const IdTextFields& f, int index) {
  const std::string* fields[10] = {&f.name,     &f.sex,       &f.nation,    &f.birthDate,
                                   &f.address,  &f.idNumber,  &f.authority, &f.validFrom,
                                   &f.validTo,  &f.reserved};
  return fields[index];
}

}  // namespace

std::array<uint8_t, kIdTextSize> BuildTextRecord(const IdTextFields& fields) {
  std::array<uint8_t, kIdTextSize> record{};
  // The widths add up to 128 characters of two bytes, so at ends at exactly 256. Changing a width
  // without keeping that sum would leave a gap or write past the array.
  size_t at = 0;
  for (int f = 0; f < 10; ++f) {
    const std::u16string text = Utf16(*FieldOf(fields, f));
    for (int k = 0; k < kIdFieldWidths[f]; ++k) {
      const char16_t unit = k < static_cast<int>(text.size()) ? text[static_cast<size_t>(k)] : u' ';
      // Low byte first: 0x5F20 is stored as 20 5F.
      record[at++] = static_cast<uint8_t>(unit & 0xFF);
      record[at++] = static_cast<uint8_t>(unit >> 8);
    }
  }
  return record;
}

std::array<uint8_t, kIdTextSize> BuildLayoutRecord(const std::vector<LayoutField>& fields) {
  std::array<uint8_t, kIdTextSize> record{};
  for (size_t i = 0; i < kIdTextSize; i += 2) record[i] = ' ';
  size_t at = 0;
  for (const LayoutField& field : fields) {
    const std::u16string text = Utf16(field.text);
    for (int k = 0; k < field.width && at + 1 < kIdTextSize; ++k, at += 2) {
      const char16_t unit = k < static_cast<int>(text.size()) ? text[static_cast<size_t>(k)] : u' ';
      record[at] = static_cast<uint8_t>(unit & 0xFF);
      record[at + 1] = static_cast<uint8_t>(unit >> 8);
    }
  }
  return record;
}

// Reads 256 bytes from text, which the caller must provide. Trailing zero units are trimmed like
// spaces, so an all-zero record gives empty fields.
IdTextFields ParseTextRecord(const uint8_t* text) {
  IdTextFields fields;
  size_t at = 0;
  for (int f = 0; f < 10; ++f) {
    std::u16string units;
    for (int k = 0; k < kIdFieldWidths[f]; ++k, at += 2) {
      units.push_back(static_cast<char16_t>(text[at] | (text[at + 1] << 8)));
    }
    while (!units.empty() && (units.back() == u' ' || units.back() == 0)) units.pop_back();
    *const_cast<std::string*>(FieldOf(fields, f)) = Utf8(units);
  }
  return fields;
}

namespace {

IdentityData WithSamplePhotoAndFifthFile(const std::array<uint8_t, kIdTextSize>& text) {
  IdentityData data;
  data.text = text;
  data.photo = SamplePhoto();
  // A stand-in for the fingerprint file: never all zero in any 80-byte chunk.
  data.fifthFile.resize(kIdFifthFileSize);
  for (size_t i = 0; i < kIdFifthFileSize; ++i) {
    data.fifthFile[i] = static_cast<uint8_t>(0x46 + (i * 7) % 151);
  }
  return data;
}

}  // namespace

// Every ID number below has a right check character (ISO 7064 MOD 11-2); every person,
// place and number is invented.
IdentityData SampleIdentity() {
  IdTextFields fields;
  fields.name = "张示例";
  fields.sex = "1";
  fields.nation = "01";
  fields.birthDate = "19800101";
  fields.address = "示例省示例市测试区模拟路1号";
  fields.idNumber = "999999198001010011";  // region 999999 exists nowhere
  fields.authority = "示例市公安局测试分局";
  fields.validFrom = "20200101";
  fields.validTo = "20400101";
  return WithSamplePhotoAndFifthFile(BuildTextRecord(fields));
}

IdentityData SampleExpiredIdentity() {
  IdTextFields fields;
  fields.name = "李过期";
  fields.sex = "2";
  fields.nation = "03";
  fields.birthDate = "19700505";
  fields.address = "示例省示例市测试区旧路5号";
  fields.idNumber = "999999197005050024";
  fields.authority = "示例市公安局测试分局";
  fields.validFrom = "20000101";
  fields.validTo = "20200101";
  return WithSamplePhotoAndFifthFile(BuildTextRecord(fields));
}

IdentityData SampleHkMacaoTaiwanIdentity() {
  return WithSamplePhotoAndFifthFile(BuildLayoutRecord({
      {"陈示例", 15},
      {"2", 1},
      {"", 2},  // no nation on this card
      {"19900215", 8},
      {"示例省示例市测试区模拟路2号", 35},
      {"810000199002150021", 18},  // 810000: Hong Kong residents; the rest invented
      {"示例市公安局", 15},
      {"20230301", 8},
      {"20280301", 8},
      {"H99999999", 9},  // pass number
      {"01", 2},         // issue count
      {"", 3},
      {"J", 1},
  }));
}

IdentityData SampleForeignPermanentIdentity() {
  return WithSamplePhotoAndFifthFile(BuildLayoutRecord({
      {"SAMPLE, ALEXANDRA EXAMPLE", 60},
      {"2", 1},
      {"CAN999985010115", 15},  // permit number; region 9999 exists nowhere
      {"CAN", 3},
      {"沙示例", 15},
      {"20200101", 8},
      {"20300101", 8},
      {"19850101", 8},
      {"01", 2},    // card version
      {"9999", 4},  // authority that took the application
      {"I", 1},
  }));
}

IdentityData SampleUnknownLayoutIdentity() {
  return WithSamplePhotoAndFifthFile(BuildLayoutRecord({
      {"EXAMPLE, UNKNOWN LAYOUT", 60},
      {"1", 1},
      {"XXX999990000001", 15},
      {"", 48},
      {"X", 1},
  }));
}

bool LoadIdentityFile(const std::string& path, IdentityData* out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  const size_t base = kIdTextSize + kIdPhotoSize;
  // One byte more than the longest file tells a longer one apart without reading it all
  // (a device such as /dev/zero never ends).
  Bytes bytes(base + kIdFifthFileSize + 1);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.size() != base && bytes.size() != base + kIdFifthFileSize) {
    if (error) {
      *error = path + ": an identity file holds 1280 or 2304 bytes, not " +
               (bytes.size() > base + kIdFifthFileSize ? std::string("more")
                                                        : std::to_string(bytes.size()));
    }
    return false;
  }
  std::copy(bytes.begin(), bytes.begin() + kIdTextSize, out->text.begin());
  std::copy(bytes.begin() + kIdTextSize, bytes.begin() + base, out->photo.begin());
  out->fifthFile.assign(bytes.begin() + base, bytes.end());
  return true;
}

bool SaveIdentityFile(const std::string& path, const IdentityData& data, std::string* error) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.text.data()), kIdTextSize);
  file.write(reinterpret_cast<const char*>(data.photo.data()), kIdPhotoSize);
  if (!data.fifthFile.empty()) {
    file.write(reinterpret_cast<const char*>(data.fifthFile.data()),
               static_cast<std::streamsize>(data.fifthFile.size()));
  }
  // The stream keeps its failed state, so a file that could not be opened is reported here too.
  if (!file) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace krdx::sim
