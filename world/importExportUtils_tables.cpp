// Readers of the conversion tables: vegetation class to carrying capacity
// (K), friction (F), and the S and m rows.
//
// Every table is one class per line; blank lines are passed over. Every
// number is read whole: a class or a K with a fraction, an exponent or
// trailing text, and a friction that is not a finite number, fail the table
// with a message naming the file and the line. A line of an F, S or m table
// needs a column after its numbers (such as a class name): the first line
// without one ends the table, with a warning on the log and the console. A
// class listed twice is warned about, naming both lines; a file without any
// class fails.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "globalDefs.h"
#include "importExportUtils.h"
#include "importExportUtils_text.h"

namespace {

// Remembers the line on which each class was stored, to name both lines of
// a class listed twice.
class ClassLines {
 public:
  ClassLines() : lines_(NUM_VEGETATION_CLASSES, 0) {}
  void store(int vegetationClass, int line, const std::string& prefix, const my_string& path, const char* kind) {
    int& first = lines_[static_cast<std::size_t>(vegetationClass)];
    if (first != 0) {
      AOS << prefix << "WARNING: the class " << vegetationClass << " is listed twice in the " << kind << " table '"
          << path << "', on lines " << first << " and " << line << ": the value of line " << line << " is used"
          << std::endl;
    }
    first = line;
  }

 private:
  std::vector<int> lines_;
};

// Opens a table; false after the reader's message (which the path and the
// reason follow).
bool openTable(std::ifstream& in, const my_string& path, const std::string& prefix, const char* cannotRead) {
  const std::string problem = openInputFile(in, path.c_str());
  if (problem.empty()) return true;
  nextLogLineIsError();
  AOS << prefix << cannotRead << " (file '" << path << "' " << problem << ")" << std::endl;
  return false;
}

// A fault that fails the table: its line, then the reader's closing line.
int tableFault(const std::string& prefix, const std::string& what, const my_string& path, int line, const char* kind) {
  AOS << prefix << "ERROR: " << what << inFileLine(path, line) << std::endl;
  AOS << prefix << "Problems with adding " << kind << " values in vector" << std::endl;
  return 0;
}

int emptyTable(const std::string& prefix, const my_string& path, const char* kind) {
  return tableFault(prefix, std::string("the ") + kind + " table holds no class", path, 0, kind);
}

// Where the lines of a table stopped: at its end, or at a line that cannot
// be read whole, which fails the table rather than cut it there.
int tableEnd(const LineReader& lines, const std::string& prefix, const my_string& path, const char* kind,
             bool empty) {
  if (lines.failed()) return tableFault(prefix, "the line " + lines.faultReason(), path, lines.lineNumber(), kind);
  return empty ? emptyTable(prefix, path, kind) : 1;
}

// The table ends at a line of a class and its numbers without a further
// column: said on the log and the console, as the lines after it are lost.
void warnTableEnd(const std::string& prefix, const my_string& path, int line, int stored, const char* kind) {
  std::ostringstream text;
  text << "WARNING: line " << line << " of the " << kind << " table '" << path
       << "' has no column after its values (such as a class name): the table ends there";
  if (stored == 0) text << " and no " << kind << " value was stored: every stored line needs a column after its values";
  AOS << prefix << text.str() << std::endl;
  std::cout << text.str() << std::endl;
}

// What the F, S and m readers read: the table kind, what its numbers are
// called in messages, and how many follow the class.
struct FloatRowKind {
  const char* reader;
  const char* kind;
  const char* valueName;
  int width;
};

// One line of an F, S or m table: its class and width numbers, and whether
// it ends the table (no column after the numbers). An empty text when they
// can be read, else what is wrong with the first that cannot.
std::string parseFloatRow(const std::vector<std::string>& words, const FloatRowKind& format, int& vegetationClass,
                          float values[4], bool& endsTable) {
  std::string fault = readIntWord(words[0], "class", vegetationClass);
  if (!fault.empty()) return fault;
  const std::size_t width = static_cast<std::size_t>(format.width);
  if (words.size() < 1 + width) return "the class " + words[0] + " has no " + format.kind + " value";
  for (std::size_t v = 0; v < width && fault.empty(); ++v) {
    fault = readFloatWord(words[1 + v], format.valueName, values[v]);
  }
  endsTable = words.size() == 1 + width;
  return fault;
}

// Whether the class has an entry in the tables; a class outside them is
// warned about and its line skipped.
bool classInTable(int vegetationClass, const std::string& prefix, const my_string& path, int line) {
  if (vegetationClass > MAX_VEGETATION_CLASS) {
    AOS << prefix << "WARNING: one of the vegetation ID is greater than " << MAX_VEGETATION_CLASS
        << inFileLine(path, line) << std::endl;
    return false;
  }
  if (vegetationClass < 0) {
    // A negative class has no entry: storing it would write before the table.
    AOS << prefix << "WARNING: one of the vegetation ID is negative (" << vegetationClass << "); the line is skipped"
        << inFileLine(path, line) << std::endl;
    return false;
  }
  return true;
}

// Shared body of the F, S and m readers: a class, then width finite
// numbers, then at least one more word for the line to be stored.
int readFloatRowTable(const my_string& path, const FloatRowKind& format, float* flat, float** rows) {
  const std::string prefix = std::string("ImportExportUtils::") + format.reader + "() : ";
  std::ifstream in;
  if (!openTable(in, path, prefix, "Cannot read one of the conversion Tables")) return 0;
  if (flat == nullptr && rows == nullptr) {
    AOS << prefix << "Problems with adding " << format.kind << " values in vector" << std::endl;
    return 0;
  }
  LineReader lines(in);
  std::vector<std::string> words;
  ClassLines seen;
  int dataLines = 0;
  int stored = 0;
  while (lines.nextWords(words)) {
    ++dataLines;
    const int line = lines.lineNumber();
    int vegetationClass = 0;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool endsTable = false;
    const std::string fault = parseFloatRow(words, format, vegetationClass, values, endsTable);
    if (!fault.empty()) return tableFault(prefix, fault, path, line, format.kind);
    if (endsTable) {
      warnTableEnd(prefix, path, line, stored, format.kind);
      return 1;
    }
    if (!classInTable(vegetationClass, prefix, path, line)) continue;
    seen.store(vegetationClass, line, prefix, path, format.kind);
    for (int v = 0; v < format.width; ++v) {
      float& slot = flat != nullptr ? flat[vegetationClass] : rows[vegetationClass][v];
      slot = values[v];
    }
    ++stored;
  }
  return tableEnd(lines, prefix, path, format.kind, dataLines == 0);
}

}  // namespace

int ImportExportUtils::readConversionTable_for_K(my_string path, World*, TExtendedSettings&, int* table, int) {
  const std::string prefix = "ImportExportUtils::readConversionTable_for_K() : ";
  std::ifstream in;
  if (!openTable(in, path, prefix, "Cannot read the conversion Table for K")) return 0;
  if (table == nullptr) {
    AOS << prefix << "Problems with adding K values in vector" << std::endl;
    return 0;
  }
  LineReader lines(in);
  std::vector<std::string> words;
  ClassLines seen;
  int stored = 0;
  while (lines.nextWords(words)) {
    const int line = lines.lineNumber();
    int vegetationClass = 0;
    int capacity = 0;
    std::string fault = readIntWord(words[0], "class", vegetationClass);
    if (fault.empty() && words.size() < 2) fault = "the class " + words[0] + " has no carrying capacity";
    if (fault.empty()) fault = readIntWord(words[1], "carrying capacity", capacity);
    if (fault.empty() && vegetationClass > MAX_VEGETATION_CLASS) {
      fault = "one of the vegetation ID is greater than " + std::to_string(MAX_VEGETATION_CLASS);
    }
    if (fault.empty() && vegetationClass < 0) {
      fault = "one of the vegetation ID is negative (" + std::to_string(vegetationClass) + ")";
    }
    if (!fault.empty()) return tableFault(prefix, fault, path, line, "K");
    seen.store(vegetationClass, line, prefix, path, "K");
    table[vegetationClass] = capacity;
    ++stored;
  }
  return tableEnd(lines, prefix, path, "K", stored == 0);
}

int ImportExportUtils::readConversionTable_for_F(my_string path, World*, float* table) {
  return readFloatRowTable(path, {"readConversionTable_for_F", "F", "friction", 1}, table, nullptr);
}

int ImportExportUtils::readConversionTable_for_S(my_string path, World*, float** table) {
  return readFloatRowTable(path, {"readConversionTable_for_S", "S", "S value", 3}, nullptr, table);
}

int ImportExportUtils::readConversionTable_for_m(my_string path, World*, float** table) {
  return readFloatRowTable(path, {"readConversionTable_for_m", "m", "m value", 4}, nullptr, table);
}
