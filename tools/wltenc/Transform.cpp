#include "Transform.h"

#include <cmath>
#include <cstdlib>

namespace krdx::wltenc {
namespace {

constexpr float kLowFactor = 0.7071f;
constexpr float kHighFactor = 1.4142f;

int32_t ScaleBy(int32_t v, float factor) {
  // The product of two floats is exact in double; rounding it once gives the float product
  // even where the compiler evaluates in wider precision.
  volatile float product = static_cast<float>(static_cast<double>(static_cast<float>(v)) * factor);
  return static_cast<int32_t>(std::lround(product));
}

// Runs of exactly 1 in m[0..n).
template <typename F>
void ForEachRun(const int32_t* m, int n, F&& f) {
  for (int s = 0; s < n;) {
    if (m[s] != 1) {
      ++s;
      continue;
    }
    int e = s;
    while (e < n && m[e] == 1) ++e;
    f(s, e - s);
    s = e;
  }
}

}  // namespace

Geometry MakeGeometry(int levels) {
  Geometry g;
  g.levels = levels;
  const int step = 1 << levels;
  g.width = (102 - 1 + step) / step * step;
  g.height = (126 - 1 + step) / step * step;
  return g;
}

int32_t ScaleLow(int32_t v) { return ScaleBy(v, kLowFactor); }
int32_t ScaleHigh(int32_t v) { return ScaleBy(v, kHighFactor); }

int32_t StoredLow(int32_t wanted) {
  const int32_t guess = static_cast<int32_t>(std::lround(wanted / static_cast<double>(kLowFactor)));
  for (int32_t d : {0, -1, 1, -2, 2}) {
    if (ScaleLow(guess + d) == wanted) return guess + d;
  }
  return guess;
}

int32_t StoredHigh(int32_t wanted) {
  const int32_t guess =
      static_cast<int32_t>(std::lround(wanted / static_cast<double>(kHighFactor)));
  int32_t best = guess;
  int64_t bestErr = -1;
  for (int32_t d : {0, -1, 1}) {
    const int32_t v = guess + d;
    const int64_t err = std::llabs(static_cast<int64_t>(ScaleHigh(v)) - wanted);
    if (bestErr < 0 || err < bestErr || (err == bestErr && std::abs(v) < std::abs(best))) {
      best = v;
      bestErr = err;
    }
  }
  return best;
}

void SplitMaskLine(const int32_t* src, int32_t* dst, int n, int32_t marker) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    dst[k] = src[2 * k];
    dst[half + k] = src[2 * k + 1];
  }
  ForEachRun(src, n, [&](int s, int len) {
    if (len != 1) return;
    const int k = s / 2;
    if (dst[k] == 0) {
      dst[k] = 1;
      dst[half + k] = marker;
    }
  });
}

void ForwardLine(const int32_t* x, const int32_t* m, int n, int32_t* v) {
  const int half = n / 2;
  for (int i = 0; i < n; ++i) v[i] = 0;
  std::vector<int32_t> y;
  ForEachRun(m, n, [&](int s, int len) {
    if (len == 1) {
      v[s / 2] = StoredLow(x[s]);
      return;
    }
    const int phase = s % 2;
    auto isLow = [&](int t) { return (t + phase) % 2 == 0; };
    y.assign(x + s, x + s + len);
    // Predict the odd samples, then update the even ones: the reader undoes these two steps
    // in the opposite order with the same roundings, so the pair is exactly reversible.
    for (int t = 0; t < len; ++t) {
      if (isLow(t)) continue;
      const int32_t a = t > 0 ? x[s + t - 1] : x[s + t + 1];
      const int32_t b = t + 1 < len ? x[s + t + 1] : a;
      y[t] = x[s + t] - ((a + b) >> 1);
    }
    for (int t = 0; t < len; ++t) {
      if (!isLow(t)) continue;
      const int32_t a = t > 0 ? y[t - 1] : y[t + 1];
      const int32_t b = t + 1 < len ? y[t + 1] : a;
      y[t] = x[s + t] + ((a + b + 2) >> 2);
    }
    int lo = (s + 1) / 2, hi = half + s / 2;
    for (int t = 0; t < len; ++t) {
      if (isLow(t)) {
        v[lo++] = len >= 3 ? StoredLow(y[t]) : y[t];
      } else {
        v[hi++] = len >= 3 ? StoredHigh(y[t]) : y[t];
      }
    }
  });
}

namespace {

// One split of the active region: rows (marker for rows) then columns, for data and mask.
void ForwardLevel(std::vector<int32_t>* data, std::vector<int32_t>& mask, const Geometry& g,
                  int level) {
  const int rows = g.height >> (level - 1), cols = g.width >> (level - 1);
  const int n = rows > cols ? rows : cols;
  std::vector<int32_t> xs(n), ms(n), out(n), mo(n);
  for (int r = 0; r < rows; ++r) {
    int32_t* mrow = &mask[static_cast<size_t>(r) * g.width];
    if (data) {
      int32_t* drow = &(*data)[static_cast<size_t>(r) * g.width];
      ForwardLine(drow, mrow, cols, out.data());
      for (int c = 0; c < cols; ++c) drow[c] = out[c];
    }
    SplitMaskLine(mrow, mo.data(), cols, kRowMarker);
    for (int c = 0; c < cols; ++c) mrow[c] = mo[c];
  }
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      ms[r] = mask[static_cast<size_t>(r) * g.width + c];
      if (data) xs[r] = (*data)[static_cast<size_t>(r) * g.width + c];
    }
    if (data) {
      ForwardLine(xs.data(), ms.data(), rows, out.data());
      for (int r = 0; r < rows; ++r) (*data)[static_cast<size_t>(r) * g.width + c] = out[r];
    }
    SplitMaskLine(ms.data(), mo.data(), rows, kColumnMarker);
    for (int r = 0; r < rows; ++r) mask[static_cast<size_t>(r) * g.width + c] = mo[r];
  }
}

}  // namespace

void DecomposeMask(std::vector<int32_t>& plane, const Geometry& g) {
  for (int l = 1; l <= g.levels; ++l) ForwardLevel(nullptr, plane, g, l);
}

std::vector<int32_t> ForwardTransform(const std::vector<int32_t>& samples,
                                      const std::vector<int32_t>& mask, const Geometry& g) {
  std::vector<int32_t> data = samples;
  std::vector<int32_t> m(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) m[i] = mask[i] ? 1 : 0;
  for (int l = 1; l <= g.levels; ++l) ForwardLevel(&data, m, g, l);
  // Positions that hold no coefficient of any run are left as the lifting wrote them; clear
  // them so nothing but real coefficients reaches the coder.
  for (size_t i = 0; i < data.size(); ++i) {
    if (m[i] <= 0) data[i] = 0;
  }
  return data;
}

}  // namespace krdx::wltenc
