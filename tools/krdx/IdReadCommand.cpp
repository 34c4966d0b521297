// krdx id-read: the full identity read through the security-module server.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "Commands.h"
#include "ExitCodes.h"
#include "FailureText.h"
#include "LinkKind.h"
#include "host/CardJson.h"
#include "host/CardText.h"
#include "host/ErrorText.h"
#include "Terminal.h"

namespace krdx::cli {

using namespace krdx::host;
namespace {

constexpr int kStepsOfAFullRead = 44;  // card commands of a read without fallbacks
// The literal of # marks in DrawProgress holds exactly this many, so a wider bar needs a longer
// literal too or it stops short of full.
constexpr int kProgressWidth = 30;

// The callback carries no context, so the progress lives here; one read at a time.
int g_progressSteps = 0;
// Set by RunIdRead for each read. OnCardCommand counts steps whatever its value, because the
// verbose output prints the count.
bool g_drawProgress = false;

// Redraws one line in place: the carriage return goes back to its start and no newline follows.
// Steps beyond kStepsOfAFullRead, as in a read with fallbacks, are clamped, so the bar stays full
// and the padding width cannot go negative.
void DrawProgress() {
  const int done = g_progressSteps > kStepsOfAFullRead ? kStepsOfAFullRead : g_progressSteps;
  // Integer division rounds down: 22 steps fill 22 * 30 / 44 = 15 marks, 43 steps fill 29, and the
  // bar is full only at 44.
  const int filled = done * kProgressWidth / kStepsOfAFullRead;
  std::fprintf(stderr, "\rreading card [%.*s%*s] %2d/%d", filled,
               "##############################", kProgressWidth - filled, "", done,
               kStepsOfAFullRead);
  std::fflush(stderr);
}

int32_t KRDX_CALL OnCardCommand(int32_t, int32_t, int32_t, int32_t) {
  ++g_progressSteps;
  if (g_drawProgress) DrawProgress();
  return 0;
}

// Identity codes of server-side steps; the others come from the card or reader.
bool IsServerError(int32_t code) {
  // A code absent from this list makes id-read exit with kExitCard, so a new server-side code has
  // to be added here.
  switch (code) {
    case 1: case 13: case 15: case 17: case 18: case 23: case 24: case 25:
    case 40: case 41: case 42:
      return true;
    default:
      return false;
  }
}

// A file that cannot be opened leaves the stream failed; write then does nothing and the result is
// false.
bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

std::string WithName(const std::string& code, const std::string& name) {
  return name.empty() ? code : code + " (" + name + ")";
}

std::string Checked(const std::string& idNumber, bool valid) {
  return valid ? idNumber : idNumber + " (check digit does not match)";
}

std::string Validity(const std::string& from, const std::string& to, bool expired) {
  return from + " - " + to + (IsLongTerm(to) ? " (long term)" : "") + (expired ? " (EXPIRED)" : "");
}

void PrintResident(const CardText& card) {
  const IdentityFields& f = card.resident;
  std::cout << "card type:         resident identity card\n"
            << "name:              " << f.name << "\n"
            << "sex:               " << WithName(f.sexCode, f.sex) << "\n"
            << "nation:            " << WithName(f.nationCode, f.nation) << "\n"
            << "birth date:        " << f.birthDate << "\n"
            << "address:           " << f.address << "\n"
            << "ID number:         " << Checked(f.idNumber, card.idNumberValid) << "\n"
            << "issuing authority: " << f.issuingAuthority << "\n"
            << "valid:             " << Validity(f.validFrom, f.validTo, card.expired) << "\n";
}

void PrintHkMacaoTaiwan(const CardText& card) {
  const HkMacaoTaiwanFields& f = card.hkMacaoTaiwan;
  std::cout << "card type:         residence permit for Hong Kong, Macao and Taiwan residents (J)\n"
            << "name:              " << f.name << "\n"
            << "sex:               " << WithName(f.sexCode, f.sex) << "\n"
            << "birth date:        " << f.birthDate << "\n"
            << "address:           " << f.address << "\n"
            << "ID number:         " << Checked(f.idNumber, card.idNumberValid) << "\n"
            << "issuing authority: " << f.issuingAuthority << "\n"
            << "valid:             " << Validity(f.validFrom, f.validTo, card.expired) << "\n"
            << "pass number:       " << f.passNumber << "\n"
            << "issue count:       " << f.issueCount << "\n";
}

void PrintForeignPermanent(const CardText& card) {
  const ForeignPermanentFields& f = card.foreignPermanent;
  const std::string names = f.nationality.empty() ? "" : f.nationality + ", " + f.nationalityEn;
  std::cout << "card type:         foreign permanent resident ID card (I)\n"
            << "English name:      " << f.englishName << "\n"
            << "Chinese name:      " << f.chineseName << "\n"
            << "sex:               " << WithName(f.sexCode, f.sex) << "\n"
            << "nationality:       " << WithName(f.nationalityCode, names) << "\n"
            << "birth date:        " << f.birthDate << "\n"
            << "permit number:     " << f.permitNumber << "\n"
            << "valid:             " << Validity(f.validFrom, f.validTo, card.expired) << "\n"
            << "card version:      " << f.cardVersion << "\n"
            << "authority code:    " << f.authorityCode << "\n";
}

void PrintUnknown(const CardText& card) {
  std::cout << "card type:         '" << card.typeCode
            << "', a card whose text layout krdx does not know\n"
            << "text as read:      " << card.text << "\n";
}

void PrintFields(const CardText& card, const std::string& outDir, int32_t jpegLength) {
  switch (card.type) {
    case CardType::kResident: PrintResident(card); break;
    case CardType::kHkMacaoTaiwan: PrintHkMacaoTaiwan(card); break;
    case CardType::kForeignPermanent: PrintForeignPermanent(card); break;
    case CardType::kUnknown: PrintUnknown(card); break;
  }
  if (jpegLength > 0) {
    std::cout << "photo:             " << outDir << "/photo.jpg (" << jpegLength << " bytes)\n";
  } else {
    std::cout << "photo:             not decoded (" << outDir << "/photo.wlt kept)\n";
  }
}

nlohmann::json FieldsJson(const CardText& card, const std::string& outDir, int32_t jpegLength) {
  nlohmann::json json = CardJson(card);
  json["jpeg_length"] = jpegLength;
  json["photo_jpg"] = jpegLength > 0 ? outDir + "/photo.jpg" : "";
  json["photo_wlt"] = outDir + "/photo.wlt";
  json["text_bin"] = outDir + "/text.bin";
  json["ok"] = true;
  return json;
}

// A failure as one line on standard error and, with --json, as an object on standard output:
// {"ok": false, "code", "name", "message", "message_zh"} and, for a failed read, the reader's
// own error.
int Fail(const IdReadOptions& options, int exitCode, const nlohmann::json& error,
         const std::string& line, const nlohmann::json& readerError = nullptr) {
  std::cerr << "krdx: " << line << "\n";
  if (options.json) {
    nlohmann::json out = error;
    AddChineseSentence(out);
    out["ok"] = false;
    if (!readerError.is_null()) out["reader_error"] = readerError;
    std::cout << JsonText(out) << "\n";
  }
  return exitCode;
}

int FailedRead(const IdReadOptions& options, const Reader& reader) {
  const int32_t code = reader.IdentityErrorCode();
  const int32_t readerCode = reader.ErrorCode();
  const std::string line = "identity read failed: " + DescribeIdentityFailure(code, readerCode) +
                           "; server " + options.server;
  return Fail(options, IsServerError(code) ? kExitServer : kExitCard,
              IdentityErrorJson(code), line, ReaderErrorJson(readerCode));
}

}  // namespace

int RunIdRead(const LinkOptions& link, const IdReadOptions& options) {
  std::string address;
  int port = 0;
  std::string problem;
  if (!ResolveServer(options.server, address, port, &problem)) {
    const std::string line = ServerUsage(options.server, problem);
    return Fail(options, kExitUsage, ErrorJson(kExitUsage, "USAGE", line), line);
  }
  if (link.verbose && address + ":" + std::to_string(port) != options.server) {
    std::cerr << "krdx: server " << options.server << " is " << address << ":" << port << "\n";
  }
  std::error_code made;
  std::filesystem::create_directory(options.outDir, made);
  if (made) {
    const std::string line = "cannot make the folder " + options.outDir + ": " + made.message();
    return Fail(options, kExitFailure, ErrorJson(kExitFailure, "OUTPUT", line), line);
  }

  Reader reader(link);
  if (!reader.IsOpen()) {
    const std::string line = "cannot open the " + DescribeLink(link) + ": " + NoReaderReason(link);
    return Fail(options, kExitNoReader, ErrorJson(-1, ReaderErrorName(-1), line), line);
  }

  auto result = std::make_unique<IdentityResult>();
  std::memset(result.get(), 0, sizeof *result);
  g_progressSteps = 0;
  g_drawProgress = options.progress && StandardErrorIsTerminal();
  KRDXSetIdCallBack(reader.Handle(), OnCardCommand);
  const int32_t ok = KRDXGetTwoIdInfoByPsamServer(reader.Handle(), address.c_str(), port,
                                                  result.get(), options.timeoutSeconds);
  KRDXSetIdCallBack(reader.Handle(), nullptr);
  if (g_drawProgress) std::fputs("\n", stderr);

  if (!ok) return FailedRead(options, reader);
  if (link.verbose) std::cerr << "card commands: " << g_progressSteps << "\n";

  const int32_t jpegLength = result->jpegLength;
  const bool written =
      WriteFile(options.outDir + "/text.bin", result->cardText, sizeof result->cardText) &&
      WriteFile(options.outDir + "/photo.wlt", result->cardPhoto, sizeof result->cardPhoto) &&
      (jpegLength <= 0 || WriteFile(options.outDir + "/photo.jpg", result->jpegImage,
                                    static_cast<size_t>(jpegLength)));
  if (!written) {
    const std::string line = "cannot write the results into " + options.outDir + ": " +
                             std::strerror(errno);
    return Fail(options, kExitFailure, ErrorJson(kExitFailure, "OUTPUT", line), line);
  }
  const CardText card = DecodeCardText(result->cardText, TodayLocal());
  if (options.json) {
    std::cout << JsonText(FieldsJson(card, options.outDir, jpegLength)) << "\n";
  } else {
    PrintFields(card, options.outDir, jpegLength);
  }
  return kExitOk;
}

}  // namespace krdx::cli
