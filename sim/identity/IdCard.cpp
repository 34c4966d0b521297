#include "sim/identity/IdCard.h"

#include <algorithm>

#include "sim/CardFactory.h"

namespace krdx::sim {
namespace {

// The first byte becomes the high one: kSw(0x69, 0x82) is 0x6982.
constexpr uint16_t kSw(uint8_t a, uint8_t b) { return static_cast<uint16_t>(a << 8 | b); }
constexpr uint16_t kOk = kSw(0x90, 0x00);
constexpr uint16_t kWrongLength = kSw(0x67, 0x00);
constexpr uint16_t kNotAllowed = kSw(0x69, 0x82);       // security status not satisfied
constexpr uint16_t kNoFileSelected = kSw(0x69, 0x86);
constexpr uint16_t kNoChallenge = kSw(0x69, 0x85);
constexpr uint16_t kFileNotFound = kSw(0x6A, 0x82);
constexpr uint16_t kWrongOffset = kSw(0x6B, 0x00);
constexpr uint16_t kAuthFailed = kSw(0x63, 0x00);
constexpr uint16_t kUnknownIns = kSw(0x6D, 0x00);

struct FilePlace {
  uint16_t id;
  size_t area;  // offset in the protected area; first file: not in it
  size_t size;
};
constexpr FilePlace kFiles[] = {
    {0x6002, 0, kFirstFileSize},
    {0x6011, kSecondFileArea, kSecondFileSize},
    {0x6012, kThirdFileArea, kThirdFileSize},
    {0x6013, kFourthFileArea, kFourthFileSize},
    {0x6021, kFifthFileArea, kFifthFileSize},
};

const FilePlace* FindFile(uint16_t id) {
  for (const FilePlace& f : kFiles) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Appends the status high byte first, so 0x9000 goes out as 90 00.
Bytes WithStatus(Bytes data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

std::shared_ptr<Card> MakeIdCard(IdentityData (*sample)()) {
  IdCardSettings settings;
  settings.identity = sample();
  return std::make_shared<IdCard>(settings);
}

const bool kRegistered =
    RegisterCardKind("id", "second-generation resident identity card with the sample identity",
                     [] { return std::make_shared<IdCard>(); }) &&
    RegisterCardKind("id:J", "residence permit for Hong Kong, Macao and Taiwan residents, "
                             "invented data",
                     [] { return MakeIdCard(SampleHkMacaoTaiwanIdentity); }) &&
    RegisterCardKind("id:I", "foreign permanent resident ID card (2017), invented data",
                     [] { return MakeIdCard(SampleForeignPermanentIdentity); }) &&
    RegisterCardKind("id:X", "identity card of type letter X, a text layout no tool knows",
                     [] { return MakeIdCard(SampleUnknownLayoutIdentity); }) &&
    RegisterCardKind("id:expired", "resident identity card whose validity ended in 2020",
                     [] { return MakeIdCard(SampleExpiredIdentity); });

}  // namespace

IdCard::IdCard(IdCardSettings settings) : settings_(std::move(settings)) {
  (void)kRegistered;
  // Pads a short serial with zeros or cuts a long one. This must come before the key derivation,
  // which reads exactly eight bytes through a raw pointer.
  settings_.serial.resize(8, 0);
  settings_.cardNumber.resize(8, 0);
  cardKey_ = DeriveCardKey(settings_.issuerKey, settings_.serial.data());
  firstFile_ = BuildFirstFile(settings_.serial, !settings_.identity.fifthFile.empty());
  // Must use the same serial as the first file, since a host derives the data key from the serial
  // it reads there.
  area_ = SealProtectedArea(settings_.issuerKey, settings_.serial, settings_.identity);
  // A fixed seed makes the challenge sequence repeatable for each new card object. ResetSession
  // does not reseed, so a new session continues the sequence.
  random_.seed(settings_.challengeSeed);
}

void IdCard::ResetSession() {
  selected_.reset();
  challenge_.reset();
  internalDone_ = externalDone_ = false;
}

bool IdCard::RequestB(uint8_t mode, Bytes& atqb) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetSession();  // a new activation forgets the authentications
  }
  return TypeBCard::RequestB(mode, atqb);
}

void IdCard::OnFieldOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetSession();
  TypeBCard::OnFieldOn();
}

void IdCard::OnFieldOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetSession();
  TypeBCard::OnFieldOff();
}

void IdCard::AddFault(const IdCardFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({fault, 0, 0});
}

void IdCard::Rewind() {
  std::lock_guard<std::mutex> lock(mutex_);
  random_.seed(settings_.challengeSeed);
  ResetSession();
  faults_.clear();
  log_.clear();
  challenges_.clear();
}

void IdCard::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<IdCard::Exchange> IdCard::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<Block8> IdCard::Challenges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return challenges_;
}

void IdCard::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  challenges_.clear();
}

bool IdCard::Unlocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return internalDone_ && externalDone_;
}

// Takes no lock, which lets Run call it with mutex_ held; the file images are set in the
// constructor. For 6012 it returns area bytes 214 to 469.
Bytes IdCard::FileContent(uint16_t file) const {
  const FilePlace* place = FindFile(file);
  if (place == nullptr) return {};
  if (file == 0x6002) return firstFile_;
  return Bytes(area_.begin() + static_cast<long>(place->area),
               area_.begin() + static_cast<long>(place->area + place->size));
}

// Returns the first fault, in the order added, that is due for this command, and advances its
// counters. With skip 1 and times 2, the first matching command passes, the second and third are
// hit and the fourth passes. A fault that lets the command pass does not end the search, but one
// that hits does, so later faults do not count that command. The result points into faults_ and is
// valid only until that vector changes.
const IdCardFault* IdCard::MatchFault(uint8_t ins, int file, int offset) {
  for (ActiveFault& active : faults_) {
    const IdCardFault& f = active.fault;
    if (f.ins != ins || (f.file >= 0 && f.file != file) || (f.offset >= 0 && f.offset != offset)) {
      continue;
    }
    if (active.seen++ < f.skip) continue;
    if (f.times >= 0 && active.hits >= f.times) continue;
    ++active.hits;
    return &active.fault;
  }
  return nullptr;
}

bool IdCard::TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool answered = true;
  out = Run(apdu, &answered);
  log_.push_back({mode, apdu, answered, answered ? out : Bytes{}});
  return answered;
}

Bytes IdCard::Run(const Bytes& apdu, bool* answered) {
  // The header bytes are indexed below, so a shorter APDU is refused before any fault can count
  // it.
  if (apdu.size() < 4) return WithStatus({}, kWrongLength);
  const uint8_t ins = apdu[1];
  // Bytes 01 20 give offset 0x0120, or 288. Other instructions use -1, which a fault with a set
  // offset cannot match.
  const int offset = ins == 0xB0 ? (apdu[2] << 8 | apdu[3]) : -1;
  int file = selected_ ? *selected_ : -1;
  // A select is matched against the file it names, not the one still selected. The select case
  // below uses this value too.
  if (ins == 0xA4 && apdu.size() >= 7) file = apdu[5] << 8 | apdu[6];

  // A fault answers before the command runs, so the session stays as it was: a faulted get
  // challenge stores nothing, and a faulted external authenticate leaves the challenge pending.
  if (const IdCardFault* fault = MatchFault(ins, file, offset)) {
    switch (fault->action) {
      case IdCardFault::Action::kSilent:
        *answered = false;
        return {};
      case IdCardFault::Action::kStatus:
        return WithStatus({}, fault->statusWord);
      case IdCardFault::Action::kZeroData:
        return WithStatus(Bytes(apdu.size() >= 5 ? apdu[4] : 0, 0), kOk);
      case IdCardFault::Action::kLongAnswer:
        return WithStatus(Bytes(fault->answerLength, 0x11), kOk);
    }
  }

  switch (ins) {
    case 0x36:
      return WithStatus(settings_.cardNumber, kOk);
    case 0x84: {
      Block8 challenge{};
      // Takes the top byte of each 32-bit random number, so one challenge uses eight numbers.
      for (uint8_t& b : challenge) b = static_cast<uint8_t>(random_() >> 24);
      challenge_ = challenge;
      challenges_.push_back(challenge);
      return WithStatus(Bytes(challenge.begin(), challenge.end()), kOk);
    }
    case 0xA4: {
      // Without seven bytes, file would still hold the earlier selection or -1. A refused select
      // leaves the earlier selection in place.
      if (apdu.size() < 7 || apdu[4] != 2) return WithStatus({}, kWrongLength);
      if (FindFile(static_cast<uint16_t>(file)) == nullptr) return WithStatus({}, kFileNotFound);
      selected_ = static_cast<uint16_t>(file);
      return WithStatus({}, kOk);
    }
    case 0xB0: {
      if (!selected_) return WithStatus({}, kNoFileSelected);
      const FilePlace* place = FindFile(*selected_);
      if (*selected_ != 0x6002 && !(internalDone_ && externalDone_)) {
        return WithStatus({}, kNotAllowed);
      }
      const size_t at = static_cast<size_t>(offset);
      // An offset equal to the size is refused too, so the subtraction below cannot wrap and at
      // least one byte is left to read.
      if (at >= place->size) return WithStatus({}, kWrongOffset);
      // A missing or zero length byte asks for 256 bytes. Reading 6011 (214 bytes) from offset 200
      // that way returns the remaining 14.
      const size_t asked = apdu.size() >= 5 && apdu[4] != 0 ? apdu[4] : 256;
      const size_t n = std::min(asked, place->size - at);
      const Bytes content = FileContent(*selected_);
      return WithStatus(Bytes(content.begin() + static_cast<long>(at),
                              content.begin() + static_cast<long>(at + n)),
                        kOk);
    }
    case 0x88: {
      if (apdu.size() < 13 || apdu[4] != 8) return WithStatus({}, kWrongLength);
      // The card enciphers whatever eight bytes it gets; comparing the result is up to the host,
      // so a well-formed command is enough to set the flag.
      const Block8 answer = TripleDesEncrypt(cardKey_, ToBlock(&apdu[5]));
      internalDone_ = true;
      return WithStatus(Bytes(answer.begin(), answer.end()), kOk);
    }
    case 0x82: {
      if (apdu.size() < 13 || apdu[4] != 8) return WithStatus({}, kWrongLength);
      if (!challenge_) return WithStatus({}, kNoChallenge);
      // Computed before the reset below, which destroys the stored challenge.
      const Block8 expected = TripleDesEncrypt(cardKey_, *challenge_);
      challenge_.reset();  // one try per challenge
      if (!std::equal(expected.begin(), expected.end(), apdu.begin() + 5)) {
        return WithStatus({}, kAuthFailed);
      }
      externalDone_ = true;
      return WithStatus({}, kOk);
    }
    default:
      return WithStatus({}, kUnknownIns);
  }
}

}  // namespace krdx::sim
