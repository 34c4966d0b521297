// Helpers of the photo tests: data files, a reference QM encoder that builds segments
// for the decoder, and small builders of photos and streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "photo/QmStates.h"
#include "photo/WltFormat.h"

namespace krdx {
namespace phototest {

inline std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(KRDX_TEST_DATA_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Value of the line "key value" in a data file, comments skipped.
inline std::string DataValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string k, v;
    fields >> k >> v;
    if (k == key) return v;
  }
  return std::string();
}

// T.81 Annex D encoder, written independently of the decoder, with the photo format's
// framing added by Segment().
class QmTestEncoder {
 public:
  struct Context {
    int state = 0;
    int mps = 0;
  };

  void Encode(Context& cx, int bit) {
    const wlt::QmState& st = wlt::kQmStates[cx.state];
    const uint32_t qe = static_cast<uint32_t>(st.qe);
    a_ -= qe;
    if (bit != cx.mps) {
      if (a_ >= qe) {
        c_ += a_;
        a_ = qe;
      }
      if (st.exchange == 1) cx.mps = 1 - cx.mps;
      cx.state = st.nextLps;
    } else {
      if (a_ >= 0x8000) return;
      if (a_ < qe) {
        c_ += a_;
        a_ = qe;
      }
      cx.state = st.nextMps;
    }
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) {
        ByteOut();
        c_ &= 0x7FFFF;
        ct_ += 8;
      }
    } while (a_ < 0x8000);
  }

  // A symbol of an n-symbol tree model (one context per node), as the decoder walks it.
  void EncodeSymbol(std::vector<Context>& nodes, int n, int symbol) {
    int node = 0;
    int first = 0;
    int count = n;
    for (;;) {
      const int left = count - count / 2;
      const int bit = symbol >= first + left ? 1 : 0;
      Encode(nodes[node], bit);
      if (bit == 0) {
        if (left == 1) return;
        node += 1;
        count = left;
      } else {
        if (count / 2 == 1) return;
        node += left;
        first += left;
        count = count / 2;
      }
    }
  }

  void EncodeBits(Context& bitModel, uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Encode(bitModel, static_cast<int>((value >> i) & 1));
  }

  // Flushes; returns the coded bytes (no marker).
  std::vector<uint8_t> Finish() {
    uint32_t temp = (a_ - 1 + c_) & 0xFFFF0000u;
    c_ = temp < c_ ? temp + 0x8000 : temp;
    c_ <<= ct_;
    if (c_ & 0xF8000000u) {
      Carry();
    } else {
      Settle();
    }
    PutPendingZeros();
    EmitStuffed(static_cast<uint8_t>(c_ >> 19));
    EmitStuffed(static_cast<uint8_t>(c_ >> 11));
    return out_;
  }

  // "o", the coded bytes, then `padding` zero bytes (the last byte is never read).
  static std::vector<uint8_t> Segment(const std::vector<uint8_t>& coded, int padding = 4) {
    std::vector<uint8_t> segment(1 + coded.size() + static_cast<std::size_t>(padding), 0);
    segment[0] = wlt::kSegmentMarker;
    std::copy(coded.begin(), coded.end(), segment.begin() + 1);
    return segment;
  }

 private:
  void EmitStuffed(uint8_t b) {
    out_.push_back(b);
    if (b == 0xFF) out_.push_back(0);
  }
  void PutPendingZeros() {
    for (; zeros_ > 0; --zeros_) out_.push_back(0);
  }
  // A carry reached the buffered byte: stacked FF bytes become 00.
  void Carry() {
    if (buffer_ >= 0) {
      PutPendingZeros();
      EmitStuffed(static_cast<uint8_t>(buffer_ + 1));
    }
    zeros_ += stacked_;
    stacked_ = 0;
  }
  // No carry can reach the buffered byte and stacked FF bytes any more.
  void Settle() {
    if (buffer_ == 0) {
      ++zeros_;
    } else if (buffer_ > 0) {
      PutPendingZeros();
      EmitStuffed(static_cast<uint8_t>(buffer_));
    }
    if (stacked_ > 0) {
      PutPendingZeros();
      for (; stacked_ > 0; --stacked_) EmitStuffed(0xFF);
    }
  }
  void ByteOut() {
    const uint32_t temp = c_ >> 19;
    if (temp > 0xFF) {
      Carry();
      buffer_ = static_cast<int>(temp & 0xFF);
    } else if (temp == 0xFF) {
      ++stacked_;
    } else {
      Settle();
      buffer_ = static_cast<int>(temp);
    }
  }

  uint32_t a_ = 0x10000;
  uint32_t c_ = 0;
  int ct_ = 11;
  int buffer_ = -1;
  int stacked_ = 0;
  int zeros_ = 0;
  std::vector<uint8_t> out_;
};

// A photo with a valid signature whose payload (unmasked) is `payload`, zero-padded.
inline std::vector<uint8_t> MakePhoto(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> photo(wlt::kPhotoSize, 0);
  photo[0] = wlt::kSignature0;
  photo[1] = wlt::kSignature1;
  photo[wlt::kSignatureWidthOffset] = wlt::kSignatureWidth;
  photo[wlt::kSignatureVersionOffset] = wlt::kSignatureVersion;
  for (std::size_t i = 0; i < wlt::kPayloadSize; ++i) {
    const uint8_t plain = i < payload.size() ? payload[i] : 0;
    photo[wlt::kPayloadOffset + i] = static_cast<uint8_t>(plain ^ wlt::kPayloadMask);
  }
  return photo;
}

inline void AppendInt32(std::vector<uint8_t>& bytes, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

inline uint8_t Flags(int components, int shapeMode, int levels) {
  return static_cast<uint8_t>(components << 6 | shapeMode << 4 | levels);
}

}  // namespace phototest
}  // namespace krdx
