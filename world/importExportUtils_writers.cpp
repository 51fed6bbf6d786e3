// Writers of the state of the grid: density lists of a layer, one value per
// line, and grids of one value per cell, plain or as ASCII grids with the
// six-line header that the map readers read back. No step of a run calls
// them; a file that cannot be created is reported and the writer returns 0.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "TException.h"
#include "cell.h"
#include "deme.h"
#include "globalDefs.h"
#include "importExportUtils.h"
#include "settings.h"
#include "world.h"

namespace {

// The value of the cell at a position; `missing` where no cell stands.
using CellValue = std::function<int(const cell*)>;

bool opened(std::ofstream& out, const std::string& path, const char* who) {
  out.open(path, std::ios::out | std::ios::trunc);
  if (out.is_open()) return true;
  AOS << "ERROR: {ImportExportUtils::" << who << "()} [the file '" << path << "' cannot be created]" << std::endl;
  return false;
}

int closed(std::ofstream& out, const std::string& path, const char* who) {
  out.close();
  if (!out.fail()) return 1;
  AOS << "ERROR: {ImportExportUtils::" << who << "()} [the file '" << path << "' could not be written completely]"
      << std::endl;
  return 0;
}

// The base name of the density lists: PopDensityFile without its last four
// characters (its extension) when it is longer than three.
std::string densityListBase(TExtendedSettings& settings) {
  std::string base = settings.getParameterFast(STR_PopDensityFile, true).c_str();
  if (base.size() > 3) base.erase(base.size() - 4);
  return base;
}

int writeList(cell*** matrix, TExtendedSettings& settings, const std::string& path, const char* who,
              const CellValue& value) {
  std::ofstream out;
  if (!opened(out, path, who)) return 0;
  const TGridHeader& h = settings.gridHeader;
  for (int i = 0; i < h.nrows; ++i) {
    for (int j = 0; j < h.ncols; ++j) {
      const cell* c = matrix != nullptr ? matrix[i][j] : nullptr;
      out << (c != nullptr ? value(c) : NO_LAND) << "\n";
    }
  }
  return closed(out, path, who);
}

// A header coordinate in the shortest text that reads back as the same
// double: the default six significant digits would move a corner such as
// 4649775.5 to 4.64978e+06, and the map reader, which compares headers
// exactly, would then refuse the grid beside the maps it came from.
std::string exactText(double value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

int writeGrid(cell*** matrix, TExtendedSettings& settings, const std::string& path, bool ascii, int missing,
              const char* who, const CellValue& value) {
  std::ofstream out;
  if (!opened(out, path, who)) return 0;
  const TGridHeader& h = settings.gridHeader;
  if (ascii) {
    out << "ncols " << h.ncols << "\n"
        << "nrows " << h.nrows << "\n"
        << "xllcorner " << exactText(h.xllcorner) << "\n"
        << "yllcorner " << exactText(h.yllcorner) << "\n"
        << "cellsize " << exactText(h.cellsize) << "\n"
        << "nodata_value " << missing << "\n";
  }
  const char separator = ascii ? ' ' : '\t';
  for (int i = 0; i < h.nrows; ++i) {
    for (int j = 0; j < h.ncols; ++j) {
      const cell* c = matrix != nullptr ? matrix[i][j] : nullptr;
      out << (c != nullptr ? value(c) : missing) << separator;
    }
    out << "\n";
  }
  return closed(out, path, who);
}

std::string extension(bool ascii) { return ascii ? ".asc" : ".out"; }

// "ascii/<what>_g<g>" with one layer per cell, "ascii/<what>_P<layer+1>_g<g>"
// with two; the folder is made when missing.
std::string asciiName(const char* what, int g, int layer, bool ascii) {
  std::error_code ec;
  std::filesystem::create_directory("ascii", ec);
  std::string name = std::string("ascii/") + what;
  if (NbDemePerCell > 1) name += "_P" + std::to_string(layer + 1);
  return name + "_g" + std::to_string(g) + extension(ascii);
}

std::string geneticName(const World* world, const char* what, bool ascii) {
  std::string name;
  if (world != nullptr) name = std::string(world->geneticOutputDir.c_str()) + world->geneticOutputPrefix.c_str();
  return name + what + extension(ascii);
}

}  // namespace

int ImportExportUtils::writePopDensity(cell*** matrix, TExtendedSettings& settings, int layer) {
  return writeList(matrix, settings, densityListBase(settings) + ".out", "writePopDensity",
                   [layer](const cell* c) { return c->states[layer].N; });
}

int ImportExportUtils::writePopDensity(cell*** matrix, TExtendedSettings& settings, int k, int layer) {
  return writeList(matrix, settings, densityListBase(settings) + std::to_string(k) + ".out", "writePopDensity",
                   [layer](const cell* c) { return c->states[layer].N; });
}

int ImportExportUtils::writePopDensityWhereOverK(cell*** matrix, TExtendedSettings& settings, int layer) {
  return writeList(matrix, settings, densityListBase(settings) + "ok.out", "writePopDensityWhereOverK",
                   [layer](const cell* c) {
                     const State& s = c->states[layer];
                     return s.K < s.N ? s.N : NO_LAND;
                   });
}

int ImportExportUtils::writePopDensityTextMode(cell*** matrix, TExtendedSettings& settings, World* world,
                                               bool ascii, int layer) {
  return writeGrid(matrix, settings, geneticName(world, "_finalDensity", ascii), ascii, -1, "writePopDensityTextMode",
                   [layer](const cell* c) { return c->states[layer].N; });
}

int ImportExportUtils::writePopDensityTextMode(cell*** matrix, TExtendedSettings& settings, World* /*world*/,
                                               int g, bool ascii, int layer) {
  return writeGrid(matrix, settings, asciiName("density", g, layer, ascii), ascii, NO_LAND, "writePopDensityTextMode",
                   [g, layer](const cell* c) { return c->getN(g, layer); });
}

int ImportExportUtils::writeMigrationTextMode(cell*** matrix, TExtendedSettings& settings, World* /*world*/, int g,
                                              bool ascii, int layer) {
  return writeGrid(matrix, settings, asciiName("migration", g, layer, ascii), ascii, NO_LAND,
                   "writeMigrationTextMode", [g, layer](const cell* c) { return c->mTotal(g, layer); });
}

int ImportExportUtils::writeOccupationTextMode(cell*** matrix, TExtendedSettings& settings, World* /*world*/, int g,
                                               bool ascii, int layer) {
  return writeGrid(matrix, settings, asciiName("occupation", g, layer, ascii), ascii, NO_LAND,
                   "writeOccupationTextMode", [g, layer](const cell* c) { return c->getN(g, layer) > 0 ? 1 : 0; });
}

int ImportExportUtils::writeArrivalTimeTextMode(cell*** matrix, TExtendedSettings& settings, World* /*world*/, int k,
                                                bool ascii, int layer) {
  return writeGrid(matrix, settings, asciiName("arrival", k, layer, ascii), ascii, -1, "writeArrivalTimeTextMode",
                   [layer](const cell* c) { return c->findDateOfColonization(layer); });
}

int ImportExportUtils::writeCoalescenceNumberTextMode(cell*** matrix, TExtendedSettings& settings, World* world,
                                                      bool ascii) {
  const int* counts = world != nullptr ? world->demeCollection.totalCoalescencesPerCell : nullptr;
  const int entries = world != nullptr ? world->demeCollection.numDemes : 0;
  return writeGrid(matrix, settings, geneticName(world, "_TotNumCoal", ascii), ascii, -1,
                   "writeCoalescenceNumberTextMode", [counts, entries](const cell* c) {
                     return counts != nullptr && c->dbIndex < entries ? counts[c->dbIndex] : 0;
                   });
}

int ImportExportUtils::writeMRCATextMode(cell*** matrix, TExtendedSettings& settings, World* world, bool ascii) {
  const TGridHeader& h = settings.gridHeader;
  std::unique_ptr<int[]> counts;
  try {
    counts.reset(new int[static_cast<std::size_t>(h.nrows) * static_cast<std::size_t>(h.ncols)]());
  } catch (const std::bad_alloc&) {
    const char* message = "TFrictionForm::writeMRCATextMode() : Memory allocation problem. Exiting program";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
  countMRCALocations(settings, world, counts.get());
  const int ncols = h.ncols;
  return writeGrid(matrix, settings, geneticName(world, "_MRCA", ascii), ascii, -1, "writeMRCATextMode",
                   [&counts, ncols](const cell* c) { return counts[static_cast<std::size_t>(c->row) * ncols + c->column]; });
}

// Counts, per cell position, the common-ancestor locations of the genetic
// simulations: each is a history index whose record gives the row and
// column.
void ImportExportUtils::countMRCALocations(TExtendedSettings& settings, World* world, int* counts) {
  if (world == nullptr || world->demeCollection.mrcaLocations == nullptr || world->stateDB == nullptr) return;
  const TGridHeader& h = settings.gridHeader;
  // Entries that no tree wrote hold -1; the table holds no more than the
  // trees recorded.
  const long long n = std::min<long long>(
      static_cast<long long>(settings.getIntParameterFast(INT_NumGeneticSimulations, true)) *
          settings.getIntParameterFast(INT_NumIndeLoci, true),
      world->demeCollection.mrcaTableSize());
  const HistoryView history = world->stateDB->view();
  for (long long k = 0; k < n; ++k) {
    const int index = world->demeCollection.mrcaLocations[k];
    if (index < 0 || index >= history.numCells()) continue;
    const cell* c = history.cellAt(index);
    if (c == nullptr || c->row < 0 || c->row >= h.nrows || c->column < 0 || c->column >= h.ncols) continue;
    ++counts[static_cast<std::size_t>(c->row) * h.ncols + c->column];
  }
}
