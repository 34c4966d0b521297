// The server runs on POSIX sockets, like the reader simulator's own TCP server.
#if !defined(_WIN32)

#include "sim/server/SamServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "identity/ServerLink.h"  // the message numbers only

namespace krdx::sim {
namespace {

// Plays the remote security module over TCP, one connection at a time on a single background
// thread. AcceptLoop passes a connection to Serve, which reads length-prefixed requests; Handle
// unmasks and logs each one, updates the connection's Session and answers through Reply or
// SendFinal. Serve holds mutex_ around Handle and SendFinal, so these and their helpers must not
// lock it again, while the public accessors lock it themselves. A byte in the wake_ pipe ends the
// thread's polls so that Stop can join it.
constexpr size_t kRequestHeader = 24;
constexpr size_t kReplyHeader = 16;
constexpr size_t kMaxRequest = 1u << 16;
// The last byte is the XOR of the bytes from offset 5 on: 04 ^ 41 = 45 here, and 04 ^ 90 = 94 in
// the good frame.
constexpr uint8_t kBadStatusFrame[11] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00,
                                         0x04, 0x00, 0x00, 0x41, 0x45};
constexpr uint8_t kGoodStatusFrame[11] = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00,
                                          0x04, 0x00, 0x00, 0x90, 0x94};

// Ties a file's message type to two offsets: area within Session::area, image within a card-data
// message. The position in kFileAreas is also the index into Session::received.
struct FileArea {
  uint8_t type;
  size_t area;
  size_t size;
  size_t image;  // offset in the card-data image
};
constexpr FileArea kFileAreas[4] = {
    {MSG_SECOND_FILE, kSecondFileArea, kSecondFileSize, 32},
    {MSG_THIRD_FILE, kThirdFileArea, kThirdFileSize, 248},
    {MSG_FOURTH_FILE, kFourthFileArea, kFourthFileSize, 504},
    {MSG_FIFTH_FILE, kFifthFileArea, kFifthFileSize, 1528},
};

// Masking of the server link: offset 12 + i is XOR-ed with key[i % 8] and i % 256.
void Mask(Bytes& message) {
  // XOR makes the same call mask and unmask. The key in bytes 4..11 lies outside the changed
  // range, so a receiver can read it first. For i = 9, byte 21 is XOR-ed with message[5] and 9.
  for (size_t i = 0; 12 + i < message.size(); ++i) {
    message[12 + i] ^= static_cast<uint8_t>(message[4 + i % 8] ^ (i & 0xFF));
  }
}

// send may take only part of the buffer, so the loop continues with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Bytes Apdu(uint8_t ins, uint8_t p2, const Block8& data) {
  Bytes apdu(13, 0);
  apdu[1] = ins;
  apdu[3] = p2;
  apdu[4] = 0x08;
  std::copy(data.begin(), data.end(), apdu.begin() + 5);
  return apdu;
}

}  // namespace

// State of one connection, created by Serve and gone when it returns. What must outlast it goes
// into cards_, where a repeat request on a later connection finds it.
struct SamServer::Session {
  int connection = 0;
  SamExchange exchange = SamExchange::kAny;
  Bytes cardNumber;
  Bytes firstFile;
  Bytes area = Bytes(kProtectedAreaSize, 0);
  // Bytes stored so far per file, which is also where the next chunk goes.
  size_t received[4] = {0, 0, 0, 0};
  std::optional<Block8> challenge;
  bool internalOk = false;
  bool finalSent = false;
  bool awaitingFifth = false;
  bool silent = false;
  Key16 cardKey{};
};

SamServer::SamServer(SamServerSettings settings)
    : settings_(settings), random_(settings.seed) {}

SamServer::~SamServer() { Stop(); }

bool SamServer::Start(const std::string& bind, uint16_t port, std::string* error) {
  auto fail = [&](const std::string& what) {
    // The text is built before Stop runs, since closing descriptors may change errno.
    if (error) *error = what + ": " + std::strerror(errno);
    Stop();
    return false;
  };
  if (pipe2(wake_, O_CLOEXEC) != 0) return fail("pipe");
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  const int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
    // inet_pton reports malformed text without setting errno, so the message needs a value here.
    errno = EINVAL;
    return fail("address " + bind);
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("bind " + bind + ":" + std::to_string(port));
  }
  if (listen(listenFd_, 8) != 0) return fail("listen");
  // With port 0 the system picks the port, so the real one is read back from the socket.
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// The order matters: wake the thread, join it, then close the descriptors it polls. The -1 marks
// and the joinable test let a second call, such as the destructor's, pass without effect.
void SamServer::Stop() {
  if (wake_[1] >= 0) {
    const uint8_t byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listenFd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void SamServer::AddFault(const SamFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

void SamServer::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  // Counts are keyed by position in faults_, so old ones would be charged to new faults at the
  // same index.
  matches_.clear();
}

void SamServer::SetLocked(bool locked) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.locked = locked;
}

bool SamServer::Locked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.locked;
}

std::vector<SamMessage> SamServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<SamReply> SamServer::Replies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}

void SamServer::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  replies_.clear();
}

int SamServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void SamServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is never read from the pipe, so when it has ended Serve it is still there to
    // end this loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Set before accept4, so WaitUntilIdle does not report idle between the connection leaving the
    // backlog and Serve starting.
    serving_ = true;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      serving_ = false;
      continue;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Serve(fd);
    close(fd);
    // A client that closed behind another waits in the backlog: not idle yet.
    pollfd pending{listenFd_, POLLIN, 0};
    serving_ = poll(&pending, 1, 0) > 0;
  }
}

bool SamServer::WaitUntilIdle(int timeoutMs) const {
  for (int waited = 0; serving_ && waited < timeoutMs; waited += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !serving_;
}

// Returns true only once all size bytes are in data; end of stream, an error or a wake byte gives
// false, and Serve then gives up the connection. Polling before each recv lets Stop interrupt a
// client that sent half a message.
bool SamServer::ReadExact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    const ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SamServer::Serve(int fd) {
  Session session;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only while fifth-file chunks are awaited does silence have a limit. The timeout starts
      // anew with each message, so it measures the pause between chunks, not their total time.
      if (session.awaitingFifth && !session.finalSent) {
        timeout = static_cast<int>(settings_.fifthFileIdleMs);
      }
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (ready == 0) {  // the fifth file's chunks stopped coming
      std::lock_guard<std::mutex> lock(mutex_);
      if (!SendFinal(fd, session)) return;
      continue;
    }
    uint8_t head[4];
    if (!ReadExact(fd, head, 4)) return;
    // The length is little-endian and counts its own four bytes: 20 00 00 00 means 32 bytes, 28 of
    // them still to read. The lower bound below matters because Handle uses bytes up to offset 23
    // without a check.
    const size_t length = static_cast<size_t>(head[0]) | static_cast<size_t>(head[1]) << 8 |
                          static_cast<size_t>(head[2]) << 16 | static_cast<size_t>(head[3]) << 24;
    if (length < kRequestHeader || length > kMaxRequest) return;
    Bytes raw(length);
    std::copy(head, head + 4, raw.begin());
    if (!ReadExact(fd, raw.data() + 4, length - 4)) return;
    // Locked only when the message is complete, so a slow sender does not hold up the accessors.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Handle(fd, session, raw)) return;
  }
}

// Walks the faults in the order they were added, raises the count of each that fits, and returns
// the first whose occurrence is 0 or equals its count. A lone fault with occurrence 2 gives
// nullptr on the first match and itself on the second. The pointer refers into faults_, so it
// holds only while the caller keeps mutex_.
const SamFault* SamServer::MatchFault(int type, SamExchange exchange) {
  for (size_t i = 0; i < faults_.size(); ++i) {
    const SamFault& f = faults_[i];
    if (f.onType != type) continue;
    if (f.exchange != SamExchange::kAny && f.exchange != exchange) continue;
    const int seen = ++matches_[static_cast<int>(i)];
    if (f.occurrence == 0 || f.occurrence == seen) return &f;
  }
  return nullptr;
}

// Keys, challenges and module blocks share one seeded generator, so the same seed and the same
// sequence of messages repeat them all.
Block8 SamServer::RandomBlock() {
  Block8 block{};
  for (uint8_t& b : block) b = static_cast<uint8_t>(random_() >> 24);
  return block;
}

bool SamServer::Reply(int fd, Session& session, uint8_t type, Bytes payload) {
  Bytes message(kReplyHeader, 0);
  // The length includes the header: a 1-byte payload gives 17, sent as 11 00 00 00.
  const uint32_t length = static_cast<uint32_t>(kReplyHeader + payload.size());
  for (int i = 0; i < 4; ++i) message[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  const Block8 key = RandomBlock();
  std::copy(key.begin(), key.end(), message.begin() + 4);
  message[12] = type;
  message.insert(message.end(), payload.begin(), payload.end());
  // Logged before masking and sending, so the log holds the plain payload even if the write fails.
  replies_.push_back({session.connection, type, payload, false});
  Mask(message);
  return WriteAll(fd, message.data(), message.size());
}

// The card key is derived from session.firstFile, so callers set that first. Clearing internalOk
// keeps an earlier proof from counting for the new challenge.
Bytes SamServer::InternalAuthenticate(Session& session) {
  session.cardKey = DeriveCardKey(settings_.issuerKey, session.firstFile.data());
  session.challenge = RandomBlock();
  session.internalOk = false;
  return Apdu(0x88, 0x00, *session.challenge);
}

bool SamServer::SendFinal(int fd, Session& session) {
  // Both flags change before faults are looked up, so a final reply that a fault suppresses still
  // counts as sent and the idle timeout does not fire again.
  session.finalSent = true;
  session.awaitingFifth = false;
  cards_[session.cardNumber] = {session.firstFile, session.area};

  // A copy, so the session and the record in cards_ keep the bytes as received and a repeat can go
  // through the same steps.
  Bytes plain(session.area.begin(), session.area.begin() + kAreaPhotoOffset + kIdPhotoSize);
  if (session.firstFile.size() >= 8) {
    ApplyKeystream(DeriveDataKey(settings_.issuerKey, session.firstFile.data()), 0, plain.data(),
                   plain.size());
  }
  Bytes payload(kFinalHeader, kFinalHeader + kFinalHeaderSize);
  payload.insert(payload.end(), plain.begin(), plain.end());
  uint8_t check = 0;
  for (size_t i = 5; i < payload.size(); ++i) check ^= payload[i];
  payload.push_back(check);

  uint8_t type = 0;
  if (const SamFault* fault = MatchFault(kFinalDataReply, session.exchange)) {
    switch (fault->action) {
      case SamAction::kDrop: return false;
      case SamAction::kSilent: return true;
      case SamAction::kBusy: type = MSG_SAMV_BUSY; break;
      case SamAction::kEmpty: payload.clear(); break;
      case SamAction::kGoodStatusFrame: payload.assign(kGoodStatusFrame, kGoodStatusFrame + 11); break;
      case SamAction::kBadStatusFrame: payload.assign(kBadStatusFrame, kBadStatusFrame + 11); break;
      case SamAction::kResize: payload.resize(fault->length, 0); break;
      case SamAction::kZeroByte: payload.assign(1, 0); break;
      case SamAction::kEmptyText:
        payload[kFinalHeaderSize] = 0;
        payload[kFinalHeaderSize + 1] = 0;
        break;
    }
  }
  const bool ok = Reply(fd, session, type, payload);
  // Reply appends its log entry before it writes, so back() is this reply whether or not the write
  // succeeded.
  replies_.back().finalData = true;
  return ok;
}

// Returns false to make Serve close the connection and true to go on, also when no reply is due.
// Logging comes before the fault lookup, so dropped and silenced requests still appear in
// Received().
bool SamServer::Handle(int fd, Session& session, const Bytes& raw) {
  Bytes message = raw;
  Mask(message);
  const uint8_t type = message[12];
  if (session.connection == 0) session.connection = ++connections_;
  // Only messages that open an exchange change it. Later ones, such as the card's answer, inherit
  // it, and both the fault lookup and the answer to MSG_INTERNAL_AUTHENTICATE depend on it.
  if (type == MSG_FIRST_FILE || type == MSG_QUERY_PSAM_STATUS) session.exchange = SamExchange::kMain;
  if (type == MSG_CARD_DATA) session.exchange = SamExchange::kCardData;
  if (type == MSG_REPEAT) session.exchange = SamExchange::kRepeat;

  SamMessage logged;
  logged.connection = session.connection;
  logged.exchange = session.exchange;
  logged.type = type;
  logged.key = ToBlock(&message[4]);
  logged.cardNumber.assign(message.begin() + 16, message.begin() + 24);
  logged.data.assign(message.begin() + 24, message.end());
  logged.raw = raw;
  received_.push_back(logged);
  const Bytes& data = logged.data;
  session.cardNumber = logged.cardNumber;
  if (session.silent) return true;

  const SamFault* fault = MatchFault(type, session.exchange);
  if (fault != nullptr && fault->action == SamAction::kDrop) return false;
  if (fault != nullptr && fault->action == SamAction::kSilent) {
    // Lasts for the rest of the connection: later messages are logged, but neither counted against
    // faults nor answered.
    session.silent = true;
    return true;
  }

  // The normal answer; nullopt for messages that get none.
  std::optional<Bytes> reply;
  uint8_t replyType = type;
  switch (type) {
    case MSG_QUERY_PSAM_STATUS:
      reply = Bytes{static_cast<uint8_t>(settings_.locked ? 0 : 1)};
      break;
    case MSG_GET_PSAM_MFKEY: {
      // Kept in the server rather than the Session, so the unlock may come on another connection.
      // A new request replaces the block.
      moduleBlock_ = RandomBlock();
      reply = Bytes(moduleBlock_->begin(), moduleBlock_->end());
      reply->insert(reply->end(), settings_.moduleKey.begin(), settings_.moduleKey.end());
      break;
    }
    case MSG_PROCESS_PSAM_VERIFY_LOCK_DATA: {
      bool ok = false;
      // The size test keeps std::equal within the data, 13 being the length Apdu builds. A failed
      // attempt answers 0 and leaves the lock state as it was.
      if (moduleBlock_ && data.size() == 13) {
        const Bytes expected = Apdu(0x82, 0xFF, TripleDesEncrypt(settings_.moduleKey, *moduleBlock_));
        ok = std::equal(expected.begin(), expected.end(), data.begin());
      }
      if (ok) settings_.locked = false;
      reply = Bytes{static_cast<uint8_t>(ok ? 1 : 0)};
      break;
    }
    case MSG_FIRST_FILE:
      if (settings_.locked || data.size() < kFirstFileSize) {
        replyType = MSG_SAMV_BUSY;
        reply = Bytes{};
        break;
      }
      session.firstFile.assign(data.begin(), data.begin() + kFirstFileSize);
      reply = InternalAuthenticate(session);
      break;
    case MSG_CARD_DATA:
      // The fifth file starts at offset 1528 of the image, so everything before it is required.
      // The range test in the loop skips the fifth file when it is absent or cut short.
      if (data.size() < 1528) {
        reply = Bytes(kBadStatusFrame, kBadStatusFrame + 11);
        break;
      }
      session.firstFile.assign(data.begin(), data.begin() + kFirstFileSize);
      for (const FileArea& f : kFileAreas) {
        if (f.image + f.size <= data.size()) {
          std::copy(data.begin() + static_cast<long>(f.image),
                    data.begin() + static_cast<long>(f.image + f.size),
                    session.area.begin() + static_cast<long>(f.area));
        }
      }
      cards_[session.cardNumber] = {session.firstFile, session.area};
      reply = InternalAuthenticate(session);
      break;
    case MSG_REPEAT: {
      auto known = cards_.find(session.cardNumber);
      if (known == cards_.end()) {
        reply = Bytes(kBadStatusFrame, kBadStatusFrame + 11);
        break;
      }
      session.firstFile = known->second.firstFile;
      session.area = known->second.area;
      reply = InternalAuthenticate(session);
      break;
    }
    case MSG_INTERNAL_AUTHENTICATE: {
      // Eight answer bytes and the status word 90 00 make the minimum of 10.
      if (session.challenge && data.size() >= 10 && data[data.size() - 2] == 0x90 &&
          data[data.size() - 1] == 0x00) {
        const Block8 expected = TripleDesEncrypt(session.cardKey, *session.challenge);
        session.internalOk = std::equal(expected.begin(), expected.end(), data.begin());
      }
      // These exchanges already hold the card's files, so a proven card gets the final data at
      // once. In the main exchange this message gets no reply.
      if (session.exchange == SamExchange::kCardData || session.exchange == SamExchange::kRepeat) {
        if (!session.internalOk) {
          reply = Bytes(kBadStatusFrame, kBadStatusFrame + 11);
          break;
        }
        return SendFinal(fd, session);
      }
      break;
    }
    case MSG_RANDOM:
      if (!session.internalOk) return false;  // the card did not prove itself
      // The card's challenge travels in the request's key field, so the masking key is itself the
      // block to encrypt.
      reply = Apdu(0x82, 0x00, TripleDesEncrypt(session.cardKey, logged.key));
      break;
    case MSG_SECOND_FILE:
    case MSG_THIRD_FILE:
    case MSG_FOURTH_FILE:
    case MSG_FIFTH_FILE: {
      for (size_t k = 0; k < 4; ++k) {
        const FileArea& f = kFileAreas[k];
        if (f.type != type) continue;
        const size_t chunk = data.size() >= 2 ? data.size() - 2 : 0;  // without the status word
        // Limited to the room left in the file; surplus bytes are dropped. For a 1024-byte file
        // with 1000 received, 98 bytes of data give chunk 96 and n 24.
        const size_t n = std::min(chunk, f.size - session.received[k]);
        std::copy(data.begin(), data.begin() + static_cast<long>(n),
                  session.area.begin() + static_cast<long>(f.area + session.received[k]));
        session.received[k] += n;
        const bool complete = session.received[k] >= f.size;
        const bool fifthPresent = session.firstFile.size() > kFifthFlagOffset &&
                                  session.firstFile[kFifthFlagOffset] != 0;
        if (type == MSG_FOURTH_FILE && complete) {
          if (fifthPresent) {
            // Nothing goes out yet: the chunk that completes the fifth file or Serve's idle
            // timeout triggers the final data.
            session.awaitingFifth = true;
          } else if (!session.finalSent) {
            return SendFinal(fd, session);
          }
        }
        if (type == MSG_FIFTH_FILE) {
          session.awaitingFifth = true;
          if (complete && !session.finalSent) return SendFinal(fd, session);
        }
      }
      break;
    }
    default:
      break;
  }
  if (!reply) return true;

  // Reached only by messages that have a normal reply. kDrop and kSilent returned earlier, and
  // kEmptyText falls to the default and changes nothing.
  if (fault != nullptr) {
    switch (fault->action) {
      case SamAction::kBusy: replyType = MSG_SAMV_BUSY; reply->clear(); break;
      case SamAction::kEmpty: reply->clear(); break;
      case SamAction::kGoodStatusFrame: reply->assign(kGoodStatusFrame, kGoodStatusFrame + 11); break;
      case SamAction::kBadStatusFrame: reply->assign(kBadStatusFrame, kBadStatusFrame + 11); break;
      case SamAction::kResize: reply->resize(fault->length, 0); break;
      case SamAction::kZeroByte: reply->assign(1, 0); break;
      default: break;
    }
  }
  return Reply(fd, session, replyType, *reply);
}

}  // namespace krdx::sim

#endif  // !_WIN32
