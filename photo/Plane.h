// A zero-filled two-dimensional array of one decode, row after row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace krdx {
namespace wlt {

template <typename T>
class Plane {
 public:
  void Allocate(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), T{});
  }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  T* Row(int r) { return data_.data() + static_cast<std::size_t>(r) * cols_; }
  const T* Row(int r) const { return data_.data() + static_cast<std::size_t>(r) * cols_; }
  T& operator()(int r, int c) { return Row(r)[c]; }
  const T& operator()(int r, int c) const { return Row(r)[c]; }
  void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  T* Data() { return data_.data(); }
  const T* Data() const { return data_.data(); }

 private:
  int rows_ = 0;
  int cols_ = 0;
  std::vector<T> data_;
};

}  // namespace wlt
}  // namespace krdx
