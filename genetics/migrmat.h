// Square matrices of doubles over demes: migration rates between demes, and
// per-pair statistics summed or averaged over simulations.
//
// A matrix is built by one of the classic migration models (Matrix_Type), or
// read from a text file: the size, then size x size numbers row by row. The
// elements live in one block, reached row by row through `elems`; a matrix
// without rows has size 0 and `elems` null.
//
// TMeanMat is a matrix of per-pair sums that is turned into means or standard
// deviations over a number of simulations, kept in `numSamples`.
#ifndef KESTRAVA2_GENETICS_MIGRMAT_H
#define KESTRAVA2_GENETICS_MIGRMAT_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <utility>

// The migration model of the generator constructor, over n demes at rate m.
// Any value above RANDOM_RATES builds an island matrix as well.
enum Matrix_Type : int {
  RING = 0,            // (i, i +- 1) with wrap-around: n demes
  STEPPING_STONE = 1,  // (i, i +- 1) without wrap-around: n demes
  TORUS = 2,           // n x n demes, four neighbours each, wrapped: n^2 demes
  ISLAND = 3,          // every pair of distinct demes: n demes
  RANDOM_RATES = 4     // every pair of distinct demes at m x 2u, u from ran3
};

class TMigrationMatrix {
 public:
  // Generated matrix; the diagonal stays 0 (a 1 x 1 torus, or a one-deme
  // ring, is its own neighbour and holds m). n of 0 or less gives a matrix
  // without rows. The random model draws one ran3 value per element off the
  // diagonal, row by row.
  TMigrationMatrix(int n, Matrix_Type type, float m);
  // The matrix held by the file (see read_from_file); a file that cannot be
  // read leaves a matrix without rows.
  explicit TMigrationMatrix(const char* name);
  // Deep copies, as operator=.
  TMigrationMatrix(const TMigrationMatrix& other);
  ~TMigrationMatrix();

  // Releases the rows; size 0. Returns 1.
  int de_allocate_matrix();
  // Releases any rows, then makes size x size zero elements. Returns 1, or 0
  // (matrix without rows, size 0, log message) when the memory cannot be had
  // or the size is negative.
  int allocate_matrix();

  // Element (i, j). An index outside [0, size - 1] is reported on standard
  // output and element (0, 0) is used instead; a matrix without rows then
  // gives a scratch element holding 0, whose writes are discarded.
  double& operator()(int i, int j);
  double operator()(int i, int j) const;

  // Deep copy of the elements, size, totalMigration and fileName. When the
  // memory cannot be had the matrix is left without rows (log message).
  TMigrationMatrix& operator=(const TMigrationMatrix& other);
  // Same size, both with rows, every element equal.
  bool operator==(const TMigrationMatrix& other) const;

  // Every element as "%10.4f" and a blank, one row per line; a matrix
  // without rows prints "Matrix contains no data". Returns 1.
  int display_matrix(std::ostream& os) const;

  // Every element to v. Returns 1, or 0 for a matrix without rows.
  int set_elems(double v);

  // totalMigration = sum of the elements; when it is not 0 every element is
  // divided by it. Returns 1, or 0 when the sum is 0.
  int compute_total_migration_prob();

  // Draws one pair (i, j) with probability proportional to its element, for a
  // matrix whose elements sum to 1: one ran3 draw u, and the first (i, j), row
  // by row, whose element is positive and at which the running sum reaches u.
  // When rounding keeps the whole sum below u, the last positive element is
  // taken. Returns 1; a matrix without a positive element gives (-1, -1) and
  // returns 0. Always draws exactly once.
  int get_migration_indices(std::pair<int, int>& indices) const;

  // Reads the file named by fileName with operator>>. Returns 1 when the
  // whole matrix was read; 0 when the file cannot be opened (log message,
  // matrix untouched) or its content is rejected (matrix without rows).
  int read_from_file();
  // Copies the name (at most 199 characters) into fileName first.
  int read_from_file(const char* name);

  double** elems;
  int size;
  double totalMigration;
  char fileName[200];
};

// Writes display_matrix and a newline.
std::ostream& operator<<(std::ostream& os, const TMigrationMatrix& M);

// Reads the size and then size x size numbers, row by row. A stream that has
// already failed leaves the matrix untouched. A size that cannot be read or
// is negative, or a missing or unreadable element, leaves the matrix without
// rows and the stream failed; each case writes its log message. A size of 0
// is a matrix without rows.
std::istream& operator>>(std::istream& is, TMigrationMatrix& M);

class TMeanMat : public TMigrationMatrix {
 public:
  TMeanMat(int n, Matrix_Type type, float m);
  explicit TMeanMat(const char* name);

  // Turns sums over n simulations into means; numSamples = n. Returns 1, or
  // 0 without touching the elements when n is 0 (numSamples then 0) or
  // negative (nothing changes).
  int compute_mean(int n);
  // Turns sums of squares over n simulations into standard deviations around
  // the matching element of `means`: sqrt((s - n mean^2) / (n - 1)), taken as
  // 0 where rounding leaves the difference below 0; numSamples = n. Returns 1,
  // or 0 without any change when n < 2 or the sizes differ.
  int compute_sd(int n, const TMeanMat& means);
  // Adds every element of M (or its square) to the element at the same
  // place. Returns 1, or 0 when M has no rows or another size.
  int update_with(const TMigrationMatrix& M);
  int update_with_square(const TMigrationMatrix& M);

  std::int64_t numSamples;
};

// mean = average of values[0..n-1]; sd = sqrt(sum (value - mean)^2 / (n - 1))
// for n > 1, else 0. n of 0 or less writes "ERROR: calculating average of 0
// value!" to the log and gives mean 0 and sd 0.
void compute_average_and_sd(double& mean, double& sd, const double* values, int n);

#endif
