// Cutting command frames out of what the links carry, on the reader's side.
//
// Byte links (TCP, serial, pseudo-terminal) carry raw frames back to back: the reader
// reads the length byte, then the rest; a length byte of 0xFF announces a frame over 64
// bytes whose true length follows from the 16-bit payload length (frame bytes 7 and 8,
// masked with the key in bytes 1 to 4). USB carries frames in 64-byte HID reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Card.h"

namespace krdx::sim {

// Payload length above which a long frame's header is taken for line noise: the reader
// then answers the nine header bytes as a bad frame and reads on after them, rather than
// swallowing up to 64 KiB of the following commands.
constexpr size_t kMaxStreamPayload = 1024;

// Whole length of the command frame that starts with `head` (at least 9 bytes when the
// length byte is 0xFF), or nullopt when more bytes are needed to tell.
std::optional<size_t> CommandFrameLength(const uint8_t* head, size_t available);

class StreamFramer {
 public:
  void Feed(const uint8_t* data, size_t size);
  // The next complete frame, oldest first.
  std::optional<Bytes> Next();
  size_t Buffered() const { return buffer_.size(); }
  void Reset() { buffer_.clear(); }

 private:
  Bytes buffer_;
};

constexpr size_t kHidReportData = 64;
using HidReport = std::array<uint8_t, kHidReportData>;

// Device side of the USB report framing. To the reader, the first report's 64 data bytes
// are frame bytes 0 to 63, each later one a header byte (0xFF: 63 bytes follow; else the
// count) and the next bytes. From the reader, the same: the first report holds frame
// bytes 0 to 63; each later one starts with a header byte (the host skips it) and 63
// frame bytes. The header this reader sends is 0xFF while more than 63 bytes remain and
// the count otherwise, so no answer report ever starts with 0.
class HidReportFramer {
 public:
  // One output report's 64 data bytes (report id already removed). Returns the command
  // frame once it is complete. A later report with header 0 drops the partial frame.
  std::optional<Bytes> FeedOutputReport(const uint8_t* data);
  bool InFrame() const { return !frame_.empty(); }
  void Reset() { frame_.clear(); }

  // The input reports (64 data bytes each) that carry one answer frame.
  static std::vector<HidReport> AnswerReports(const Bytes& answer);
  // The same with the report id 0 in front, 65 bytes each.
  static std::vector<std::array<uint8_t, kHidReportData + 1>> AnswerReportsWithId(
      const Bytes& answer);

 private:
  Bytes frame_;
  size_t expected_ = 0;
};

}  // namespace krdx::sim
