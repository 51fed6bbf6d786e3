// The owned table behind the World's grids and conversion tables.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "grid.h"

namespace {

// A default Grid compares equal to nullptr, get() gives null and rows() reads 0. make(rows, cols,
// value) sets every cell to the value. make without a value leaves cells at zero, as the float
// grid shows.
TEST(Grid, StartsEmptyAndIsMadeFilled) {
  Grid<int> g;
  EXPECT_TRUE(g == nullptr);
  EXPECT_EQ(g.get(), nullptr);
  EXPECT_EQ(g.rows(), 0);
  g.make(3, 4, -1);
  ASSERT_FALSE(g == nullptr);
  EXPECT_EQ(g.rows(), 3);
  EXPECT_EQ(g.cols(), 4);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(g[i][j], -1);
  Grid<float> zeroed;
  zeroed.make(2, 2);
  EXPECT_EQ(zeroed[1][1], 0.0f);
}

TEST(Grid, RowsDoNotOverlapAndReadAsNestedArrays) {
  Grid<int> g;
  g.make(3, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) g[i][j] = 10 * i + j;
  // get() hands the rows over as a T** that reads the same values as operator[]. Each cell holds
  // 10 i + j, a value of its own, so rows sharing storage would show up as wrong numbers.
  int** rows = g.get();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(rows[i][j], 10 * i + j);
}

TEST(Grid, MakingAgainReplacesAndResetReleases) {
  Grid<std::array<float, 4>> g;
  g.make(2, 5, {-1.0f, -1.0f, -1.0f, -1.0f});
  g[1][4][3] = 2.0f;
  g.make(1, 3, {0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(g.rows(), 1);
  EXPECT_EQ(g[0][2][3], 0.5f);
  // Assigning nullptr releases the table, after which cols() reads 0 as on a fresh grid; reset()
  // on an empty grid then leaves it empty.
  g = nullptr;
  EXPECT_TRUE(g == nullptr);
  EXPECT_EQ(g.cols(), 0);
  g.reset();  // nothing held: no effect
  EXPECT_TRUE(g == nullptr);
}

TEST(Grid, MovingHandsTheValuesOver) {
  Grid<int> a;
  a.make(2, 2, 7);
  Grid<int> b = std::move(a);
  EXPECT_EQ(b[1][1], 7);
  EXPECT_EQ(b.rows(), 2);
  EXPECT_TRUE(a == nullptr);  // a moved-from grid is empty
  EXPECT_EQ(a.rows(), 0);
}

// A const reference still hands out writable rows, so a write through it lands in g, as through a
// const pointer to non-const data.
TEST(Grid, ConstGridKeepsItsValuesWritableLikeAPointer) {
  Grid<int> g;
  g.make(1, 1, 0);
  const Grid<int>& view = g;
  view[0][0] = 4;
  EXPECT_EQ(g[0][0], 4);
}

}  // namespace
