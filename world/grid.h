// An owned rows x cols table of values, read as grid[i][j] like the nested
// arrays of the landscape: the World's grids (cell matrix, climate grids,
// roughness) and its conversion tables (one row per layer or class).
//
//   Grid<int> k;                  // empty: k == nullptr
//   k.make(nrows, ncols, -1);     // every value -1
//   k[i][j] = 5;
//   k.reset();                    // released (also when the grid goes)
//
// Like the pointer it replaces, a const grid still gives writable values;
// a Grid<cell*> owns the pointers, not the cells.
#ifndef KESTRAVA2_WORLD_GRID_H
#define KESTRAVA2_WORLD_GRID_H

#include <cstddef>
#include <memory>
#include <utility>

template <class T>
class Grid {
 public:
  Grid() = default;
  Grid(std::nullptr_t) {}
  Grid(Grid&& other) noexcept { take(other); }
  Grid& operator=(Grid&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  Grid& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Replaces what the grid held by rows x cols values, each a copy of fill
  // (value-initialised: 0, null). Throws std::bad_alloc and leaves the grid
  // empty when memory runs out.
  void make(int rows, int cols, const T& fill = T()) {
    reset();
    const std::size_t r = rows > 0 ? static_cast<std::size_t>(rows) : 0;
    const std::size_t c = cols > 0 ? static_cast<std::size_t>(cols) : 0;
    std::unique_ptr<T[]> values(new T[r * c]);
    std::unique_ptr<T*[]> starts(new T*[r]);
    for (std::size_t k = 0; k < r * c; ++k) values[k] = fill;
    for (std::size_t i = 0; i < r; ++i) starts[i] = values.get() + i * c;
    values_ = std::move(values);
    rowStarts_ = std::move(starts);
    rows_ = static_cast<int>(r);
    cols_ = static_cast<int>(c);
  }

  void reset() noexcept {
    rowStarts_.reset();
    values_.reset();
    rows_ = 0;
    cols_ = 0;
  }

  // Row i (0 <= i < rows()).
  T* operator[](std::ptrdiff_t i) const { return rowStarts_[i]; }
  // The rows as the nested arrays that the readers of the maps take; null
  // when empty.
  T** get() const { return rowStarts_.get(); }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool operator==(std::nullptr_t) const { return rowStarts_ == nullptr; }

 private:
  void take(Grid& other) noexcept {
    values_ = std::move(other.values_);
    rowStarts_ = std::move(other.rowStarts_);
    rows_ = other.rows_;
    cols_ = other.cols_;
    other.rows_ = 0;
    other.cols_ = 0;
  }

  std::unique_ptr<T[]> values_;
  std::unique_ptr<T*[]> rowStarts_;
  int rows_ = 0;
  int cols_ = 0;
};

#endif
