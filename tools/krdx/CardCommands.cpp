// Reader and card subcommands: info, beep, card-type, scan, apdu, id-number.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

#include "Commands.h"
#include "ExitCodes.h"
#include "host/ErrorText.h"
#include "host/TypeAUid.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

constexpr int32_t kRequestAll = 0x52;  // WUPA: wakes halted cards too
constexpr int32_t kRequestB = 0;       // REQB, as the identity read sends it
constexpr uint8_t kAtqbFirstByte = 0x50;
constexpr int32_t kReaderNoCard = 16;  // READER_NO_CARD
constexpr int32_t kBeepParameter = 10;

// Why no CPU card was activated, when a card lies there all the same: a Type A card that
// does not speak ISO/IEC 14443-4 (its SAK lacks bit 0x20), or a Type B card. Empty when
// no card answers either request.
std::string CardThatIsNotACpuCard(const Reader& reader) {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (KRDXRequest(reader.Handle(), kRequestAll, &block) && KRDXAnticoll(reader.Handle(), &block)) {
    const uint32_t atqa = block.cardType;
    std::string sak;
    if (LibrarySelects(atqa) && KRDXSelect(reader.Handle(), &block)) {
      sak = ", SAK " + Hex(block.sak, 1);
    }
    return "the card on the reader is a Type A card (UID " +
           Hex(block.uid, TypeAUidLength(atqa), " ") + sak + ") but not a CPU card: it does not "
           "take APDUs ('krdx scan' reads what it has)";
  }
  std::memset(&block, 0, sizeof block);
  if (KRDXRequestB(reader.Handle(), kRequestB, &block)) {
    return "the card on the reader is a Type B card: krdx apdu activates Type A CPU cards only "
           "(an identity card is read with 'krdx id-read')";
  }
  return "";
}

}  // namespace

// Separators are dropped before the digits are paired, so "9 0:AF" gives the bytes 90 AF. Text
// without digits or with an odd number of them fails too. The output is cleared only after these
// checks, so a failed call leaves the caller's bytes as they were.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    // The cast matters because isxdigit is undefined for negative char values, which non-ASCII
    // text can produce.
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

// Both values are read before anything is printed, so a failure never leaves half a report on
// standard output.
int RunInfo(const LinkOptions& link) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  char deviceNo[64] = {};
  if (!KRDXGetDeviceNo(reader.Handle(), deviceNo, sizeof deviceNo)) {
    return reader.CardFailure("reading the device number");
  }
  char serial[65] = {};
  // The length passed is one less than the zeroed buffer, which keeps a terminator after a full 64
  // characters.
  if (!KRDXGetMcuSerailNo(reader.Handle(), serial, 64)) {
    return reader.CardFailure("reading the MCU serial number");
  }
  std::cout << "link:          " << DescribeLink(link) << "\n"
            << "device number: " << deviceNo << "\n"
            << "MCU serial:    " << serial << "\n";
  return kExitOk;
}

// The first failed beep ends the run. A count of zero or less still opens the reader but sounds
// nothing and succeeds.
int RunBeep(const LinkOptions& link, int count) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  for (int i = 0; i < count; ++i) {
    if (!KRDXBeep(reader.Handle(), kBeepParameter)) return reader.CardFailure("beep");
  }
  if (link.verbose) std::cout << "beeped " << count << " time(s)\n";
  return kExitOk;
}

// Only the first character is sent, in the case it was typed; upper-casing affects just the
// message, so "b" goes out as b and is reported as B.
int RunCardType(const LinkOptions& link, const std::string& letter) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  if (!KRDXSetCardType(reader.Handle(), static_cast<unsigned char>(letter[0]))) {
    return reader.CardFailure("setting card type " + letter);
  }
  std::cout << "card type set to " << static_cast<char>(std::toupper(letter[0])) << "\n";
  return kExitOk;
}

// Type A request, anticollision and select; false, with the failing step, when one fails.
bool ScanTypeA(const Reader& reader, std::string& failedStep) {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (!KRDXRequest(reader.Handle(), kRequestAll, &block)) {
    failedStep = "Type A request";
    return false;
  }
  const uint32_t atqa = block.cardType;
  if (!KRDXAnticoll(reader.Handle(), &block)) {
    failedStep = "anticollision";
    return false;
  }
  const bool selects = LibrarySelects(atqa);
  if (selects && !KRDXSelect(reader.Handle(), &block)) {
    failedStep = "select";
    return false;
  }
  char atqaText[8];
  std::snprintf(atqaText, sizeof atqaText, "%04X", static_cast<unsigned>(atqa & 0xFFFF));
  std::cout << "ATQA: " << atqaText << "\n"
            << "UID:  " << Hex(block.uid, static_cast<int>(TypeAUidLength(atqa)), " ") << "\n";
  if (selects) std::cout << "SAK:  " << Hex(block.sak, 1) << "\n";
  return true;
}

// Type B request; prints the ATQB and the card's PUPI (its bytes 1 to 4).
bool ScanTypeB(const Reader& reader) {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  if (!KRDXRequestB(reader.Handle(), kRequestB, &block)) return false;
  const size_t length =
      block.dataLength < 0 ? 0 : std::min<size_t>(block.dataLength, sizeof block.data);
  std::cout << "ATQB: " << Hex(block.data, length, " ") << "\n";
  if (length >= 5 && block.data[0] == kAtqbFirstByte) {
    std::cout << "PUPI: " << Hex(block.data + 1, 4, " ") << "\n";
  }
  return true;
}

int RunScan(const LinkOptions& link, const std::string& type) {
  Reader reader(link);
  if (!reader.IsOpen()) return NoReader(link);
  const bool typeA = type != "b" && type != "B";
  const bool typeB = type != "a" && type != "A";
  std::string failure;
  if (typeA) {
    std::string step;
    if (ScanTypeA(reader, step)) return kExitOk;
    failure = step + " failed: " + DescribeReaderError(reader.ErrorCode());
    // Only a field without a Type A card is worth a Type B try.
    if (!typeB || reader.ErrorCode() != kReaderNoCard) {
      std::cerr << "krdx: " << failure << "\n";
      return kExitCard;
    }
  }
  if (ScanTypeB(reader)) return kExitOk;
  std::cerr << "krdx: " << (failure.empty() ? "" : failure + "; ") << "Type B request failed: "
            << DescribeReaderError(reader.ErrorCode()) << "\n";
  return kExitCard;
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
    const int32_t code = reader.ErrorCode();
    const std::string other = code == kReaderNoCard ? CardThatIsNotACpuCard(reader) : "";
    if (other.empty()) {
      std::cerr << "krdx: activating the CPU card failed: " << DescribeReaderError(code) << "\n";
    } else {
      std::cerr << "krdx: activating the CPU card failed: " << other << " ("
                << ReaderErrorName(code) << ", error code " << code << ")\n";
    }
    return kExitCard;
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
    std::cerr << "krdx: reading the identity card's chip serial failed: "
              << DescribeIdentityFailure(reader.IdentityErrorCode(), reader.ErrorCode())
              << "\n";
    return kExitCard;
  }
  std::cout << number << "\n";
  return kExitOk;
}

}  // namespace krdx::cli
