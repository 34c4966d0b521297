#include "service/ReaderJobs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/CardJson.h"
#include "host/CardText.h"
#include "host/TypeAUid.h"
#include "service/PersonalData.h"
#include "service/ReaderErrors.h"
#include "service/TextCodecs.h"

namespace krdx::service {
namespace {

constexpr int32_t kRequestAll = 0x52;  // WUPA: halted cards answer too
constexpr int32_t kBeepParameter = 10;
constexpr int kConflict = 409;    // no card on the reader
constexpr int kBadGateway = 502;  // the card or the server failed

// Identity codes of a card that did not answer the Type B request or select.
bool IsNoIdentityCard(int32_t code) { return code == 2 || code == 3; }

int IdentityStatus(int32_t code) { return IsNoIdentityCard(code) ? kConflict : kBadGateway; }

// Personal data leaves no copy in freed memory.
struct WipedResult {
  IdentityResult record;
  WipedResult() { std::memset(&record, 0, sizeof record); }
  ~WipedResult() { SecureZero(&record, sizeof record); }
};

// Every text of every layout: only one layout is filled, but wiping all of them costs nothing.
void WipeCard(host::CardText& c) {
  host::IdentityFields& r = c.resident;
  host::HkMacaoTaiwanFields& j = c.hkMacaoTaiwan;
  host::ForeignPermanentFields& i = c.foreignPermanent;
  for (std::string* field :
       {&r.name, &r.sexCode, &r.sex, &r.nationCode, &r.nation, &r.birthDate, &r.address,
        &r.idNumber, &r.issuingAuthority, &r.validFrom, &r.validTo, &j.name, &j.sexCode, &j.sex,
        &j.birthDate, &j.address, &j.idNumber, &j.issuingAuthority, &j.validFrom, &j.validTo,
        &j.passNumber, &j.issueCount, &i.englishName, &i.sexCode, &i.sex, &i.permitNumber,
        &i.nationalityCode, &i.nationality, &i.nationalityEn, &i.chineseName, &i.validFrom,
        &i.validTo, &i.birthDate, &i.cardVersion, &i.authorityCode, &c.text}) {
    WipeText(*field);
  }
}

nlohmann::json PhotoJson(const IdentityResult& r, PhotoFormat format) {
  if (format == PhotoFormat::kWlt) {
    return {{"type", "application/x-wlt"}, {"width", kPhotoWidth}, {"height", kPhotoHeight},
            {"base64", Base64Text(r.cardPhoto, sizeof r.cardPhoto)}};
  }
  if (r.jpegLength <= 0 || r.jpegLength > static_cast<int32_t>(sizeof r.jpegImage)) return nullptr;
  return {{"type", "image/jpeg"}, {"width", kPhotoWidth}, {"height", kPhotoHeight},
          {"base64", Base64Text(r.jpegImage, static_cast<size_t>(r.jpegLength))}};
}

CardParamBlock ZeroedBlock() {
  CardParamBlock block;
  std::memset(&block, 0, sizeof block);
  return block;
}

}  // namespace

ApiReply ReadIdentity(KRDX_HANDLE handle, const IdentityServer& server, PhotoFormat photo) {
  const auto start = std::chrono::steady_clock::now();
  auto result = std::make_unique<WipedResult>();
  if (!KRDXGetTwoIdInfoByPsamServer(handle, server.address.c_str(), server.port,
                                    &result->record, server.timeoutSeconds)) {
    const int32_t code = KRDXGetTwoIdErrorCode(handle);
    return IdentityFailure(IdentityStatus(code), handle, code);
  }
  host::CardText card = host::DecodeCardText(result->record.cardText, host::TodayLocal());
  nlohmann::json fields = {{"card", host::CardJson(card)}};
  WipeCard(card);
  if (photo != PhotoFormat::kNone) fields["photo"] = PhotoJson(result->record, photo);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  fields["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return Success(std::move(fields));
}

ApiReply ReadIdentityNumber(KRDX_HANDLE handle) {
  char number[64] = {};
  if (!KRDXGetTwoGenerationIDCardNo(handle, number, sizeof number)) {
    const int32_t code = KRDXGetTwoIdErrorCode(handle);
    return IdentityFailure(IdentityStatus(code), handle, code);
  }
  // The card's chip serial, not the citizen ID number; "number" stays for callers of old.
  return Success({{"card_serial", number}, {"number", number}});
}

ApiReply ScanTypeA(KRDX_HANDLE handle) {
  CardParamBlock block = ZeroedBlock();
  if (!KRDXRequest(handle, kRequestAll, &block)) {
    return ReaderFailure(kConflict, KRDXGetErrorCode(handle));
  }
  const uint32_t atqa = block.cardType & 0xFFFF;
  if (!KRDXAnticoll(handle, &block)) return ReaderFailure(kBadGateway, KRDXGetErrorCode(handle));
  const bool selects = host::LibrarySelects(atqa);
  if (selects && !KRDXSelect(handle, &block)) {
    return ReaderFailure(kBadGateway, KRDXGetErrorCode(handle));
  }
  char atqaText[8];
  std::snprintf(atqaText, sizeof atqaText, "%04X", static_cast<unsigned>(atqa));
  nlohmann::json fields = {{"atqa", atqaText}, {"uid", HexText(block.uid, host::TypeAUidLength(atqa))}};
  fields["sak"] = selects ? nlohmann::json(HexText(block.sak, 1)) : nlohmann::json(nullptr);
  return Success(std::move(fields));
}

ApiReply ExchangeApdus(KRDX_HANDLE handle, const std::vector<std::vector<uint8_t>>& apdus) {
  CardParamBlock block = ZeroedBlock();
  if (!KRDXResetCpuCard(handle, &block)) return ReaderFailure(kConflict, KRDXGetErrorCode(handle));
  const uint32_t atsLength = block.responseLength < sizeof block.response ? block.responseLength
                                                                          : sizeof block.response;
  const std::string ats = HexText(block.response, atsLength);
  nlohmann::json responses = nlohmann::json::array();
  for (const auto& apdu : apdus) {
    block = ZeroedBlock();
    std::memcpy(block.longCommand, apdu.data(), apdu.size());
    block.longCommandLength = static_cast<uint32_t>(apdu.size());
    if (!KRDXSendCOSCommand(handle, &block)) {
      return ReaderFailure(kBadGateway, KRDXGetErrorCode(handle));
    }
    const uint32_t n = block.responseLength < sizeof block.response ? block.responseLength
                                                                    : sizeof block.response;
    responses.push_back(HexText(block.response, n));
  }
  return Success({{"ats", ats}, {"responses", responses}});
}

ApiReply SoundBeeper(KRDX_HANDLE handle, int times) {
  for (int i = 0; i < times; ++i) {
    if (!KRDXBeep(handle, kBeepParameter)) return ReaderFailure(kBadGateway, KRDXGetErrorCode(handle));
  }
  return Success({{"times", times}});
}

}  // namespace krdx::service
