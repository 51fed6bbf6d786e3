// A block of cells linked to their eight neighbours, each with its record in
// a history store built the way the World builds it (one record per cell in
// row-major order, dbIndex set, then every series allocated), without a
// World: the width of the series comes from the block's own settings.
//
//   testsupport::CellBlock b(3, 3, 1, 4);                      // 3 x 3, one layer, generations 0..4
//   testsupport::CellBlock s(2, 2, 2, 4, ShortKey::One);       // 16-bit series
//   testsupport::CellBlock h(3, 3, 1, 4, ShortKey::Absent, {{0, 1}});  // no cell at row 0, column 1
//   b.db->recordN(b.at(1, 1), 0, 2, 17);
//
// While it lives the block owns NbDemePerCell and publishes its settings and
// store to the cells, from generation 0 at calendar time 0 (a
// CellPublication); it gives everything back when it goes.
#ifndef KESTRAVA2_TESTS_CELL_BLOCK_H
#define KESTRAVA2_TESTS_CELL_BLOCK_H

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cell.h"
#include "cell_publication.h"
#include "settings.h"
#include "stadedb.h"

namespace testsupport {

// How the block's settings hold AllowShortIntForNumberOfIndividuals when the
// series are allocated.
enum class ShortKey {
  Absent,   // no key: 32-bit series
  Zero,     // key and slot 0
  One,      // key and slot 1: 16-bit series
  Two,      // key and slot 2
  SlotOnly  // slot 1 without the key in the dictionary
};

void applyShortKey(TExtendedSettings& settings, ShortKey key);

// Points the eight neighbour links of every cell of a rows x cols matrix at
// the cells around it: null at the edges and where no cell stands.
void linkNeighbours(cell** const* matrix, int rows, int cols);

class CellBlock {
 public:
  // Throws std::runtime_error when the store cannot be allocated.
  CellBlock(int rows, int cols, int layers, int endTime, ShortKey key = ShortKey::Absent,
            const std::set<std::pair<int, int>>& removed = {});
  ~CellBlock();
  CellBlock(const CellBlock&) = delete;
  CellBlock& operator=(const CellBlock&) = delete;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The cell at a position; null where no cell stands or outside.
  cell* at(int row, int col) const;
  // Every cell, row-major: the store's record order.
  const std::vector<cell*>& cells() const { return cells_; }
  // The rows of the block, as the World's cell matrix holds them.
  cell*** matrix() { return matrixRows_.data(); }

  TExtendedSettings settings;
  std::unique_ptr<StateDB> db;

 private:
  void release();

  int rows_;
  int cols_;
  std::vector<cell*> grid_;  // rows_ x cols_, null where no cell
  std::vector<cell*> cells_;
  std::vector<cell**> matrixRows_;

  int savedLayers_;
  std::unique_ptr<CellPublication> published_;
};

}  // namespace testsupport

#endif
