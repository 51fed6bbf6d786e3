#include "migrmat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "globalDefs.h"
#include "stat_utils.h"

namespace {

// Handed out for an out-of-range index on a matrix that has no element (0, 0)
// to fall back on; whatever is written to it is dropped.
double scratchElement = 0.0;

void reportOutOfRange(int i, int j) {
  std::cout << "TMigrationMatrix : Array index out of range (" << i << ", " << j << ")" << std::endl;
}

// size x size zero elements in one block, reached through a table of row
// starts. Throws std::bad_alloc (or std::bad_array_new_length) and then
// holds nothing.
double** makeRows(int size) {
  const std::size_t n = static_cast<std::size_t>(size);
  std::unique_ptr<double[]> block(new double[n * n]());
  double** rows = new double*[n];
  for (std::size_t i = 0; i < n; ++i) rows[i] = block.get() + i * n;
  block.release();
  return rows;
}

void releaseRows(double**& elems) {
  if (elems == nullptr) return;
  delete[] elems[0];
  delete[] elems;
  elems = nullptr;
}

// Number of demes of the model over n, or -1 when it does not fit an int (a
// torus over more than 46340 x 46340 demes could never be allocated anyway).
int demesOfModel(int n, Matrix_Type type) {
  if (n <= 0) return 0;
  const long long demes = type == TORUS ? static_cast<long long>(n) * n : n;
  return demes > INT_MAX ? -1 : static_cast<int>(demes);
}

void setPair(TMigrationMatrix& M, int a, int b, double rate) {
  M.elems[a][b] = rate;
  M.elems[b][a] = rate;
}

// Neighbours along a line of n demes, closed into a ring when `wrap`.
void fillChain(TMigrationMatrix& M, int n, double rate, bool wrap) {
  for (int i = 0; i + 1 < n; ++i) setPair(M, i, i + 1, rate);
  if (wrap) setPair(M, 0, n - 1, rate);
}

// Deme k = i n + j of an n x n torus reaches its four wrapped neighbours; with
// n = 2 opposite neighbours coincide, with n = 1 the deme is its own.
void fillTorus(TMigrationMatrix& M, int n, double rate) {
  for (int i = 0; i < n; ++i) {
    const int up = (i + n - 1) % n;
    const int down = (i + 1) % n;
    for (int j = 0; j < n; ++j) {
      double* row = M.elems[i * n + j];
      row[i * n + (j + n - 1) % n] = rate;
      row[i * n + (j + 1) % n] = rate;
      row[up * n + j] = rate;
      row[down * n + j] = rate;
    }
  }
}

// Every element off the diagonal: `rate`, or rate x 2u with one ran3 draw per
// element, row by row, when `random`.
void fillOffDiagonal(TMigrationMatrix& M, double rate, bool random) {
  long idum = 1;
  for (int i = 0; i < M.size; ++i) {
    for (int j = 0; j < M.size; ++j) {
      if (i != j) M.elems[i][j] = random ? rate * (2.0 * ran3(&idum)) : rate;
    }
  }
}

void fillModel(TMigrationMatrix& M, int n, Matrix_Type type, double rate) {
  switch (type) {
    case RING:
      fillChain(M, n, rate, true);
      break;
    case STEPPING_STONE:
      fillChain(M, n, rate, false);
      break;
    case TORUS:
      fillTorus(M, n, rate);
      break;
    case RANDOM_RATES:
      fillOffDiagonal(M, rate, true);
      break;
    default:
      fillOffDiagonal(M, rate, false);
      break;
  }
}

// Reads `count` numbers into `values`. The buffer grows with what the stream
// really holds, so that a short file claiming a huge size fails on its
// missing numbers instead of first claiming memory for all of them.
bool readElements(std::istream& is, std::size_t count, std::vector<double>& values) {
  values.reserve(std::min<std::size_t>(count, 1u << 16));
  for (std::size_t k = 0; k < count; ++k) {
    double v = 0.0;
    if (!(is >> v)) return false;
    values.push_back(v);
  }
  return true;
}

// Whole-matrix failure of operator>>: no rows, and a stream that says so.
std::istream& rejectMatrix(std::istream& is, TMigrationMatrix& M) {
  M.de_allocate_matrix();
  is.setstate(std::ios::failbit);
  return is;
}

}  // namespace

TMigrationMatrix::TMigrationMatrix(int n, Matrix_Type type, float m)
    : elems(nullptr), size(0), totalMigration(0.0), fileName{} {
  size = demesOfModel(n, type);
  if (size < 0) {
    size = 0;
    AOS << "TMigrationMatrix::allocate_matrix(): memory error !" << std::endl;
    return;
  }
  if (allocate_matrix() == 0 || size == 0) return;
  fillModel(*this, n, type, static_cast<double>(m));
}

TMigrationMatrix::TMigrationMatrix(const char* name)
    : elems(nullptr), size(0), totalMigration(0.0), fileName{} {
  read_from_file(name);
}

TMigrationMatrix::TMigrationMatrix(const TMigrationMatrix& other)
    : elems(nullptr), size(0), totalMigration(0.0), fileName{} {
  *this = other;
}

TMigrationMatrix::~TMigrationMatrix() { releaseRows(elems); }

int TMigrationMatrix::de_allocate_matrix() {
  releaseRows(elems);
  size = 0;
  return 1;
}

int TMigrationMatrix::allocate_matrix() {
  releaseRows(elems);
  if (size < 0) {
    AOS << "TMigrationMatrix::allocate_matrix(): negative size " << size << std::endl;
    size = 0;
    return 0;
  }
  if (size == 0) return 1;
  try {
    elems = makeRows(size);
  } catch (const std::bad_alloc&) {
    AOS << "TMigrationMatrix::allocate_matrix(): memory error !" << std::endl;
    size = 0;
    return 0;
  }
  return 1;
}

double& TMigrationMatrix::operator()(int i, int j) {
  if (elems != nullptr && i >= 0 && i < size && j >= 0 && j < size) return elems[i][j];
  reportOutOfRange(i, j);
  if (elems != nullptr) return elems[0][0];
  scratchElement = 0.0;
  return scratchElement;
}

double TMigrationMatrix::operator()(int i, int j) const {
  if (elems != nullptr && i >= 0 && i < size && j >= 0 && j < size) return elems[i][j];
  reportOutOfRange(i, j);
  return elems != nullptr ? elems[0][0] : 0.0;
}

TMigrationMatrix& TMigrationMatrix::operator=(const TMigrationMatrix& other) {
  if (this == &other) return *this;
  releaseRows(elems);
  size = other.elems != nullptr ? other.size : 0;
  totalMigration = other.totalMigration;
  std::memcpy(fileName, other.fileName, sizeof fileName);
  if (size == 0) return *this;
  try {
    elems = makeRows(size);
  } catch (const std::bad_alloc&) {
    AOS << "TMigrationMatrix::operator=(): memory error !" << std::endl;
    size = 0;
    return *this;
  }
  for (int i = 0; i < size; ++i) std::copy(other.elems[i], other.elems[i] + size, elems[i]);
  return *this;
}

bool TMigrationMatrix::operator==(const TMigrationMatrix& other) const {
  if (size != other.size || elems == nullptr || other.elems == nullptr) return false;
  for (int i = 0; i < size; ++i) {
    if (!std::equal(elems[i], elems[i] + size, other.elems[i])) return false;
  }
  return true;
}

int TMigrationMatrix::display_matrix(std::ostream& os) const {
  if (elems == nullptr) {
    os << "Matrix contains no data" << "\n";
    return 1;
  }
  const std::ios_base::fmtflags flags = os.flags();
  const std::streamsize precision = os.precision();
  os << std::fixed << std::showpoint << std::right << std::setprecision(4);
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) os << std::setw(10) << elems[i][j] << ' ';
    os << "\n";
  }
  os.flags(flags);
  os.precision(precision);
  return 1;
}

std::ostream& operator<<(std::ostream& os, const TMigrationMatrix& M) {
  M.display_matrix(os);
  return os << "\n";
}

int TMigrationMatrix::set_elems(double v) {
  if (elems == nullptr) return 0;
  for (int i = 0; i < size; ++i) std::fill(elems[i], elems[i] + size, v);
  return 1;
}

int TMigrationMatrix::compute_total_migration_prob() {
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) sum += elems[i][j];
  }
  totalMigration = sum;
  if (sum == 0.0) return 0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) elems[i][j] /= sum;
  }
  return 1;
}

int TMigrationMatrix::get_migration_indices(std::pair<int, int>& indices) const {
  long idum = 1;
  const double u = ran3(&idum);
  indices = {-1, -1};
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      // A zero element is never drawn, even for u = 0, where the running sum
      // would "reach" u on the very first element.
      if (!(elems[i][j] > 0.0)) continue;
      sum += elems[i][j];
      indices = {i, j};
      if (sum >= u) return 1;
    }
  }
  return indices.first >= 0 ? 1 : 0;
}

std::istream& operator>>(std::istream& is, TMigrationMatrix& M) {
  if (is.fail()) {
    AOS << "operator>>(ifstream& is, TMigrationMatrix& S): bad stream " << std::endl;
    return is;
  }
  int n = 0;
  if (!(is >> n)) {
    AOS << "operator>>(istream& is, TMigrationMatrix& S): " << "bad stream" << std::endl;
    return rejectMatrix(is, M);
  }
  if (n < 0) {
    AOS << "operator>>(istream& is, TMigrationMatrix& S): negative matrix size " << n << std::endl;
    return rejectMatrix(is, M);
  }
  std::vector<double> values;
  if (!readElements(is, static_cast<std::size_t>(n) * static_cast<std::size_t>(n), values)) {
    AOS << "operator>>(istream& is, TMigrationMatrix& M): bad stream" << std::endl;
    return rejectMatrix(is, M);
  }
  M.size = n;
  if (M.allocate_matrix() == 0) return rejectMatrix(is, M);
  for (int i = 0; i < n; ++i) std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(i) * n, n, M.elems[i]);
  return is;
}

int TMigrationMatrix::read_from_file() {
  std::ifstream in(fileName);
  if (!in) {
    AOS << "TMigrationMatrix::read_from_file(): bad stream" << std::endl;
    return 0;
  }
  in >> *this;
  return in.fail() ? 0 : 1;
}

int TMigrationMatrix::read_from_file(const char* name) {
  const std::size_t length = name != nullptr ? strnlen(name, sizeof fileName - 1) : 0;
  if (length > 0) std::memcpy(fileName, name, length);
  fileName[length] = '\0';
  return read_from_file();
}

TMeanMat::TMeanMat(int n, Matrix_Type type, float m) : TMigrationMatrix(n, type, m), numSamples(0) {}

TMeanMat::TMeanMat(const char* name) : TMigrationMatrix(name), numSamples(0) {}

int TMeanMat::compute_mean(int n) {
  if (n < 0) return 0;
  numSamples = n;
  if (n == 0) return 0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) elems[i][j] /= n;
  }
  return 1;
}

int TMeanMat::compute_sd(int n, const TMeanMat& means) {
  if (n < 2 || means.size != size) return 0;
  numSamples = n;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const double mean = means.elems[i][j];
      // Equal values can leave the difference a rounding error below 0.
      const double variance = (elems[i][j] - n * mean * mean) / (n - 1);
      elems[i][j] = std::sqrt(std::max(variance, 0.0));
    }
  }
  return 1;
}

int TMeanMat::update_with(const TMigrationMatrix& M) {
  if (M.size == 0 || M.size != size) return 0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) elems[i][j] += M(i, j);
  }
  return 1;
}

int TMeanMat::update_with_square(const TMigrationMatrix& M) {
  if (M.size == 0 || M.size != size) return 0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const double v = M(i, j);
      elems[i][j] += v * v;
    }
  }
  return 1;
}

void compute_average_and_sd(double& mean, double& sd, const double* values, int n) {
  mean = 0.0;
  sd = 0.0;
  if (n <= 0) {
    AOS << "ERROR: calculating average of 0 value!" << std::endl;
    return;
  }
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += values[k];
  mean = sum / n;
  if (n == 1) return;
  double squares = 0.0;
  for (int k = 0; k < n; ++k) squares += (values[k] - mean) * (values[k] - mean);
  sd = std::sqrt(squares / (n - 1));
}
