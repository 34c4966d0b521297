// Reader and card subcommands: info, beep, card-type, scan, apdu, id-number.
#include <cctype>
#include <cstring>
#include <iostream>

#include "Commands.h"
#include "ExitCodes.h"
#include "host/TypeAUid.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

constexpr int32_t kRequestAll = 0x52;  // WUPA: wakes halted cards too
constexpr int32_t kBeepParameter = 10;

}  // namespace

bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

int RunInfo(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  char deviceNo[64] = {};
  if (!KRDXGetDeviceNo(reader.Handle(), deviceNo, sizeof deviceNo)) {
    return reader.CardFailure("reading the device number");
  }
  char serial[65] = {};
  if (!KRDXGetMcuSerailNo(reader.Handle(), serial, 64)) {
    return reader.CardFailure("reading the MCU serial number");
  }
  std::cout << "link:          " << DescribeLink(link) << "\n"
            << "device number: " << deviceNo << "\n"
            << "MCU serial:    " << serial << "\n";
  return kExitOk;
}

int RunBeep(const LinkOptions& link, int count) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  for (int i = 0; i < count; ++i) {
    if (!KRDXBeep(reader.Handle(), kBeepParameter)) return reader.CardFailure("beep");
  }
  if (link.verbose) std::cout << "beeped " << count << " time(s)\n";
  return kExitOk;
}

int RunCardType(const LinkOptions& link, const std::string& letter) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  if (!KRDXSetCardType(reader.Handle(), static_cast<unsigned char>(letter[0]))) {
    return reader.CardFailure("setting card type " + letter);
  }
  std::cout << "card type set to " << static_cast<char>(std::toupper(letter[0])) << "\n";
  return kExitOk;
}

int RunScan(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (!KRDXRequest(reader.Handle(), kRequestAll, &block)) {
    return reader.CardFailure("Type A request");
  }
  const uint32_t atqa = block.cardType;
  if (!KRDXAnticoll(reader.Handle(), &block)) return reader.CardFailure("anticollision");
  const bool selects = LibrarySelects(atqa);
  if (selects && !KRDXSelect(reader.Handle(), &block)) return reader.CardFailure("select");
  char atqaText[8];
  std::snprintf(atqaText, sizeof atqaText, "%04X", static_cast<unsigned>(atqa & 0xFFFF));
  std::cout << "ATQA: " << atqaText << "\n"
            << "UID:  " << Hex(block.uid, static_cast<int>(TypeAUidLength(atqa)), " ") << "\n";
  if (selects) std::cout << "SAK:  " << Hex(block.sak, 1) << "\n";
  return kExitOk;
}

int RunApdu(const LinkOptions& link, const std::vector<std::string>& apdus) {
  std::vector<std::vector<uint8_t>> commands;
  for (const std::string& text : apdus) {
    std::vector<uint8_t> bytes;
    if (!ParseHex(text, bytes) || bytes.size() > 256) {
      std::cerr << "krdx: not an APDU of 1 to 256 hexadecimal bytes: " << text << "\n";
      return kExitUsage;
    }
    commands.push_back(bytes);
  }
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (!KRDXResetCpuCard(reader.Handle(), &block)) {
    return reader.CardFailure("activating the CPU card");
  }
  std::cout << "ATS: " << Hex(block.response, block.responseLength, " ") << "\n";
  for (const auto& command : commands) {
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.longCommand, command.data(), command.size());
    block.longCommandLength = static_cast<uint32_t>(command.size());
    std::cout << "> " << Hex(command.data(), command.size(), " ") << "\n";
    if (!KRDXSendCOSCommand(reader.Handle(), &block)) return reader.CardFailure("APDU exchange");
    const uint32_t n = block.responseLength;
    if (n >= 2) {
      std::cout << "< " << Hex(block.response, n - 2, " ") << (n > 2 ? " " : "")
                << "[SW " << Hex(block.response + n - 2, 2) << "]\n";
    } else {
      std::cout << "< " << Hex(block.response, n, " ") << "\n";
    }
  }
  return kExitOk;
}

int RunIdNumber(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  char number[64] = {};
  if (!KRDXGetTwoGenerationIDCardNo(reader.Handle(), number, sizeof number)) {
    std::cerr << "krdx: reading the identity card number failed: "
              << DescribeIdentityError(reader.IdentityErrorCode()) << "; reader: "
              << DescribeReaderError(reader.ErrorCode()) << "\n";
    return kExitCard;
  }
  std::cout << number << "\n";
  return kExitOk;
}

}  // namespace krdx::cli
