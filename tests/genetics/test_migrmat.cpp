/*
 * Pins the behaviour of the migration-matrix types and the mean/standard-deviation helper with
 * GoogleTest. It covers generating each deme model, allocation, deep copy, equality, out-of-range
 * access, printing, reading from files and streams, normalising, drawing indices and accumulating
 * means. Tests that involve randomness seed the shared ran3 generator, replay the same sequence
 * through helpers, and compare element by element. One more draw afterwards checks how many values
 * the code under test consumed. Logged and printed messages are captured and compared verbatim, so
 * any change to their wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "migrmat.h"
#include "stat_utils.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

using testsupport::LogCapture;
using testsupport::ScratchDir;
using Rows = std::vector<std::vector<double>>;

// Every replaying test seeds with this value, or one less, so expected draws come from the same
// sequence the code under test reads.
constexpr long kSeed = -7310;

// Copies the elements into nested vectors so that whole matrices compare with EXPECT_EQ and a
// mismatch prints every row.
Rows rowsOf(const TMigrationMatrix& M) {
  Rows rows(M.size, std::vector<double>(M.size));
  for (int i = 0; i < M.size; ++i) {
    for (int j = 0; j < M.size; ++j) rows[i][j] = M.elems[i][j];
  }
  return rows;
}

// Reads only the first M.size rows and columns of rows, so rows must be at least that large.
void fill(TMigrationMatrix& M, const Rows& rows) {
  for (int i = 0; i < M.size; ++i) {
    for (int j = 0; j < M.size; ++j) M.elems[i][j] = rows[i][j];
  }
}

// Builds an island matrix of rate zero, then overwrites every element with the given rows.
TMeanMat meanMatOf(const Rows& rows) {
  TMeanMat M(static_cast<int>(rows.size()), ISLAND, 0.0f);
  fill(M, rows);
  return M;
}

Rows scaled(const Rows& pattern, double m) {
  Rows rows = pattern;
  for (auto& row : rows) {
    for (double& v : row) v *= m;
  }
  return rows;
}

// Reseeds, then records the next count draws; the tests assume a positive idum continues the
// sequence that seed_ran3 started, so reseeding with the same value makes the code under test see
// exactly these values.
std::vector<double> drawsAfterSeed(long seed, int count) {
  seed_ran3(seed);
  long idum = 1;
  std::vector<double> u(count);
  for (double& v : u) v = ran3(&idum);
  return u;
}

// Reads one value past what the code under test drew; matching the next recorded draw proves how
// many draws it used.
double nextDraw() {
  long idum = 1;
  return ran3(&idum);
}

// The tests treat a size of zero together with a null element pointer as a matrix without rows.
bool isEmpty(const TMigrationMatrix& M) { return M.size == 0 && M.elems == nullptr; }

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------

struct ModelCase {
  const char* name;
  int n;
  Matrix_Type type;
  Rows pattern;  // 1 where the element is m
};

// Built once on first call and shared by reference across tests.
const std::vector<ModelCase>& modelCases() {
  static const std::vector<ModelCase> cases = {
      {"ring 4", 4, RING, {{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}}},
      {"ring 2", 2, RING, {{0, 1}, {1, 0}}},
      {"stepping stone 4", 4, STEPPING_STONE, {{0, 1, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}}},
      // Deme k = 2i + j: left and right neighbours coincide, so do up and down.
      {"torus 2", 2, TORUS, {{0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}}},
      // On a 3 x 3 torus a deme's neighbours are the other demes of its row
      // and of its column.
      {"torus 3",
       3,
       TORUS,
       {{0, 1, 1, 1, 0, 0, 1, 0, 0},
        {1, 0, 1, 0, 1, 0, 0, 1, 0},
        {1, 1, 0, 0, 0, 1, 0, 0, 1},
        {1, 0, 0, 0, 1, 1, 1, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 0},
        {0, 0, 1, 1, 1, 0, 0, 0, 1},
        {1, 0, 0, 1, 0, 0, 0, 1, 1},
        {0, 1, 0, 0, 1, 0, 1, 0, 1},
        {0, 0, 1, 0, 0, 1, 1, 1, 0}}},
      {"torus 1", 1, TORUS, {{1}}},
      {"ring 1", 1, RING, {{1}}},
      {"stepping stone 1", 1, STEPPING_STONE, {{0}}},
      {"island 3", 3, ISLAND, {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}},
      {"type above random is island", 3, static_cast<Matrix_Type>(7), {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}},
  };
  return cases;
}

TEST(MigrationMatrixGenerator, EachModelGivesItsHandWrittenMatrix) {
  const float m = 0.1f;  // stored in double precision as the float it arrived as
  // Single-deme torus and ring cases put m on the diagonal, single-deme stepping stone leaves it
  // zero, and a type value above the listed ones falls back to the island pattern.
  for (const ModelCase& c : modelCases()) {
    SCOPED_TRACE(c.name);
    const TMigrationMatrix M(c.n, c.type, m);
    EXPECT_EQ(rowsOf(M), scaled(c.pattern, static_cast<double>(m)));
    EXPECT_EQ(M.totalMigration, 0.0);
    EXPECT_STREQ(M.fileName, "");
  }
}

TEST(MigrationMatrixGenerator, RandomModelDrawsEveryElementOffTheDiagonalRowByRow) {
  const float m = 0.3f;
  // A 4 x 4 matrix has 12 elements off the diagonal; the thirteenth draw is kept to check that no
  // extra draw is taken.
  const std::vector<double> u = drawsAfterSeed(kSeed, 13);
  seed_ran3(kSeed);
  const TMigrationMatrix M(4, RANDOM_RATES, m);

  int k = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (i == j) {
        EXPECT_EQ(M.elems[i][j], 0.0);
        continue;
      }
      // Each element is m times 2 times its draw, taken row by row and skipping the diagonal, so
      // it lies in [0, 2m).
      EXPECT_EQ(M.elems[i][j], static_cast<double>(m) * 2.0 * u[k++]) << i << "," << j;
      EXPECT_GE(M.elems[i][j], 0.0);
      EXPECT_LT(M.elems[i][j], 2.0 * m);
    }
  }
  EXPECT_EQ(nextDraw(), u[12]) << "one draw per element off the diagonal, no more";
}

TEST(MigrationMatrixGenerator, SizesWithoutDemesGiveAMatrixWithoutRows) {
  for (Matrix_Type type : {RING, STEPPING_STONE, TORUS, ISLAND, RANDOM_RATES}) {
    // Zero and negative deme counts are both expected to give no rows.
    for (int n : {0, -3}) {
      const TMigrationMatrix M(n, type, 0.5f);
      EXPECT_TRUE(isEmpty(M)) << "type " << type << " n " << n;
    }
  }
}

TEST(MigrationMatrixGenerator, TorusTooLargeForAnIntIsAMemoryError) {
  LogCapture log;
  // A torus of side n has n x n demes; 46341 squared is 2,147,488,281, just above INT_MAX of
  // 2,147,483,647, while 46340 squared still fits.
  const TMigrationMatrix M(46341, TORUS, 0.1f);
  EXPECT_TRUE(isEmpty(M));
  EXPECT_EQ(log.text(), "TMigrationMatrix::allocate_matrix(): memory error !\n");
}

// ---------------------------------------------------------------------------
// Allocation, copy, comparison
// ---------------------------------------------------------------------------

TEST(MigrationMatrixAllocation, AllocateGivesZerosAndDeAllocateEmpties) {
  TMigrationMatrix M(3, ISLAND, 1.0f);
  // Allocating again on a filled matrix is expected to give zeros of the current size.
  EXPECT_EQ(M.allocate_matrix(), 1);
  EXPECT_EQ(rowsOf(M), Rows(3, std::vector<double>(3, 0.0)));
  EXPECT_EQ(M.de_allocate_matrix(), 1);
  EXPECT_TRUE(isEmpty(M));
  // A second de-allocation of an empty matrix still reports success.
  EXPECT_EQ(M.de_allocate_matrix(), 1);
}

TEST(MigrationMatrixAllocation, ImpossibleSizesFailWithALogMessage) {
  struct Case {
    int size;
    const char* log;
  };
  for (const Case& c : {Case{INT_MAX, "TMigrationMatrix::allocate_matrix(): memory error !\n"},
                        Case{-2, "TMigrationMatrix::allocate_matrix(): negative size -2\n"}}) {
    LogCapture log;
    TMigrationMatrix M(2, ISLAND, 1.0f);
    // Size is overwritten directly so that allocate_matrix sees an impossible value: INT_MAX gives
    // the memory error and -2 the negative-size message.
    M.size = c.size;
    EXPECT_EQ(M.allocate_matrix(), 0);
    EXPECT_TRUE(isEmpty(M));
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(MigrationMatrixCopy, AssignmentAndCopyAreDeep) {
  TMigrationMatrix source(3, STEPPING_STONE, 0.5f);
  source.totalMigration = 2.5;
  std::strcpy(source.fileName, "no/such/matrix.txt");
  TMigrationMatrix target(1, ISLAND, 0.0f);
  // The target starts at size 1 and takes the source's size, elements, total and file name.
  target = source;
  TMigrationMatrix copy(source);
  // Writing to the source after both copies were made must not reach them, which is what makes the
  // copies deep.
  source.elems[0][1] = 9.0;

  for (const TMigrationMatrix* M : {&target, &copy}) {
    EXPECT_EQ(rowsOf(*M), scaled({{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}, 0.5));
    EXPECT_EQ(M->totalMigration, 2.5);
    EXPECT_STREQ(M->fileName, "no/such/matrix.txt");
  }
}

TEST(MigrationMatrixCopy, SelfAssignmentKeepsTheElements) {
  TMigrationMatrix M(3, ISLAND, 0.5f);
  TMigrationMatrix& alias = M;
  // Assigning through an alias must not free the elements before reading them.
  M = alias;
  EXPECT_EQ(rowsOf(M), scaled({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}, 0.5));
}

TEST(MigrationMatrixCopy, AssigningAMatrixWithoutRowsEmptiesTheTarget) {
  const TMigrationMatrix empty(0, ISLAND, 0.0f);
  TMigrationMatrix M(3, ISLAND, 0.5f);
  // Assigning a matrix without rows drops the target's elements rather than keeping the old 3 x 3
  // ones.
  M = empty;
  EXPECT_TRUE(isEmpty(M));
}

TEST(MigrationMatrixCompare, EqualityNeedsRowsSizeAndEveryElement) {
  const TMigrationMatrix a(3, RING, 0.2f);
  TMigrationMatrix b(3, RING, 0.2f);
  EXPECT_TRUE(a == b);
  // Changing one element is enough to break equality.
  b.elems[2][1] = 0.0;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == TMigrationMatrix(4, RING, 0.2f));
  const TMigrationMatrix e1(0, ISLAND, 0.0f);
  const TMigrationMatrix e2(0, ISLAND, 0.0f);
  // Two matrices without rows are expected to compare unequal, so == is not reflexive for them.
  EXPECT_FALSE(e1 == e2) << "matrices without rows are never equal";
}

// ---------------------------------------------------------------------------
// Element access out of range
// ---------------------------------------------------------------------------

TEST(MigrationMatrixAccess, OutOfRangeIsReportedAndUsesTheFirstElement) {
  TMigrationMatrix M(3, ISLAND, 0.5f);
  M.elems[0][0] = 4.0;
  const TMigrationMatrix& C = M;

  ::testing::internal::CaptureStdout();
  // Any index outside 0..size-1 prints a message to stdout and falls back to elems[0][0], for
  // reads and writes alike.
  EXPECT_EQ(M(3, 0), 4.0);
  EXPECT_EQ(C(0, -1), 4.0);
  // This write lands in elems[0][0], replacing the 4.0 set above.
  M(-1, 7) = 6.0;
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(M.elems[0][0], 6.0);
  EXPECT_EQ(out,
            "TMigrationMatrix : Array index out of range (3, 0)\n"
            "TMigrationMatrix : Array index out of range (0, -1)\n"
            "TMigrationMatrix : Array index out of range (-1, 7)\n");
  // A valid index still reads normally after the fallbacks.
  EXPECT_EQ(M(2, 1), 0.5);
}

TEST(MigrationMatrixAccess, MatrixWithoutRowsReadsZeroAndDropsWrites) {
  TMigrationMatrix M(0, ISLAND, 0.5f);
  const TMigrationMatrix& C = M;
  ::testing::internal::CaptureStdout();
  // With no rows there is no first element: the write is dropped and reads give 0, each access
  // still printing its message.
  M(0, 0) = 3.0;
  const double afterWrite = M(0, 0);
  const double viaConst = C(1, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(afterWrite, 0.0);
  EXPECT_EQ(viaConst, 0.0);
  EXPECT_EQ(out,
            "TMigrationMatrix : Array index out of range (0, 0)\n"
            "TMigrationMatrix : Array index out of range (0, 0)\n"
            "TMigrationMatrix : Array index out of range (1, 1)\n");
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

TEST(MigrationMatrixDisplay, IslandOfRateZeroPrintsZerosInWidthTen) {
  const TMigrationMatrix M(3, ISLAND, 0.0f);
  std::ostringstream os;
  EXPECT_EQ(M.display_matrix(os), 1);
  // Each value is fixed with four decimals in width 10 followed by a space, and each row ends with
  // a newline.
  const std::string row = "    0.0000     0.0000     0.0000 \n";
  EXPECT_EQ(os.str(), row + row + row);
}

TEST(MigrationMatrixDisplay, ValuesRoundToFourDecimalsAndTheStreamKeepsItsFormat) {
  TMigrationMatrix M(2, ISLAND, 0.0f);
  // 12.34567 rounds to 12.3457, 1e-5 rounds to 0.0000, and 123456.0000 overflows width 10 and
  // takes 11 characters.
  fill(M, {{12.34567, -0.5}, {1e-5, 123456.0}});
  std::ostringstream os;
  // operator<< adds a blank line after the rows, and 0.5 printing as 0.5 rather than 0.5000 shows
  // the stream's fixed precision was restored.
  os << M << 0.5;
  EXPECT_EQ(os.str(),
            "   12.3457    -0.5000 \n"
            "    0.0000 123456.0000 \n"
            "\n0.5");
}

TEST(MigrationMatrixDisplay, MatrixWithoutRowsSaysSo) {
  const TMigrationMatrix M(0, ISLAND, 0.0f);
  std::ostringstream os;
  EXPECT_EQ(M.display_matrix(os), 1);
  os << M;
  // display_matrix prints the notice once; operator<< prints it again and adds its trailing
  // newline.
  EXPECT_EQ(os.str(), "Matrix contains no data\nMatrix contains no data\n\n");
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(MigrationMatrixRead, WrittenMatrixReadsBackEqual) {
  ScratchDir dir("migrmat");
  TMigrationMatrix M(3, RING, 0.25f);
  M.elems[1][1] = 1.5;
  M.elems[2][0] = -0.125;
  const std::string path = (dir / "ring.mig").string();
  {
    std::ofstream out(path);
    // The file holds the size, then the rows as printed; these elements are exact at four
    // decimals, so the read-back matrix compares equal.
    out << M.size << "\n" << M;
  }
  const TMigrationMatrix back(path.c_str());
  EXPECT_TRUE(back == M);
  EXPECT_EQ(back.fileName, path);

  TMigrationMatrix again(1, ISLAND, 0.0f);
  // read_from_file without an argument reads from the name already stored in fileName.
  std::strcpy(again.fileName, path.c_str());
  EXPECT_EQ(again.read_from_file(), 1);
  EXPECT_TRUE(again == M);
}

TEST(MigrationMatrixRead, SizeZeroIsAMatrixWithoutRows) {
  ScratchDir dir("migrmat");
  TMigrationMatrix M(2, ISLAND, 1.0f);
  // A size of zero is accepted and leaves the matrix without rows.
  EXPECT_EQ(M.read_from_file(dir.write("zero.mig", "0\n").c_str()), 1);
  EXPECT_TRUE(isEmpty(M));
}

TEST(MigrationMatrixRead, RejectedContentFailsAndLeavesNoRows) {
  struct Case {
    const char* name;
    const char* text;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"negative size", "-2\n1 2\n3 4\n", "operator>>(istream& is, TMigrationMatrix& S): negative matrix size -2\n"},
      {"short file", "3\n0 1 2\n1 0 2\n", "operator>>(istream& is, TMigrationMatrix& M): bad stream\n"},
      {"word among the elements", "2\n0 1\nx 0\n", "operator>>(istream& is, TMigrationMatrix& M): bad stream\n"},
      {"size is a word", "two\n0 1\n1 0\n", "operator>>(istream& is, TMigrationMatrix& S): bad stream\n"},
      {"empty file", "", "operator>>(istream& is, TMigrationMatrix& S): bad stream\n"},
      // A huge size in a short file must fail on its missing numbers, not
      // claim memory for all of them first.
      {"huge size, few numbers", "2000000000\n0 1\n", "operator>>(istream& is, TMigrationMatrix& M): bad stream\n"},
  };
  ScratchDir dir("migrmat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TMigrationMatrix M(2, ISLAND, 1.0f);
    EXPECT_EQ(M.read_from_file(dir.write("bad.mig", c.text).c_str()), 0);
    EXPECT_TRUE(isEmpty(M));
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(MigrationMatrixRead, MissingFileFailsAndLeavesTheMatrix) {
  LogCapture log;
  TMigrationMatrix M(2, ISLAND, 1.0f);
  EXPECT_EQ(M.read_from_file("no/such/file.mig"), 0);
  // A file that cannot be opened leaves the previous elements in place, unlike rejected content,
  // which empties the matrix.
  EXPECT_EQ(rowsOf(M), Rows({{0, 1}, {1, 0}}));
  EXPECT_EQ(log.text(), "TMigrationMatrix::read_from_file(): bad stream\n");

  // The constructor that takes a name keeps it even when the read fails.
  const TMigrationMatrix fromName("no/such/file.mig");
  EXPECT_TRUE(isEmpty(fromName));
  EXPECT_STREQ(fromName.fileName, "no/such/file.mig");
}

TEST(MigrationMatrixRead, FailedStreamLeavesTheMatrixUntouched) {
  LogCapture log;
  TMigrationMatrix M(2, ISLAND, 1.0f);
  std::istringstream is("2\n0 5\n5 0\n");
  // The stream is already failed before reading, so operator>> must log and touch nothing,
  // although the text is valid.
  is.setstate(std::ios::failbit);
  is >> M;
  EXPECT_EQ(rowsOf(M), Rows({{0, 1}, {1, 0}}));
  EXPECT_EQ(log.text(), "operator>>(ifstream& is, TMigrationMatrix& S): bad stream \n");
}

TEST(MigrationMatrixRead, FileNameKeepsAtMost199Characters) {
  LogCapture log;
  const std::string name(250, 'a');
  TMigrationMatrix M(1, ISLAND, 0.0f);
  EXPECT_EQ(M.read_from_file(name.c_str()), 0);
  // Only the first 199 characters of the name are kept; the read then fails because no such file
  // exists.
  EXPECT_EQ(std::string(M.fileName), name.substr(0, 199));
}

// ---------------------------------------------------------------------------
// Sums and draws
// ---------------------------------------------------------------------------

TEST(MigrationMatrixElements, SetElemsFillsEveryElement) {
  TMigrationMatrix M(2, RING, 0.1f);
  // set_elems writes the value into every element, the diagonal included.
  EXPECT_EQ(M.set_elems(-2.5), 1);
  EXPECT_EQ(rowsOf(M), Rows({{-2.5, -2.5}, {-2.5, -2.5}}));
  TMigrationMatrix empty(0, ISLAND, 0.0f);
  // A matrix without rows refuses set_elems and returns 0.
  EXPECT_EQ(empty.set_elems(1.0), 0);
}

TEST(MigrationMatrixElements, TotalMigrationNormalisesTheElements) {
  TMigrationMatrix M(3, STEPPING_STONE, 0.5f);
  EXPECT_EQ(M.compute_total_migration_prob(), 1);
  // Stepping stone 3 at m = 0.5 has four elements of 0.5, so the total is 2.0 and each becomes 0.5
  // / 2.0 = 0.25.
  EXPECT_EQ(M.totalMigration, 2.0);
  EXPECT_EQ(rowsOf(M), scaled({{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}, 0.25));

  TMigrationMatrix zeros(2, ISLAND, 0.0f);
  zeros.totalMigration = 7.0;
  // A zero total returns 0, resets totalMigration to 0 and leaves the elements unchanged instead
  // of dividing by zero.
  EXPECT_EQ(zeros.compute_total_migration_prob(), 0);
  EXPECT_EQ(zeros.totalMigration, 0.0);
  EXPECT_EQ(rowsOf(zeros), Rows({{0, 0}, {0, 0}}));
}

TEST(MigrationMatrixIndices, PicksTheFirstElementWhoseRunningSumReachesTheDraw) {
  // The elements sum to 0.5 only: every draw above 0.5 runs past the last
  // element and takes the last positive one, (1, 2).
  TMigrationMatrix M(3, ISLAND, 0.0f);
  fill(M, {{0, 0.25, 0}, {0, 0, 0.25}, {0, 0, 0}});
  const std::vector<double> u = drawsAfterSeed(kSeed, 201);
  seed_ran3(kSeed);
  int beyondTheSum = 0;
  for (int k = 0; k < 200; ++k) {
    std::pair<int, int> ij;
    ASSERT_EQ(M.get_migration_indices(ij), 1);
    // The running sum reaches 0.25 at (0, 1) and 0.5 at (1, 2); draws up to 0.25 pick the first,
    // all others the second.
    const std::pair<int, int> expected = u[k] <= 0.25 ? std::pair{0, 1} : std::pair{1, 2};
    EXPECT_EQ(ij, expected) << "draw " << u[k];
    beyondTheSum += u[k] > 0.5;
  }
  // Makes sure at least one draw above the sum really tested running past the last element.
  EXPECT_GT(beyondTheSum, 0);
  // 200 calls followed by u[200] as the next value means one draw per call.
  EXPECT_EQ(nextDraw(), u[200]) << "one draw per call";
}

TEST(MigrationMatrixIndices, NothingToDrawGivesMinusOnesAfterOneDraw) {
  const TMigrationMatrix zeros(3, ISLAND, 0.0f);
  const TMigrationMatrix empty(0, ISLAND, 0.0f);
  for (const TMigrationMatrix* M : {&zeros, &empty}) {
    const std::vector<double> u = drawsAfterSeed(kSeed, 2);
    seed_ran3(kSeed);
    // Starts from (5, 5) so that the test sees both indices overwritten.
    std::pair<int, int> ij{5, 5};
    EXPECT_EQ(M->get_migration_indices(ij), 0);
    EXPECT_EQ(ij, std::pair(-1, -1));
    // Even with nothing to pick, exactly one draw is consumed.
    EXPECT_EQ(nextDraw(), u[1]);
  }
}

// Each cell's count over R draws is binomial (R, p) with p its normalised
// element: it must lie within 4 standard deviations sqrt(R p (1 - p)) of R p;
// cells with p = 0 are never drawn.
TEST(MigrationMatrixStatistical, DrawsFollowTheNormalisedElements) {
  TMigrationMatrix weights(3, ISLAND, 0.0f);
  fill(weights, {{0, 1, 2}, {3, 0, 4}, {5, 6, 0}});
  seed_ran3(kSeed);
  const TMigrationMatrix random(4, RANDOM_RATES, 0.2f);
  const TMigrationMatrix ring(5, RING, 0.1f);

  const int R = 100000;
  // Covers hand-set weights, a random-rate matrix and a ring, each normalised on its own copy.
  for (const TMigrationMatrix* source : std::initializer_list<const TMigrationMatrix*>{&weights, &random, &ring}) {
    TMigrationMatrix M(*source);
    ASSERT_EQ(M.compute_total_migration_prob(), 1);
    Rows count(M.size, std::vector<double>(M.size, 0.0));
    // A different seed from the one that generated the random matrix keeps its rates and the draws
    // apart.
    seed_ran3(kSeed - 1);
    for (int k = 0; k < R; ++k) {
      std::pair<int, int> ij;
      M.get_migration_indices(ij);
      count[ij.first][ij.second] += 1.0;
    }
    for (int i = 0; i < M.size; ++i) {
      for (int j = 0; j < M.size; ++j) {
        const double p = M.elems[i][j];
        // For the weights, cell (2, 1) has p = 6 / 21, about 0.286; with R = 100000 the count must
        // fall within about 4 x 143 of 28571.
        const double sd = std::sqrt(R * p * (1.0 - p));
        if (p == 0.0) {
          EXPECT_EQ(count[i][j], 0.0) << i << "," << j;
        } else {
          EXPECT_NEAR(count[i][j], R * p, 4.0 * sd) << "size " << M.size << " cell " << i << "," << j;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Means and standard deviations
// ---------------------------------------------------------------------------

TEST(MeanMatrix, SumsOfThreeSimulationsGiveMeansAndStandardDeviations) {
  const std::vector<Rows> runs = {{{1, 2}, {3, 4}}, {{3, 2}, {5, 8}}, {{5, 2}, {7, 0}}};
  TMeanMat sums(2, ISLAND, 0.0f);
  TMeanMat squares(2, ISLAND, 0.0f);
  for (const Rows& r : runs) {
    TMigrationMatrix run(2, ISLAND, 0.0f);
    fill(run, r);
    // update_with adds the run's elements and update_with_square adds their squares.
    ASSERT_EQ(sums.update_with(run), 1);
    ASSERT_EQ(squares.update_with_square(run), 1);
  }
  EXPECT_EQ(rowsOf(sums), Rows({{9, 6}, {15, 12}}));
  // Cell (0, 0) gets 1 + 3 + 5 = 9 and 1 + 9 + 25 = 35.
  EXPECT_EQ(rowsOf(squares), Rows({{35, 12}, {83, 80}}));

  EXPECT_EQ(sums.compute_mean(3), 1);
  EXPECT_EQ(sums.numSamples, 3);
  // compute_sd uses the sample variance: for (0, 0), (35 - 3 x 3^2) / (3 - 1) = 4, so sd 2; for
  // (1, 1), (80 - 3 x 4^2) / 2 = 16, so sd 4.
  EXPECT_EQ(squares.compute_sd(3, sums), 1);
  EXPECT_EQ(squares.numSamples, 3);
  EXPECT_EQ(rowsOf(sums), Rows({{3, 2}, {5, 4}}));
  EXPECT_EQ(rowsOf(squares), Rows({{2, 0}, {2, 4}}));

  // The same through the free function, element by element.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double values[3] = {runs[0][i][j], runs[1][i][j], runs[2][i][j]};
      double mean = 0.0;
      double sd = 0.0;
      // The free function must agree with the matrix path for every cell.
      compute_average_and_sd(mean, sd, values, 3);
      EXPECT_DOUBLE_EQ(sums.elems[i][j], mean);
      EXPECT_DOUBLE_EQ(squares.elems[i][j], sd);
    }
  }
}

TEST(MeanMatrix, EqualValuesGiveSdZeroNotNaN) {
  // Three times 0.1: the sum of squares lies a rounding error below
  // 3 x mean^2.
  TMigrationMatrix run(1, ISLAND, 0.0f);
  run.elems[0][0] = 0.1;
  TMeanMat sums(1, ISLAND, 0.0f);
  TMeanMat squares(1, ISLAND, 0.0f);
  for (int k = 0; k < 3; ++k) {
    sums.update_with(run);
    squares.update_with_square(run);
  }
  sums.compute_mean(3);
  // Confirms the rounding case occurs, so the next line really tests the clamp.
  ASSERT_LT(squares.elems[0][0] - 3 * sums.elems[0][0] * sums.elems[0][0], 0.0);
  EXPECT_EQ(squares.compute_sd(3, sums), 1);
  // The negative variance is clamped to zero rather than giving the square root of a negative
  // number.
  EXPECT_EQ(squares.elems[0][0], 0.0);
}

TEST(MeanMatrix, ZerosWithZeroMeansGiveZeros) {
  TMeanMat squares(3, ISLAND, 0.0f);
  const TMeanMat means(3, ISLAND, 0.0f);
  EXPECT_EQ(squares.compute_sd(5, means), 1);
  EXPECT_EQ(rowsOf(squares), Rows(3, std::vector<double>(3, 0.0)));
}

TEST(MeanMatrix, RefusedCountsChangeNothing) {
  const Rows start = {{4, 8}, {12, 16}};
  TMeanMat M = meanMatOf(start);
  const TMeanMat means = meanMatOf({{1, 1}, {1, 1}});
  M.numSamples = 9;

  // Counts of 1 and 0 are refused, as the sample variance would divide by zero or a negative
  // number.
  EXPECT_EQ(M.compute_sd(1, means), 0);
  EXPECT_EQ(M.compute_sd(0, means), 0);
  // Means of a different size are refused too.
  EXPECT_EQ(M.compute_sd(4, TMeanMat(3, ISLAND, 0.0f)), 0);
  EXPECT_EQ(M.numSamples, 9);
  EXPECT_EQ(M.compute_mean(-2), 0);
  EXPECT_EQ(M.numSamples, 9);
  // compute_mean(0) is refused yet still sets numSamples to 0, unlike the negative count above.
  EXPECT_EQ(M.compute_mean(0), 0);
  EXPECT_EQ(M.numSamples, 0);
  // No refused call changed any element.
  EXPECT_EQ(rowsOf(M), start);
}

TEST(MeanMatrix, UpdatesNeedAMatrixOfTheSameSize) {
  TMeanMat M = meanMatOf({{1, 2}, {3, 4}});
  const TMigrationMatrix other(3, ISLAND, 1.0f);
  const TMigrationMatrix empty(0, ISLAND, 1.0f);
  // Sizes must match exactly; a 3 x 3 run is refused by a 2 x 2 matrix.
  EXPECT_EQ(M.update_with(other), 0);
  EXPECT_EQ(M.update_with_square(other), 0);
  EXPECT_EQ(M.update_with(empty), 0);
  EXPECT_EQ(M.update_with_square(empty), 0);
  EXPECT_EQ(rowsOf(M), Rows({{1, 2}, {3, 4}}));

  TMeanMat none(0, ISLAND, 0.0f);
  // Two matrices without rows are not treated as the same size.
  EXPECT_EQ(none.update_with(empty), 0);
}

TEST(AverageAndSd, SmallSamples) {
  struct Case {
    std::vector<double> values;
    double mean;
    double sd;
  };
  const std::vector<Case> cases = {
      {{7.5}, 7.5, 0.0},
      {{1.0, 3.0}, 2.0, std::sqrt(2.0)},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5.0, std::sqrt(32.0 / 7.0)},
  };
  for (const Case& c : cases) {
    double mean = -1.0;
    double sd = -1.0;
    compute_average_and_sd(mean, sd, c.values.data(), static_cast<int>(c.values.size()));
    EXPECT_DOUBLE_EQ(mean, c.mean);
    EXPECT_DOUBLE_EQ(sd, c.sd);
  }
}

TEST(AverageAndSd, NoValueIsLoggedAndGivesZeros) {
  LogCapture log;
  double mean = -1.0;
  double sd = -1.0;
  // With no values, the mean and sd are set to zero and an error is logged, so the null pointer is
  // never read.
  compute_average_and_sd(mean, sd, nullptr, 0);
  EXPECT_EQ(mean, 0.0);
  EXPECT_EQ(sd, 0.0);
  EXPECT_EQ(log.text(), "ERROR: calculating average of 0 value!\n");
}

}  // namespace
