// The reader frame protocol: one masked, checksummed command frame out, one answer frame
// back, over whichever link the reader object holds.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/Md5.h"
#include "platform/Clock.h"
#include "reader/CardReader.h"
#include "reader/FrameConstants.h"

namespace krdx {

// Counts every command frame of every reader in the process; keeps keys apart when the
// generator, reseeded with the time in seconds, repeats itself within one second.
uint32_t g_frameCounter = 0;

namespace {

constexpr uint32_t kTcpAnswerPauseMs = 10;
constexpr int32_t kTransferBufferSize = 256;
constexpr int32_t kTransferPiece = 64;
constexpr int32_t kMinimumReceiveLength = 64;
// On the host's pipe a frame goes over as (length byte + 1) bytes: itself up to 64 bytes,
// else 256 bytes, the frame followed by zeros from the cleared buffer, or the first 256
// bytes of a longer frame (which the reader then refuses). Readers and hosts built for
// this pipe count on exactly that many pieces.
constexpr int32_t kApplicationLongFrameBytes = 256;
// Bounds the pieces of one answer: a host pipe that keeps reporting pieces which add
// nothing must not hold the caller for ever. A frame of at most 256 bytes never needs more.
constexpr int kMaxAnswerPieces = 256;
// The generator of the C runtime the library was built for yields 15-bit values; keeping
// that width makes the key space the same on every platform.
constexpr int kRandomMask = 0x7FFF;

uint8_t KeyByte(const uint8_t* frame, int j) { return frame[1 + (j & 3)]; }

uint8_t AnswerConstantByte(int j) {
  return static_cast<uint8_t>(kAnswerMaskConstant >> (8 * (j & 3)));
}

// The 32-bit number whose bytes, low first, are the first four characters of the digest
// text of seed.
uint32_t DigestWord(uint32_t seed) {
  char text[128] = {};
  Md5OfWordHex(&seed, text);
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

}  // namespace

bool CCardReader::WatchdogStep() {
  tickNow = platform::TickCount();
  if (static_cast<uint32_t>(tickNow - tickMark) > kWatchdogMs) return false;
  tickMark = tickNow;
  return true;
}

bool CCardReader::SendFrame(uint8_t commandCode, const uint8_t* payload, int32_t payloadLength) {
  if (payloadLength < 0 || payloadLength > kMaxCommandPayload) return false;

  std::memset(commandFrame, 0, sizeof commandFrame);
  tickMark = tickNow = platform::TickCount();

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const uint32_t r1 = static_cast<uint32_t>(std::rand() & kRandomMask);
  if (!WatchdogStep()) return false;
  const uint32_t r2 = static_cast<uint32_t>(std::rand() & kRandomMask);
  ++g_frameCounter;
  const uint32_t seed = ((r1 << 16) + r2) ^ g_frameCounter;
  const uint32_t key = seed ^ DigestWord(seed);

  if (transferFunction == nullptr && tcpTransport == nullptr && serialTransport == nullptr &&
      usbTransport == nullptr) {
    return false;
  }

  const int32_t n = payloadLength;
  const int32_t frameLength = n + kCommandOverhead;
  commandFrame[0] = frameLength <= kShortFrameLimit ? static_cast<uint8_t>(frameLength - 1)
                                                    : kLongFrameMarker;
  for (int j = 0; j < 4; ++j) commandFrame[1 + j] = static_cast<uint8_t>(key >> (8 * j));
  commandFrame[5] = sequence;
  commandFrame[6] = commandCode;
  commandFrame[7] = static_cast<uint8_t>(n >> 8);
  commandFrame[8] = static_cast<uint8_t>(n);
  if (payload != nullptr && n > 0) std::memcpy(commandFrame + kCommandHeaderSize, payload, n);

  for (int i = 0; i <= n + 3; ++i) {
    if (!WatchdogStep()) return false;
    commandFrame[5 + i] ^= static_cast<uint8_t>(KeyByte(commandFrame, i) ^ (i & 0xFF));
  }
  uint8_t& checksum = commandFrame[frameLength - 1];
  for (int j = 0; j <= frameLength - 2; ++j) {
    if (!WatchdogStep()) return false;
    checksum ^= commandFrame[j];
  }

  if (transferFunction != nullptr) {
    const int32_t count =
        frameLength <= kShortFrameLimit ? frameLength : kApplicationLongFrameBytes;
    return ApplicationTransfer(KRDX_TRANSFER_TO_READER, commandFrame, count);
  }
  if (tcpTransport != nullptr) {
    // An answer that came after its command had timed out would otherwise be read as this
    // command's answer (as the serial line's purge before each write prevents there).
    tcpTransport->DropUnread();
    return tcpTransport->Send(commandFrame, frameLength) == frameLength;
  }
  if (serialTransport != nullptr) {
    return serialTransport->Write(commandFrame, frameLength) == frameLength;
  }
  return usbTransport->WriteFrame(commandFrame, frameLength);
}

bool CCardReader::ReceiveFrame(uint32_t timeoutMs) {
  std::memset(answerFrame, 0, sizeof answerFrame);

  bool read = false;
  if (transferFunction != nullptr) {
    read = ApplicationTransfer(KRDX_TRANSFER_FROM_READER, answerFrame, kFrameBufferSize);
  } else if (tcpTransport != nullptr || serialTransport != nullptr) {
    // Byte streams: the length byte first, then exactly the bytes it announces.
    auto readBytes = [this](uint8_t* into, int32_t count) {
      return tcpTransport != nullptr ? tcpTransport->Receive(into, count)
                                     : serialTransport->Read(into, count);
    };
    if (tcpTransport != nullptr) platform::SleepMs(kTcpAnswerPauseMs);
    if (readBytes(answerFrame, 1) != 1) {
      errorCode = 3;
      return false;
    }
    if (answerFrame[0] == 0) {
      errorCode = 4;
      return false;
    }
    read = readBytes(answerFrame + 1, answerFrame[0]) == answerFrame[0];
  } else if (usbTransport != nullptr) {
    read = usbTransport->ReadFrame(answerFrame, kFrameBufferSize, timeoutMs);
  } else {
    return false;  // no link
  }

  if (!read) {
    errorCode = 3;
    return false;
  }
  const int length = answerFrame[0];
  if (length == 0) {
    errorCode = 4;
    return false;
  }
  ++sequence;

  uint8_t sum = 0;
  for (int j = 0; j <= length; ++j) {
    if (!WatchdogStep()) return false;
    sum ^= answerFrame[j];
  }
  if (sum != 0) {
    errorCode = 5;
    return false;
  }

  for (int i = 0; i <= length - 2; ++i) {
    if (!WatchdogStep()) return false;
    answerFrame[1 + i] ^=
        static_cast<uint8_t>((i & 0xFF) ^ KeyByte(commandFrame, i) ^ AnswerConstantByte(i));
  }
  if (!WatchdogStep()) return false;
  sequence = answerFrame[1];

  if (answerFrame[2] == 0) {
    errorCode = 0;
    return true;
  }
  errorCode = answerFrame[4];
  return false;
}

bool CCardReader::ApplicationTransfer(int32_t direction, uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || transferFunction == nullptr) return false;
  uint8_t work[kTransferBufferSize] = {};

  if (direction == KRDX_TRANSFER_TO_READER) {
    if (length <= 0) return false;
    for (int32_t offset = 0; offset < length; offset += kTransferPiece) {
      const int32_t piece = length - offset < kTransferPiece ? length - offset : kTransferPiece;
      std::memset(work, 0, sizeof work);
      std::memcpy(work, buffer + offset, piece);
      if (transferFunction(Handle(), direction, work, kTransferBufferSize) != 1) return false;
    }
    return true;
  }

  if (length < kMinimumReceiveLength) return false;
  int32_t collected = 0;
  int32_t frameLength = 0;  // known once the first piece has come
  for (int piece = 0; piece < kMaxAnswerPieces; ++piece) {
    if (transferFunction(Handle(), direction, work, kTransferBufferSize) != 1) return false;
    const int32_t count = work[0];
    if (piece == 0) {
      if (count == 0) return false;  // not even the length byte
      frameLength = work[1] + 1;
      if (frameLength > length) return false;
      const int32_t take = count < frameLength ? count : frameLength;
      std::memcpy(buffer, work + 1, take);
      collected = take;
    } else {
      if (count == 0) return false;
      const int32_t missing = frameLength - collected;
      const int32_t offered = count - 1;  // after the header byte
      const int32_t take = offered < missing ? offered : missing;
      std::memcpy(buffer + collected, work + 2, take);
      collected += take;
    }
    if (collected >= frameLength) return true;
  }
  return false;
}

}  // namespace krdx
