// A zero-filled two-dimensional array of one decode, row after row. Its storage is its
// own, or a piece of the decode's arena when Allocate is given one (the arena must then
// outlive the plane's use; the plane never frees arena memory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "photo/DecodeArena.h"

namespace krdx {
namespace wlt {

template <typename T>
class Plane {
 public:
  Plane() = default;
  Plane(const Plane& other) { *this = other; }
  Plane(Plane&& other) noexcept { *this = std::move(other); }
  // A copy keeps this plane's storage when the shapes agree, else it takes its own.
  Plane& operator=(const Plane& other) {
    if (this == &other) return *this;
    if (rows_ != other.rows_ || cols_ != other.cols_ || data_ == nullptr) {
      own_.assign(other.Data(), other.Data() + other.Cells());
      data_ = own_.data();
      rows_ = other.rows_;
      cols_ = other.cols_;
    } else {
      std::copy(other.Data(), other.Data() + other.Cells(), data_);
    }
    return *this;
  }
  Plane& operator=(Plane&& other) noexcept {
    if (this == &other) return *this;
    own_ = std::move(other.own_);
    data_ = other.data_;
    rows_ = other.rows_;
    cols_ = other.cols_;
    other.own_.clear();
    other.data_ = nullptr;
    other.rows_ = other.cols_ = 0;
    return *this;
  }

  void Allocate(int rows, int cols, DecodeArena* arena = nullptr) {
    if (AllocateFromArena(rows, cols, arena)) {
      std::fill(data_, data_ + Cells(), T{});
      return;
    }
    own_.assign(Cells(), T{});
    data_ = own_.data();
  }
  // The same for a plane whose every value is written before it is read: an arena piece
  // is left as it is (own storage is still zero-filled).
  void AllocateUnset(int rows, int cols, DecodeArena* arena) {
    if (AllocateFromArena(rows, cols, arena)) return;
    own_.assign(Cells(), T{});
    data_ = own_.data();
  }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  T* Row(int r) { return data_ + static_cast<std::size_t>(r) * cols_; }
  const T* Row(int r) const { return data_ + static_cast<std::size_t>(r) * cols_; }
  T& operator()(int r, int c) { return Row(r)[c]; }
  const T& operator()(int r, int c) const { return Row(r)[c]; }
  void Fill(T value) { std::fill(data_, data_ + Cells(), value); }
  T* Data() { return data_; }
  const T* Data() const { return data_; }

  static constexpr std::size_t Bytes(int rows, int cols) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * sizeof(T);
  }

 private:
  bool AllocateFromArena(int rows, int cols, DecodeArena* arena) {
    rows_ = rows;
    cols_ = cols;
    own_.clear();
    own_.shrink_to_fit();
    void* piece = arena != nullptr ? arena->Take(Cells() * sizeof(T)) : nullptr;
    data_ = static_cast<T*>(piece);
    return piece != nullptr;
  }
  std::size_t Cells() const { return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_); }

  std::vector<T> own_;
  T* data_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
};

}  // namespace wlt
}  // namespace krdx
