// A simulated second-generation identity card (ISO/IEC 14443 Type B).
//
// APDUs (command 14, short form):
//   00 36 00 00 08            card number: 8 bytes
//   00 84 00 00 08            get challenge: 8 random bytes, kept for external auth
//   00 A4 00 00 02 xx yy      select file 6002, 6011, 6012, 6013 or 6021
//   80 B0 hi lo n             read n bytes of the selected file from offset hi:lo
//   00 88 00 00 08 <8 bytes>  internal authenticate: 3DES(card key, the 8 bytes)
//   00 82 00 00 08 <8 bytes>  external authenticate: must be 3DES(card key, last challenge)
// The first file (6002) is free; 6011 to 6021 answer 69 82 until both authentications
// have succeeded since the card was last requested. See IdCrypto.h for the files.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "sim/cards/TypeBCard.h"
#include "sim/identity/IdCrypto.h"
#include "sim/identity/IdentityData.h"

namespace krdx::sim {

// A card fault hits the commands with instruction byte `ins` (and, when given, the file
// selected or to select and the read offset): it lets `skip` of them through first and
// then hits `times` of them (-1: all).
struct IdCardFault {
  enum class Action {
    kSilent,      // the card does not answer (the reader reports no card)
    kStatus,      // the card answers only `statusWord`
    kZeroData,    // a read answers zeros of the asked length, then 90 00
    kLongAnswer,  // answerLength bytes of 0x11, then 90 00
  };
  uint8_t ins = 0;
  int file = -1;
  int offset = -1;
  int skip = 0;
  int times = -1;
  Action action = Action::kStatus;
  uint16_t statusWord = 0x6A82;
  size_t answerLength = 0;
};

struct IdCardSettings {
  Bytes cardNumber = {0x51, 0x23, 0x86, 0x17, 0x40, 0x02, 0x91, 0x35};
  Bytes serial = {0x20, 0x24, 0x06, 0x01, 0xC0, 0xFF, 0xEE, 0x07};
  Key16 issuerKey = kDefaultIssuerKey;
  IdentityData identity = SampleIdentity();
  uint32_t challengeSeed = 0x1D0C;
};

class IdCard : public TypeBCard {
 public:
  struct Exchange {
    uint8_t mode = 0;
    Bytes apdu;
    bool answered = false;
    Bytes answer;
  };

  explicit IdCard(IdCardSettings settings = {});

  std::string Describe() const override { return "identity card"; }
  bool RequestB(uint8_t mode, Bytes& atqb) override;
  void OnFieldOn() override;
  void OnFieldOff() override;
  bool TransferShort(uint8_t mode, const Bytes& apdu, Bytes& out) override;
  bool Transfer(const Bytes& in, Bytes& out) override { return TransferShort(0, in, out); }

  void AddFault(const IdCardFault& fault);
  void ClearFaults();
  // Back to the card as it was made (challenge generator, session, faults, log) without
  // sealing its files again, which is most of what making a card costs.
  void Rewind();

  // Every APDU with its answer, oldest first; the challenges handed out, in order.
  std::vector<Exchange> Log() const;
  std::vector<Block8> Challenges() const;
  void ClearLog();
  bool Unlocked() const;

  const IdCardSettings& settings() const { return settings_; }
  // A file's stored bytes (the protected ones as sealed), empty for an unknown file.
  Bytes FileContent(uint16_t file) const;

 private:
  struct ActiveFault {
    IdCardFault fault;
    int seen = 0;
    int hits = 0;
  };
  Bytes Run(const Bytes& apdu, bool* answered);
  const IdCardFault* MatchFault(uint8_t ins, int file, int offset);
  void ResetSession();

  mutable std::mutex mutex_;
  IdCardSettings settings_;
  Key16 cardKey_{};
  Bytes firstFile_;
  Bytes area_;
  std::mt19937 random_;
  std::optional<uint16_t> selected_;
  std::optional<Block8> challenge_;
  bool internalDone_ = false;
  bool externalDone_ = false;
  std::vector<ActiveFault> faults_;
  std::vector<Exchange> log_;
  std::vector<Block8> challenges_;
};

}  // namespace krdx::sim
