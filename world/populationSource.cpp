// Population sources: the source file, its checks, the ordering of the list
// and the founding of each source in its cell, with the spreading of founders
// that do not fit a cell's carrying capacity.
#include "populationSource.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "gridHeader.h"
#include "importExportUtils.h"
#include "importExportUtils_text.h"
#include "settings.h"
#include "stadedb.h"
#include "stat_utils.h"
#include "world.h"

namespace {

const char* const OVERFLOW_KEY = "AllowSourcePopulationOverflow";

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Reads the source file word by word (line breaks carry no meaning) and
// every number whole; each fault names the file, the line and the value.
class SourceFileReader {
 public:
  SourceFileReader(std::istream& in, const my_string& path) : words_(in), path_(path) {}

  // The number of sources; false (with problem()) when the first word is not
  // a count of 1 or more.
  bool readCount(int& n) {
    std::string word;
    if (!words_.next(word)) return fail("the file holds no number of sources");
    const std::string fault = readIntWord(word, "number of sources", n);
    if (!fault.empty()) return fail(fault);
    if (n < 1) return fail("the number of sources " + word + " must be 1 or more");
    return true;
  }

  // The ten values of one source; false (with problem()) at the first that
  // is missing or not a number of its kind.
  bool readSource(PopulationSource& s) {
    std::string word;
    if (!words_.next(word)) return fail("the file ends before the source " + std::to_string(++read_));
    ++read_;
    s.name = my_string();
    s.name += word.c_str();
    s.fileLine = words_.lineNumber();
    return readInt(s, "initial size", s.size) && readFloat(s, "latitude (y)", s.latitude) &&
           readFloat(s, "longitude (x)", s.longitude) &&
           readInt(s, "size before the expansion", s.sizeBeforeExpansion) &&
           readInt(s, "duration of the bottleneck", s.bottleneckDuration) &&
           readInt(s, "size before the bottleneck", s.sizeBeforeBottleneck) &&
           readFloat(s, "migration rate before the expansion", s.migrationBeforeExpansion) &&
           readInt(s, "layer", s.layer) && readInt(s, "start generation", s.startGeneration);
  }

  // False (with problem()) when a word follows the last announced source.
  bool atEnd(int count) {
    std::string word;
    if (!words_.next(word)) return !words_.failed() || fail(std::string());
    return fail("'" + word + "' follows the last of the " + std::to_string(count) +
                " sources that the first word announces");
  }

  const std::string& problem() const { return problem_; }

 private:
  bool fail(const std::string& why) {
    // A line that cannot be read whole ended the words, whatever was
    // looked for: that is the fault, not a file that seems to end there.
    problem_ = (words_.failed() ? "the line " + words_.faultReason() : why) + inFileLine(path_, words_.lineNumber());
    return false;
  }

  bool nextValue(const PopulationSource& s, const char* what, std::string& word) {
    if (words_.next(word)) return true;
    return fail(std::string("the file ends before the ") + what + " of the population '" + s.name.c_str() + "'");
  }

  bool readInt(const PopulationSource& s, const char* what, int& value) {
    std::string word;
    if (!nextValue(s, what, word)) return false;
    const std::string fault = readIntWord(word, what, value);
    return fault.empty() || fail(fault + " (population '" + s.name.c_str() + "')");
  }

  bool readFloat(const PopulationSource& s, const char* what, float& value) {
    std::string word;
    if (!nextValue(s, what, word)) return false;
    const std::string fault = readFloatWord(word, what, value);
    return fault.empty() || fail(fault + " (population '" + s.name.c_str() + "')");
  }

  WordReader words_;
  my_string path_;
  std::string problem_;
  int read_ = 0;
};

// The line that describes a source in the log. Written through a fresh
// stream so that the numbers always come out in the default format.
void logSource(const PopulationSource& s, int count) {
  std::ostringstream line;
  line << "ID: " << s.name << ", Initial density: " << s.size << ", Lat: " << s.latitude
       << ", Long: " << s.longitude << ", Initial size: " << s.size << ", Long: " << s.longitude;
  if (s.sizeBeforeExpansion < 1)
    line << ", No resize before the expansion: " << s.sizeBeforeExpansion;
  else
    line << ", Source size before the expansion: " << s.sizeBeforeExpansion;
  if (s.sizeBeforeBottleneck < 1)
    line << ", No bottleneck: " << s.sizeBeforeBottleneck;
  else
    line << ", Duration of the bottleneck: " << s.bottleneckDuration
         << ", Source size before the bottleneck: " << s.sizeBeforeBottleneck;
  if (count < 2) {
    line << ", Only one source, no migration before the expansion.";
  } else {
    line << ", Migration from this source before the expansion:" << s.migrationBeforeExpansion;
    if (NbDemePerCell > 1) line << ", Expansion time: " << s.startGeneration << ", Layer: " << s.layer;
  }
  AOS << line.str() << std::endl;
}

// The first failed check of a source, as its log message; empty when the
// source passes them all.
my_string checkSource(const PopulationSource& s, const TExtendedSettings& settings) {
  const my_string pop = my_string("****ERROR: Population ") + s.name;
  if (s.size < 1) return pop + " has an initial size of 0 individuals or less!";
  if (s.sizeBeforeExpansion < 0) return pop + " has a first resize of less than 0 individuals!";
  if (s.sizeBeforeBottleneck < 0) return pop + " has a second resize of less than 0 individuals!";
  // The genetic phase counts the bottleneck back from generation 0.
  if (s.bottleneckDuration < 0) return pop + " has a bottleneck of a negative duration!";
  if (s.layer < 0 || s.layer >= NbDemePerCell) return pop + " has a wrong deme number!";
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  if (s.startGeneration >= endTime || s.startGeneration < 0)
    return pop + " has an expansion time outside the range of the number of generations simulated!";
  if (s.startGeneration != 0 && s.layer == 0)
    return my_string("****ERROR: Expansion time of population in layer 0 (") + s.name + ") must be equal to 0!";
  return my_string();
}

// A source file that cannot be read at all, or not as sources.
void logSourceFileError(const std::string& why) {
  AOS << "****ERROR: The population source file cannot be read: " << why << std::endl;
}

// A fresh list of n default sources; exhausted memory ends the process.
PopulationSource* allocateSources(int n) {
  PopulationSource* fresh = new (std::nothrow) PopulationSource[static_cast<std::size_t>(n)];
  if (fresh == nullptr) {
    AOS << "\nUnable to allocate memory for Pop_vector ..." << std::endl;
    std::exit(1);
  }
  return fresh;
}

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------

// Where a source's point lies, for the messages of a source that cannot be
// placed: " (line n, y .., x ..)" with the file when it is known.
std::string pointOf(const PopulationSource& s, const my_string& path) {
  std::ostringstream text;
  text << " (";
  if (!path.empty()) text << "file '" << path << "', ";
  if (s.fileLine > 0) text << "line " << s.fileLine << ", ";
  text << "y " << s.latitude << ", x " << s.longitude;
  return text.str();
}

// The land cell of the source's point, or null after the log message of a
// point outside the world or on a cell without land. The path of the source
// file, when given, is named in the message.
cell* locateSource(cell*** matrix, const TExtendedSettings& settings, const PopulationSource& s,
                   const my_string& path = my_string()) {
  int row = -1;
  int col = -1;
  const TGridHeader& h = settings.gridHeader;
  if (!coordinatesToCell(h, s.longitude, s.latitude, row, col)) {
    AOS << " ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population '" << s.name
        << "' is out of World coordinates!]" << pointOf(s, path) << "; the world spans x " << h.xllcorner << " to "
        << h.xurcorner << " and y " << h.yllcorner << " to " << h.yurcorner
        << ", its northern and eastern edges excluded)" << std::endl;
    return nullptr;
  }
  cell* c = (matrix != nullptr && matrix[row] != nullptr) ? matrix[row][col] : nullptr;
  if (c == nullptr) {
    AOS << "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population '" << s.name << "' is on water!]"
        << pointOf(s, path) << " fall in row " << row << ", column " << col << ", which holds no land)" << std::endl;
  }
  return c;
}

bool layerInCell(const cell* c, int layer, const PopulationSource& s) {
  if (layer >= 0 && layer < c->numLayers) return true;
  AOS << "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population '" << s.name << "' asks for layer "
      << layer << ", which the cells do not have!]" << std::endl;
  return false;
}

bool overflowSettingExists(TExtendedSettings& settings) { return settings.parameterExists(OVERFLOW_KEY); }

// ---------------------------------------------------------------------------
// Spreading of founders
// ---------------------------------------------------------------------------

struct SpreadTask {
  cell* target;
  int founders;
};

// A cell within reach of the spreading with its state before it.
struct ReachedCell {
  cell* c;
  int N;
  int overflowSourceId;
};

// Packets of founders the depth-first dealing may move before it gives way
// to the filling by distance: far more than any source that fits near its
// cell needs, reached when single founders wander through a large full area.
constexpr long long kSpreadPacketBudget = 1LL << 23;

// Puts n founders into one layer of a cell, up to its carrying capacity, and
// returns those that do not fit. A capacity of 0 or less takes nobody and
// leaves the density alone.
int absorbFounders(State& st, int n) {
  const long long k = st.K > 0 ? st.K : 0;
  if (st.N <= 0) {
    if (k > n) {
      st.N = n;
      return 0;
    }
    st.N = static_cast<int>(k);
    return static_cast<int>(n - k);
  }
  if (st.N < k) {
    const long long sum = static_cast<long long>(st.N) + n;
    if (sum <= k) {
      st.N = static_cast<int>(sum);
      return 0;
    }
    st.N = static_cast<int>(k);
    return static_cast<int>(sum - k);
  }
  return n;
}

// Orthogonal neighbours in the order of the spreading: north, east, south,
// west (the direction numbers of the favoured-direction draw).
void orthogonalNeighbours(const cell* c, cell* out[4]) {
  out[0] = c->north;
  out[1] = c->east;
  out[2] = c->south;
  out[3] = c->west;
}

int countNeighbours(cell* const next[4]) {
  int n = 0;
  for (int d = 0; d < 4; ++d)
    if (next[d] != nullptr) ++n;
  return n;
}

// A neighbour dealt no founder is marked at once: it draws nothing and
// passes nothing on, so when it is marked does not matter.
void markWithoutFounders(cell* c, int id, int layer) {
  c->overflowSourceId = id;
  absorbFounders(c->states[layer], 0);
}

// Deals an excess out to the existing neighbours (needs at least one): an
// equal share each and the remainder to a direction drawn at random. The
// tasks go on the stack in reverse order so that the north neighbour's whole
// share is spread before the east one's is looked at, as a depth-first
// recursion would do it: the random draws then come in the same order.
void dealExcess(cell* const next[4], int excess, int id, int layer, std::vector<SpreadTask>& stack) {
  const int c = countNeighbours(next);
  const int q = excess / c;
  const int r = excess % c;
  long favoured = rand_long(4);
  while (next[favoured] == nullptr) favoured = rand_long(4);
  for (int d = 3; d >= 0; --d) {
    if (next[d] == nullptr) continue;
    const int share = q + (d == favoured ? r : 0);
    if (share > 0) {
      stack.push_back({next[d], share});
    } else {
      markWithoutFounders(next[d], id, layer);
    }
  }
}

// The cells that the spreading can reach from the source cell through the
// orthogonal links (the grid's links go both ways), in breadth-first order
// from it, with their state; returns their free room in the layer.
long long collectReach(cell* from, int layer, std::vector<ReachedCell>& reach) {
  std::unordered_set<cell*> seen{from};
  reach.clear();
  reach.push_back({from, from->states[layer].N, from->overflowSourceId});
  long long room = 0;
  for (std::size_t head = 0; head < reach.size(); ++head) {
    const cell* c = reach[head].c;
    const State& st = c->states[layer];
    if (st.K > 0 && st.N < st.K) room += static_cast<long long>(st.K) - std::max(st.N, 0);
    cell* next[4];
    orthogonalNeighbours(c, next);
    for (cell* n : next)
      if (n != nullptr && seen.insert(n).second) reach.push_back({n, n->states[layer].N, n->overflowSourceId});
  }
  return room;
}

void warnKeptFounders(const cell* c, int kept, int id, const char* reason) {
  AOS << "WARNING: {cell::ArrangeInitialDensity} [" << kept << " founders of source " << id << " stay in cell "
      << c->row << ";" << c->column << " above its carrying capacity: " << reason << "]" << std::endl;
}

// Spreads the tasks on the stack until none is left. Each cell takes what
// fits and passes the rest on; a cell without neighbours keeps it. False
// when the packets moved exceed the budget (the cells are then half dealt).
bool runSpreading(std::vector<SpreadTask>& stack, int id, int layer) {
  long long packets = 0;
  while (!stack.empty()) {
    if (++packets > kSpreadPacketBudget) return false;
    const SpreadTask task = stack.back();
    stack.pop_back();
    cell* c = task.target;
    c->overflowSourceId = id;
    State& st = c->states[layer];
    const int excess = absorbFounders(st, task.founders);
    if (excess <= 0) continue;
    cell* next[4];
    orthogonalNeighbours(c, next);
    if (countNeighbours(next) == 0) {
      st.N += excess;
      warnKeptFounders(c, excess, id, "it has no neighbour");
      continue;
    }
    dealExcess(next, excess, id, layer, stack);
  }
  return true;
}

// The other way of placing an excess: the cells within reach take it in
// breadth-first order from the source cell, each up to its capacity, and
// every cell passed is marked. The reach holds room for the whole excess.
void fillByDistance(const std::vector<ReachedCell>& reach, int excess, int id, int layer) {
  for (std::size_t k = 1; k < reach.size() && excess > 0; ++k) {
    cell* c = reach[k].c;
    c->overflowSourceId = id;
    excess = absorbFounders(c->states[layer], excess);
  }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Reads the n sources of the file into the list, checking each as it comes;
// false after the error line of the first that cannot be read or fails.
bool readEachSource(SourceFileReader& reader, PopulationVector& pv, const my_string& path,
                    const TExtendedSettings& settings, bool logLines) {
  for (int i = 0; i < pv.count; ++i) {
    PopulationSource& s = pv.sources[i];
    if (!reader.readSource(s)) {
      logSourceFileError(reader.problem());
      return false;
    }
    if (logLines) logSource(s, pv.count);
    const my_string failure = checkSource(s, settings);
    if (!failure.empty()) {
      AOS << failure << inFileLine(path, s.fileLine) << std::endl;
      return false;
    }
  }
  if (reader.atEnd(pv.count)) return true;
  logSourceFileError(reader.problem());
  return false;
}

// With two or more sources in layer 0, a bottleneck may last no longer
// than TauValue (read only then); false after the error line.
bool bottlenecksFitTau(const PopulationVector& pv, const my_string& path, const TExtendedSettings& settings) {
  int inLayer0 = 0;
  for (int i = 0; i < pv.count; ++i) inLayer0 += pv.sources[i].layer == 0 ? 1 : 0;
  if (inLayer0 < 2) return true;
  for (int i = 0; i < pv.count; ++i) {
    const PopulationSource& s = pv.sources[i];
    if (s.sizeBeforeBottleneck <= 0) continue;
    if (s.bottleneckDuration > settings.getIntParameterFast(INT_TauValue, true)) {
      AOS << "****ERROR: Duration of the bottleneck is too long compared to the tau value for source " << s.name
          << inFileLine(path, s.fileLine) << std::endl;
      return false;
    }
  }
  return true;
}

// Opens the source file; false after the message saying why it cannot be read.
bool openSourceFile(std::ifstream& in, const my_string& path) {
  const std::string problem = openInputFile(in, path.c_str());
  if (problem.empty()) return true;
  logSourceFileError(std::string("'") + path.c_str() + "' " + problem);
  return false;
}

// Reads and checks the source file into the list. With logLines, the count,
// a line per source and the closing line are logged as the simulation does;
// the errors are logged in any case. Returns the count, 0 when rejected.
int readCheckedSources(PopulationVector& pv, const my_string& path, TExtendedSettings& settings, bool logLines) {
  pv.count = 0;
  std::ifstream in;
  if (!openSourceFile(in, path)) return 0;
  SourceFileReader reader(in, path);
  int n = 0;
  const bool counted = reader.readCount(n);
  if (logLines) AOS << "The number of population source is " << (counted ? n : 0) << std::endl;
  if (!counted) {
    logSourceFileError(reader.problem());
    return 0;
  }
  PopulationSource* fresh = allocateSources(n);
  delete[] pv.sources;
  pv.sources = fresh;
  pv.count = n;
  if (!readEachSource(reader, pv, path, settings, logLines) || !bottlenecksFitTau(pv, path, settings)) return 0;
  if (logLines) AOS << "Input file has been sucessfully read!" << std::endl;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// PopulationSource, PopulationVector
// ---------------------------------------------------------------------------

PopulationSource::PopulationSource()
    : latitude(0),
      longitude(0),
      size(0),
      sizeBeforeExpansion(0),
      bottleneckDuration(0),
      sizeBeforeBottleneck(0),
      migrationBeforeExpansion(0),
      layer(0),
      startGeneration(0),
      cellIndex(-1),
      fileLine(0) {}

PopulationSource::~PopulationSource() {}

PopulationVector::PopulationVector() : sources(nullptr), count(0), nextSource(0) {}

PopulationVector::~PopulationVector() { delete[] sources; }

int PopulationVector::ReadPopDensityAndCoordinates_Multideme(const my_string& path, TExtendedSettings& settings) {
  return readCheckedSources(*this, path, settings, true);
}

int PopulationVector::ReadPopDensityAndCoordinates(const my_string& path, TExtendedSettings&) {
  delete[] sources;
  sources = nullptr;
  count = 0;
  std::ifstream in;
  if (!openSourceFile(in, path)) return 0;
  SourceFileReader reader(in, path);
  int n = 0;
  if (!reader.readCount(n)) {
    logSourceFileError(reader.problem());
    return 0;
  }
  AOS << "The number of population source is " << n << std::endl;
  sources = allocateSources(n);
  count = n;
  for (int i = 0; i < count; ++i) {
    if (!reader.readSource(sources[i])) {
      logSourceFileError(reader.problem());
      return 0;
    }
    logSource(sources[i], count);
  }
  return count;
}

// ---------------------------------------------------------------------------
// ImportExportUtils
// ---------------------------------------------------------------------------

int ImportExportUtils::readGeoPopDensity_Multideme(TExtendedSettings& settings) {
  const my_string path = settings.getParameterFast(STR_PopDensityFile, true);
  const int result = populationVector.ReadPopDensityAndCoordinates_Multideme(path, settings);
  settings.numPopulationSources = populationVector.count;
  return result;
}

int ImportExportUtils::readGeoPopDensity(cell*** matrix, TExtendedSettings& settings, int layer) {
  const my_string path = settings.getParameterFast(STR_PopDensityFile, true);
  PopulationVector& pv = populationVector;
  const int read = pv.ReadPopDensityAndCoordinates(path, settings);
  settings.numPopulationSources += pv.count;
  const bool spread = overflowSettingExists(settings);
  for (int i = 0; i < read; ++i) {
    PopulationSource& s = pv.sources[i];
    cell* c = locateSource(matrix, settings, s);
    if (c == nullptr || !layerInCell(c, layer, s)) continue;
    c->sourceId[layer] = i + 1;
    s.cellIndex = c->dbIndex;
    if (spread) {
      c->ArrangeInitialDensity(s.size, i + 1, layer);
      c->overflowSourceId = 0;
    } else {
      c->states[layer].N = s.size;
    }
  }
  return read > 0 ? 1 : 0;
}

int ImportExportUtils::Launch_Source(cell*** matrix, TExtendedSettings& settings, bool spread) {
  PopulationVector& pv = populationVector;
  if (pv.sources == nullptr || pv.nextSource < 0 || pv.nextSource >= pv.count) return 0;
  const int index = pv.nextSource++;
  PopulationSource& s = pv.sources[index];
  cell* c = locateSource(matrix, settings, s, settings.getParameterFast(STR_PopDensityFile, false));
  if (c == nullptr || !layerInCell(c, s.layer, s)) return 0;

  const int id = index + 1;
  c->sourceId[s.layer] = id;
  s.cellIndex = c->dbIndex;
  if (spread) {
    c->ArrangeInitialDensity(s.size, id, s.layer);
    c->overflowSourceId = 0;
  } else {
    c->states[s.layer].N = s.size;
  }
  return 1;
}

int ImportExportUtils::Launch_Source_from_other_pop(cell*** matrix, TExtendedSettings& settings) {
  PopulationVector& pv = populationVector;
  if (pv.sources == nullptr || pv.nextSource < 0 || pv.nextSource >= pv.count) return 0;
  PopulationSource& s = pv.sources[pv.nextSource++];
  cell* c = locateSource(matrix, settings, s, settings.getParameterFast(STR_PopDensityFile, false));
  // Both layers must exist: the founders come from the other one.
  if (c == nullptr || !layerInCell(c, s.layer, s) || !layerInCell(c, 1 - s.layer, s)) return 0;

  const int layer = s.layer;
  const int other = 1 - layer;
  const int before = c->states[other].N;
  const int here = c->states[layer].N;
  const int moved = std::min(s.size, before);
  const int t = s.startGeneration;
  s.cellIndex = c->dbIndex;

  AOS << "New source " << s.name;
  if (moved >= 1)
    AOS << " is generated from " << moved << " individuals from layer " << other;
  else
    AOS << " can't be generated because the number of individuals from layer " << other << " is equal to " << moved;
  AOS << " at time " << t << " (Ancestral density before: " << before << ", after: " << (before - moved) << " )"
      << std::endl;

  // The driver has already recorded generation t for both layers: these
  // records replace them, so the new source shows from generation t on.
  c->states[layer].N = here + moved;
  c->states[other].N = before - moved;
  if (StateDB* db = cell::_States) {
    db->recordN(c, layer, t, here + moved);
    db->setMigrationRArrive_BetweenDemes(t, c, other, layer, moved);
    db->recordN(c, other, t, before - moved);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// cell
// ---------------------------------------------------------------------------

int cell::ArrangeInitialDensity(int n, int id, int layer) {
  overflowSourceId = id;
  State& st = states[layer];
  int excess = absorbFounders(st, std::max(n, 0));
  if (excess <= 0) return 1;

  cell* next[4];
  orthogonalNeighbours(this, next);
  if (countNeighbours(next) == 0) {
    st.N += excess;
    warnKeptFounders(this, excess, id, "it has no neighbour");
    return 1;
  }
  // An excess larger than the free room within reach could never be placed
  // (it would bounce between full cells for ever): what cannot be placed
  // stays here. Whenever everything fits, the spreading below is exactly
  // the depth-first dealing out, draw for draw.
  std::vector<ReachedCell> reach;
  const long long room = collectReach(this, layer, reach);
  if (room < excess) {
    const int kept = static_cast<int>(excess - room);
    st.N += kept;
    excess = static_cast<int>(room);
    warnKeptFounders(this, kept, id, "every cell within reach is full");
    if (excess <= 0) return 1;
    reach[0].N = st.N;
  }
  std::vector<SpreadTask> stack;
  dealExcess(next, excess, id, layer, stack);
  if (runSpreading(stack, id, layer)) return 1;

  // Single founders wandering through a large full area would take hours:
  // the cells go back to their state before and take the excess by distance.
  for (const ReachedCell& r : reach) {
    r.c->states[layer].N = r.N;
    r.c->overflowSourceId = r.overflowSourceId;
  }
  AOS << "WARNING: {cell::ArrangeInitialDensity} [the " << excess << " founders of source " << id
      << " beyond the carrying capacity of cell " << row << ";" << column
      << " fill the nearest cells in turn: spreading them one share at a time would take too long]" << std::endl;
  fillByDistance(reach, excess, id, layer);
  return 1;
}

// ---------------------------------------------------------------------------
// World
// ---------------------------------------------------------------------------

int World::CheckPopulationSources() {
  const my_string path = settings.getParameterFast(STR_PopDensityFile, true);
  PopulationVector checked;
  const int n = readCheckedSources(checked, path, settings, false);
  if (n == 0) return 0;
  bool startsAtZero = false;
  for (int i = 0; i < n; ++i) {
    const PopulationSource& s = checked.sources[i];
    if (locateSource(WorldMatrix.get(), settings, s, path) == nullptr) return 0;
    startsAtZero = startsAtZero || s.startGeneration == 0;
  }
  if (!startsAtZero) {
    // Nothing would ever be founded: a layer-1 source takes its founders
    // from layer 0, which would stay empty.
    AOS << "ERROR{World::CheckSource}: No population source at time 0!" << inFileLine(path, 0) << std::endl;
    return 0;
  }
  return 1;
}

int World::ReadCheckedSources(PopulationVector& sources) {
  return readCheckedSources(sources, settings.getParameterFast(STR_PopDensityFile, true), settings, false);
}

int World::ReadInitialDensityDataset(const int& layer) {
  return inputUtils.readGeoPopDensity(WorldMatrix.get(), settings, layer);
}

int World::ReadInitialDensityDataset_Multideme() { return inputUtils.readGeoPopDensity_Multideme(settings); }

int World::SortSource() {
  PopulationVector& pv = inputUtils.populationVector;
  for (int i = 0; i < pv.count; ++i) {
    for (int j = i + 1; j < pv.count; ++j) {
      if (pv.sources[j].startGeneration < pv.sources[i].startGeneration) {
        const PopulationSource held = pv.sources[i];
        pv.sources[i] = pv.sources[j];
        pv.sources[j] = held;
      }
    }
  }
  return 1;
}

int World::CheckSource(int t) {
  PopulationVector& pv = inputUtils.populationVector;
  bool spread = false;
  if (t == 0 && settings.parameterExists(OVERFLOW_KEY))
    spread = settings.getdoubleParameter(OVERFLOW_KEY, false) == 0.0;

  bool found = false;
  for (int i = 0; i < pv.count && pv.sources != nullptr; ++i) {
    if (pv.sources[i].startGeneration != t) continue;
    found = true;
    if (t == 0)
      inputUtils.Launch_Source(WorldMatrix.get(), settings, spread);
    else if (NbDemePerCell == 2 && pv.sources[i].layer != 0)
      inputUtils.Launch_Source_from_other_pop(WorldMatrix.get(), settings);
    else
      inputUtils.Launch_Source(WorldMatrix.get(), settings, false);
  }
  if (t == 0 && !found) AOS << "ERROR{World::CheckSource}: No population source at time 0!" << std::endl;
  return 1;
}

int World::AddInitialDensitiesToDB(const int& layer) {
  if (WorldMatrix == nullptr || stateDB == nullptr) return 1;
  const int t = cell::_Current_time;
  for (int r = 0; r < nrows; ++r) {
    for (int col = 0; col < ncols; ++col) {
      cell* c = WorldMatrix[r][col];
      if (c == nullptr) continue;
      if (c->history != nullptr) {
        c->history->row = c->row;
        c->history->column = c->column;
      }
      stateDB->recordN(c, layer, t, c->states[layer].N);
      stateDB->setMigrationRArrive(t, c, layer, 0, 0, 0, 0);
      if (NbDemePerCell == 2) stateDB->setMigrationRArrive_BetweenDemes(t, c, layer, 1 - layer, 0);
    }
  }
  return 1;
}
