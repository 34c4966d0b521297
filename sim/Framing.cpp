/*
 * Rebuilds whole command frames from stream bytes or 64-byte reports, and splits answers into
 * reports. Both framers rely on CommandFrameLength to learn from a frame's first bytes where it
 * ends, then hold back data until that many bytes are there. They only cut: checksums and contents
 * are left to whoever handles the frame.
 */
#include "sim/Framing.h"

#include <algorithm>

#include "reader/FrameConstants.h"

namespace krdx::sim {

std::optional<size_t> CommandFrameLength(const uint8_t* head, size_t available) {
  if (available < 1) return std::nullopt;
  if (head[0] != kLongFrameMarker) return static_cast<size_t>(head[0]) + 1;
  if (available < static_cast<size_t>(kCommandHeaderSize)) return std::nullopt;
  // Payload length bytes are mask positions 2 and 3: key bytes K2 and K3, indexes 2, 3.
  const size_t high = head[7] ^ head[3] ^ 2;
  // Masking starts at frame byte 5, so bytes 7 and 8 are undone with their position (2 or 3) and
  // the key byte two or three places after head[1].
  const size_t low = head[8] ^ head[4] ^ 3;
  const size_t payload = (high << 8) | low;
  if (payload > kMaxStreamPayload) return static_cast<size_t>(kCommandHeaderSize);
  return payload + kCommandOverhead;
}

void StreamFramer::Feed(const uint8_t* data, size_t size) {
  buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<Bytes> StreamFramer::Next() {
  // A length byte of 0 starts no frame: skip it as line noise.
  size_t skip = 0;
  while (skip < buffer_.size() && buffer_[skip] == 0) ++skip;
  buffer_.erase(buffer_.begin(), buffer_.begin() + skip);
  // An empty buffer is fine here: with 0 bytes available the length is unknown and nothing is
  // read.
  std::optional<size_t> length = CommandFrameLength(buffer_.data(), buffer_.size());
  if (!length || buffer_.size() < *length) return std::nullopt;
  Bytes frame(buffer_.begin(), buffer_.begin() + *length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + *length);
  return frame;
}

std::optional<Bytes> HidReportFramer::FeedOutputReport(const uint8_t* data) {
  if (frame_.empty()) {
    if (data[0] == 0) return std::nullopt;  // an empty report starts no frame
    frame_.assign(data, data + kHidReportData);
    // 64 bytes are enough to tell any length, so the fallback is not reached.
    std::optional<size_t> length = CommandFrameLength(data, kHidReportData);
    expected_ = length.value_or(kHidReportData);
  } else {
    const size_t count = data[0] == 0xFF ? kHidReportData - 1 : data[0];
    if (count == 0 || count > kHidReportData - 1) {
      frame_.clear();
      return std::nullopt;
    }
    // Limits the copy to what the frame still lacks, which leaves padding out. A 100-byte frame
    // has 64 bytes after the first report and takes 36 from the second.
    const size_t missing = expected_ - frame_.size();
    frame_.insert(frame_.end(), data + 1, data + 1 + std::min(count, missing));
  }
  if (frame_.size() < expected_) return std::nullopt;
  Bytes frame(frame_.begin(), frame_.begin() + expected_);
  frame_.clear();
  return frame;
}

std::vector<HidReport> HidReportFramer::AnswerReports(const Bytes& answer) {
  std::vector<HidReport> reports;
  if (answer.empty()) return reports;  // no answer: no report at all
  HidReport first{};
  const size_t head = std::min(answer.size(), kHidReportData);
  std::copy(answer.begin(), answer.begin() + head, first.begin());
  reports.push_back(first);
  for (size_t at = head; at < answer.size();) {
    HidReport report{};
    const size_t remaining = answer.size() - at;
    const size_t count = std::min(remaining, kHidReportData - 1);
    // For a 130-byte answer, 66 bytes remain after the first report: the next header is 0xFF with
    // 63 bytes, the last is 3. Exactly 63 remaining gives 63, not 0xFF.
    report[0] = remaining > kHidReportData - 1 ? 0xFF : static_cast<uint8_t>(count);
    std::copy(answer.begin() + at, answer.begin() + at + count, report.begin() + 1);
    reports.push_back(report);
    at += count;
  }
  return reports;
}

std::vector<std::array<uint8_t, kHidReportData + 1>> HidReportFramer::AnswerReportsWithId(
    const Bytes& answer) {
  std::vector<std::array<uint8_t, kHidReportData + 1>> out;
  for (const HidReport& report : AnswerReports(answer)) {
    std::array<uint8_t, kHidReportData + 1> withId{};
    std::copy(report.begin(), report.end(), withId.begin() + 1);
    out.push_back(withId);
  }
  return out;
}

}  // namespace krdx::sim
