// Readers of the conversion tables: vegetation class to carrying capacity
// (K), friction (F), and the S and m rows.
//
// Every table is one class per line. The K reader ends at the first line
// holding no value after the class; the readers of float rows end at the
// first line holding nothing after its numbers, so every stored line needs a
// trailing column such as a class name.
#include <cstdlib>
#include <fstream>
#include <limits>

#include "globalDefs.h"
#include "importExportUtils.h"

namespace {

// First word of the rest of a K line: the text before its first blank, then
// before its first tab, with any blanks and tabs left in it removed.
my_string firstWordOf(const my_string& rest) {
  my_string word = rest.extract_before(' ');
  word = word.extract_before('\t');
  my_string packed;
  for (int i = 0; i < word.size(); ++i) {
    if (word[i] != ' ' && word[i] != '\t') packed += word[i];
  }
  return packed;
}

// A carrying capacity beyond the int range is kept at the nearest limit
// rather than wrapped into an unrelated (possibly negative) value.
int capacityOf(const my_string& word) {
  const long long value = std::strtoll(word.c_str(), nullptr, 10);
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Shared body of the F, S and m readers: a class, then width floats, then a
// rest that must not be empty for the line to be stored.
int readFloatRowTable(const my_string& path, const char* reader, const char* kind, float* flat,
                      float** rows, int width) {
  const my_string prefix = my_string("ImportExportUtils::") + reader + "() : ";
  std::ifstream in(path.c_str());
  if (!in.is_open()) {
    AOS << prefix << "Cannot read one of the conversion Tables" << std::endl;
    return 0;
  }
  if (flat == nullptr && rows == nullptr) {
    AOS << prefix << "Problems with adding " << kind << " values in vector" << std::endl;
    return 0;
  }
  try {
    int stored = 0;
    my_string rest;
    while (true) {
      int vegetationClass = 0;
      float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      in >> vegetationClass;
      for (int v = 0; v < width; ++v) in >> values[v];
      rest.read_line(in);
      if (rest.empty()) break;
      if (vegetationClass > MAX_VEGETATION_CLASS) {
        AOS << prefix << "WARNING: one of the vegetation ID is greater than " << MAX_VEGETATION_CLASS
            << std::endl;
      } else if (vegetationClass < 0) {
        // A negative class has no entry: storing it would write before the table.
        AOS << prefix << "WARNING: one of the vegetation ID is negative (" << vegetationClass
            << "); the line is skipped" << std::endl;
      } else {
        if (flat != nullptr) {
          flat[vegetationClass] = values[0];
        } else {
          for (int v = 0; v < width; ++v) rows[vegetationClass][v] = values[v];
        }
        ++stored;
      }
      if (in.fail()) break;
    }
    if (stored == 0) {
      // Otherwise every class keeps its unset value and the run goes on as
      // if the table had been read.
      AOS << prefix << "WARNING: no " << kind << " value was stored from '" << path
          << "': every stored line needs a column after its values (such as a class name)"
          << std::endl;
    }
  } catch (...) {
    AOS << prefix << "Problems with adding " << kind << " values in vector" << std::endl;
    return 0;
  }
  return 1;
}

}  // namespace

int ImportExportUtils::readConversionTable_for_K(my_string path, World*, TExtendedSettings&, int* table,
                                                 int) {
  const char* prefix = "ImportExportUtils::readConversionTable_for_K() : ";
  std::ifstream in(path.c_str());
  if (!in.is_open()) {
    AOS << prefix << "Cannot read the conversion Table for K" << std::endl;
    return 0;
  }
  if (table == nullptr) {
    AOS << prefix << "Problems with adding K values in vector" << std::endl;
    return 0;
  }
  try {
    my_string rest;
    while (true) {
      int vegetationClass = 0;
      in >> vegetationClass;
      rest.read_line(in);
      if (rest.empty()) break;
      if (vegetationClass > MAX_VEGETATION_CLASS || vegetationClass < 0) {
        if (vegetationClass > MAX_VEGETATION_CLASS) {
          AOS << prefix << "ERROR: one of the vegetation ID is greater than " << MAX_VEGETATION_CLASS
              << std::endl;
        } else {
          AOS << prefix << "ERROR: one of the vegetation ID is negative (" << vegetationClass << ")"
              << std::endl;
        }
        AOS << prefix << "Problems with adding K values in vector" << std::endl;
        return 0;
      }
      table[vegetationClass] = capacityOf(firstWordOf(rest));
    }
  } catch (...) {
    AOS << prefix << "Problems with adding K values in vector" << std::endl;
    return 0;
  }
  return 1;
}

int ImportExportUtils::readConversionTable_for_F(my_string path, World*, float* table) {
  return readFloatRowTable(path, "readConversionTable_for_F", "F", table, nullptr, 1);
}

int ImportExportUtils::readConversionTable_for_S(my_string path, World*, float** table) {
  return readFloatRowTable(path, "readConversionTable_for_S", "S", nullptr, table, 3);
}

int ImportExportUtils::readConversionTable_for_m(my_string path, World*, float** table) {
  return readFloatRowTable(path, "readConversionTable_for_m", "m", nullptr, table, 4);
}
