// A simulated security-module server: the remote side of the identity read.
//
// It speaks the server link's messages on TCP (one connection at a time) and plays a
// security module that holds the issuer key of the simulated identity cards (see
// sim/identity/IdCrypto.h):
//   70 status        -> 1 byte: 0 while the module is locked, 1 once unlocked
//   68 module key    -> 8-byte random block + the 16-byte module key
//   69 unlock        -> 1 byte: 1 when the data is 00 82 00 FF 08 + 3DES(module key, block)
//   71 first file    -> internal authenticate 00 88 00 00 08 + 8-byte server challenge
//                       (type 50 while the module is locked)
//   2  card's answer -> checked against 3DES(card key, challenge); in the card-data and
//                       repeat exchanges answered with the final data
//   3  card challenge (in the key field) -> external authenticate 00 82 00 00 08 + 3DES
//   5..8 file chunks -> stored; after the fourth file (the fifth too when the first file
//                       says it holds data) the final data goes out. When fifth-file
//                       chunks stop coming, it goes out after an idle pause.
//   62 card-data image / 63 repeat -> internal authenticate, as for 71
// The final data: a 14-byte header AA AA AA 96 69 05 08 00 00 90 01 00 04 00, the
// 256-byte text record and the 1024-byte photo deciphered from what the library
// forwarded, and an XOR check byte over bytes 5 on (1295 bytes in all).
//
// The server shares only the message numbers with the library, none of its code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/Card.h"
#include "sim/identity/IdCrypto.h"
#include "sim/identity/SimDes.h"

namespace krdx::sim {

// Default module key: the ASCII text "KRDX-SIM-MODULE!".
constexpr Key16 kDefaultModuleKey = {'K', 'R', 'D', 'X', '-', 'S', 'I', 'M',
                                     '-', 'M', 'O', 'D', 'U', 'L', 'E', '!'};

enum class SamExchange { kAny, kMain, kCardData, kRepeat };

enum class SamAction {
  kBusy,             // reply with type 50 (empty payload)
  kDrop,             // close the connection on receipt (final data: instead of sending it)
  kSilent,           // never reply; read on until the library gives up
  kEmpty,            // reply with an empty payload
  kGoodStatusFrame,  // reply AA AA AA 96 69 00 04 00 00 90 94
  kBadStatusFrame,   // reply AA AA AA 96 69 00 04 00 00 41 45
  kResize,           // the normal reply cut or zero-padded to `length` bytes
  kZeroByte,         // reply with the single byte 0
  kEmptyText,        // final data only: the text record starts with two zero bytes
};

// SamFault::onType for the final data of an exchange.
constexpr int kFinalDataReply = -1;

struct SamFault {
  int onType = 0;  // the request type whose reply it changes, or kFinalDataReply
  SamAction action = SamAction::kDrop;
  SamExchange exchange = SamExchange::kAny;
  int occurrence = 0;  // 0: every match; n: only the n-th match over the server's life
  size_t length = 0;   // kResize
};

struct SamServerSettings {
  Key16 moduleKey = kDefaultModuleKey;
  Key16 issuerKey = kDefaultIssuerKey;
  bool locked = false;
  uint32_t fifthFileIdleMs = 300;
  uint32_t seed = 0x5A3;
};

struct SamMessage {
  int connection = 0;  // 1 for the first connection that sent anything, and so on
  SamExchange exchange = SamExchange::kAny;
  uint8_t type = 0;
  Block8 key{};
  Bytes cardNumber;
  Bytes data;
  Bytes raw;  // the message as it came, masked
};

struct SamReply {
  int connection = 0;
  uint8_t type = 0;
  Bytes payload;
  bool finalData = false;
};

constexpr size_t kFinalHeaderSize = 14;
constexpr uint8_t kFinalHeader[kFinalHeaderSize] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x05, 0x08,
                                                    0x00, 0x00, 0x90, 0x01, 0x00, 0x04, 0x00};

class SamServer {
 public:
  explicit SamServer(SamServerSettings settings = {});
  ~SamServer();
  SamServer(const SamServer&) = delete;
  SamServer& operator=(const SamServer&) = delete;

  // Listens on the IPv4 address `bind` and `port` (0: any free port).
  bool Start(const std::string& bind, uint16_t port, std::string* error = nullptr);
  uint16_t Port() const { return port_; }
  void Stop();

  void AddFault(const SamFault& fault);
  void ClearFaults();
  void SetLocked(bool locked);
  bool Locked() const;

  std::vector<SamMessage> Received() const;
  std::vector<SamReply> Replies() const;
  void ClearLog();
  int Connections() const;
  // Waits (at most timeoutMs) until the server is done with every connection it took:
  // what a client sent before it closed has then been handled and logged.
  bool WaitUntilIdle(int timeoutMs) const;

 private:
  struct CardRecord {
    Bytes firstFile;
    Bytes area;
  };
  struct Session;

  void AcceptLoop();
  void Serve(int fd);
  bool ReadExact(int fd, uint8_t* data, size_t size);
  bool Handle(int fd, Session& session, const Bytes& raw);
  bool Reply(int fd, Session& session, uint8_t type, Bytes payload);
  bool SendFinal(int fd, Session& session);
  Bytes InternalAuthenticate(Session& session);
  const SamFault* MatchFault(int type, SamExchange exchange);
  Block8 RandomBlock();

  SamServerSettings settings_;
  mutable std::mutex mutex_;
  std::mt19937 random_;
  std::vector<SamFault> faults_;
  std::map<int, int> matches_;  // fault index -> matching messages so far
  std::map<Bytes, CardRecord> cards_;
  std::vector<SamMessage> received_;
  std::vector<SamReply> replies_;
  int connections_ = 0;
  std::atomic<bool> serving_{false};
  std::optional<Block8> moduleBlock_;

  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace krdx::sim
