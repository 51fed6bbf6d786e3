/*
 * Builds a grid of cells for tests without a World, and undoes it afterwards. The constructor
 * saves the global NbDemePerCell, sets the layers, end time and short-int key, and creates cells
 * in row-major order, skipping removed positions. It then links neighbours, gives each cell a
 * store record in that order, allocates the series and publishes settings and store from
 * generation 0. release frees everything and restores NbDemePerCell.
 */
#include "support/cell_block.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "globalDefs.h"

namespace testsupport {

void applyShortKey(TExtendedSettings& settings, ShortKey key) {
  if (key == ShortKey::Absent) return;
  // Zero gives 0, Two gives 2, and One and SlotOnly both give 1.
  const int value = key == ShortKey::Zero ? 0 : key == ShortKey::Two ? 2 : 1;
  if (key != ShortKey::SlotOnly) {
    settings.setParameter("AllowShortIntForNumberOfIndividuals", std::to_string(value).c_str());
  }
  // The fast slot is set for every key except Absent, so SlotOnly differs from One only by the
  // missing dictionary entry.
  settings.setIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, value);
}

void linkNeighbours(cell** const* matrix, int rows, int cols) {
  // Out-of-range positions give null, so the cell at (0, 0) gets null north, west and northWest
  // links.
  auto at = [&](int r, int c) -> cell* {
    return (r >= 0 && r < rows && c >= 0 && c < cols) ? matrix[r][c] : nullptr;
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      cell* x = matrix[r][c];
      if (x == nullptr) continue;
      x->north = at(r - 1, c);
      x->south = at(r + 1, c);
      x->west = at(r, c - 1);
      x->east = at(r, c + 1);
      x->northWest = at(r - 1, c - 1);
      x->northEast = at(r - 1, c + 1);
      x->southWest = at(r + 1, c - 1);
      x->southEast = at(r + 1, c + 1);
    }
  }
}

CellBlock::CellBlock(int rows, int cols, int layers, int endTime, ShortKey key,
                     const std::set<std::pair<int, int>>& removed)
    : rows_(rows), cols_(cols), savedLayers_(NbDemePerCell) {
  if (rows < 1 || cols < 1) throw std::invalid_argument("CellBlock: a block has at least one row and one column");
  NbDemePerCell = layers;
  settings.setIntParameterFast(INT_EndTime, endTime);
  applyShortKey(settings, key);

  grid_.assign(static_cast<std::size_t>(rows) * cols, nullptr);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (removed.count({r, c}) != 0) continue;
      cell* x = new cell();
      x->row = r;
      x->column = c;
      grid_[static_cast<std::size_t>(r) * cols + c] = x;
      cells_.push_back(x);
    }
  }
  matrixRows_.resize(rows);
  // Each row pointer points into grid_, so grid_ must not be reallocated afterwards.
  for (int r = 0; r < rows; ++r) matrixRows_[r] = &grid_[static_cast<std::size_t>(r) * cols];
  linkNeighbours(matrix(), rows, cols);

  db = std::make_unique<StateDB>(nullptr, rows, cols);
  for (cell* x : cells_) db->addRecord(x);
  if (db->AllocateTimeStoFull(endTime, StateDB::shortSeriesChosen(settings)) != 1) {
    // A throwing constructor skips the destructor, so cleanup is done here.
    release();
    throw std::runtime_error("CellBlock: cannot allocate the history store");
  }
  published_ = std::make_unique<CellPublication>(&settings, db.get());
  published_->startClock(0);
}

CellBlock::~CellBlock() { release(); }

void CellBlock::release() {
  published_.reset();
  for (cell* x : cells_) delete x;
  cells_.clear();
  grid_.clear();
  matrixRows_.clear();
  NbDemePerCell = savedLayers_;
}

cell* CellBlock::at(int row, int col) const {
  // After release, grid_ is empty and every lookup returns null.
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || grid_.empty()) return nullptr;
  return grid_[static_cast<std::size_t>(row) * cols_ + col];
}

}  // namespace testsupport
