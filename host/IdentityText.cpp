#include "host/IdentityText.h"

#include <cstdlib>

namespace krdx::host {
namespace {

// Field widths in characters, in record order.
constexpr int kNameChars = 15, kSexChars = 1, kNationChars = 2, kBirthChars = 8,
              kAddressChars = 35, kIdNumberChars = 18, kAuthorityChars = 15, kDateChars = 8;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const char* const kNations[] = {
    "汉", "蒙古", "回", "藏", "维吾尔", "苗", "彝", "壮", "布依", "朝鲜", "满", "侗", "瑶",
    "白", "土家", "哈尼", "哈萨克", "傣", "黎", "傈僳", "佤", "畲", "高山", "拉祜", "水",
    "东乡", "纳西", "景颇", "柯尔克孜", "土", "达斡尔", "仫佬", "羌", "布朗", "撒拉", "毛南",
    "仡佬", "锡伯", "阿昌", "普米", "塔吉克", "怒", "乌孜别克", "俄罗斯", "鄂温克", "德昂",
    "保安", "裕固", "京", "塔塔尔", "独龙", "鄂伦春", "赫哲", "门巴", "珞巴", "基诺"};

// Blanks of the record: spaces, NUL and the ideographic space U+3000.
size_t BlankLength(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == ' ' || text[at] == '\0') return 1;
  return text.compare(at, 3, "\xE3\x80\x80") == 0 ? 3 : 0;
}

size_t BlankLengthBefore(const std::string& text, size_t end) {
  if (end == 0) return 0;
  if (text[end - 1] == ' ' || text[end - 1] == '\0') return 1;
  return end >= 3 && text.compare(end - 3, 3, "\xE3\x80\x80") == 0 ? 3 : 0;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (size_t n = BlankLength(text, begin)) begin += n;
  while (end > begin) {
    const size_t n = BlankLengthBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string Utf16LeToUtf8(const uint8_t* bytes, int characters) {
  std::string out;
  for (int i = 0; i < characters; ++i) {
    uint32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < characters) {
      const uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
    AppendUtf8(out, unit);
  }
  return out;
}

std::string SexName(const std::string& code) {
  if (code == "0") return "未知";
  if (code == "1") return "男";
  if (code == "2") return "女";
  if (code == "9") return "未说明";
  return "";
}

std::string NationName(const std::string& code) {
  if (code.size() != 2 || code[0] < '0' || code[0] > '9' || code[1] < '0' || code[1] > '9') {
    return "";
  }
  const int number = std::atoi(code.c_str());
  if (number >= 1 && number <= 56) return kNations[number - 1];
  if (number == 97) return "其他";
  if (number == 98) return "外国血统中国籍人士";
  return "";
}

IdentityFields DecodeIdentityText(const uint8_t* record) {
  FieldReader r(record);
  IdentityFields f;
  f.name = r.Next(kNameChars);
  f.sexCode = r.Next(kSexChars);
  f.nationCode = r.Next(kNationChars);
  f.birthDate = r.Next(kBirthChars);
  f.address = r.Next(kAddressChars);
  f.idNumber = r.Next(kIdNumberChars);
  f.issuingAuthority = r.Next(kAuthorityChars);
  f.validFrom = r.Next(kDateChars);
  f.validTo = r.Next(kDateChars);
  f.sex = SexName(f.sexCode);
  f.nation = NationName(f.nationCode);
  return f;
}

}  // namespace krdx::host
