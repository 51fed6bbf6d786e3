// Population sources: the source file, its checks, the ordering of the list
// and the founding of each source in its cell, with the spreading of founders
// that do not fit a cell's carrying capacity.
#include "populationSource.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "gridHeader.h"
#include "importExportUtils.h"
#include "settings.h"
#include "stadedb.h"
#include "stat_utils.h"
#include "world.h"

namespace {

const char* const OVERFLOW_KEY = "AllowSourcePopulationOverflow";

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// One whitespace-separated word of any length. The standard extraction skips
// line breaks as well as blanks, which is what a token-only format needs.
my_string readWord(std::istream& in) {
  std::string word;
  in >> word;
  my_string result;
  result += word.c_str();
  return result;
}

void readSourceValues(std::istream& in, PopulationSource& s) {
  s.name = readWord(in);
  in >> s.size >> s.latitude >> s.longitude >> s.sizeBeforeExpansion >> s.bottleneckDuration >>
      s.sizeBeforeBottleneck >> s.migrationBeforeExpansion >> s.layer >> s.startGeneration;
}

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
my_string checkSource(const PopulationSource& s, bool valuesRead, const TExtendedSettings& settings) {
  const my_string pop = my_string("****ERROR: Population ") + s.name;
  // A source line cut short would otherwise pass with the defaults of the
  // values it lacks.
  if (!valuesRead) return pop + " has missing or unreadable values in the population source file!";
  if (s.size < 1) return pop + " has an initial size of 0 individuals or less!";
  if (s.sizeBeforeExpansion < 0) return pop + " has a first resize of less than 0 individuals!";
  if (s.sizeBeforeBottleneck < 0) return pop + " has a second resize of less than 0 individuals!";
  if (s.layer < 0 || s.layer >= NbDemePerCell) return pop + " has a wrong deme number!";
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  if (s.startGeneration >= endTime || s.startGeneration < 0)
    return pop + " has an expansion time outside the range of the number of generations simulated!";
  if (s.startGeneration != 0 && s.layer == 0)
    return my_string("****ERROR: Expansion time of population in layer 0 (") + s.name + ") must be equal to 0!";
  return my_string();
}

// Reads the count at the head of the file and writes it to the log. A file
// that cannot be opened reads as 0 sources; a negative count ends the
// process.
int readSourceCount(std::istream& in) {
  int n = 0;
  if (in) in >> n;
  if (!in) n = 0;
  AOS << "The number of population source is " << n << std::endl;
  if (n < 0) {
    AOS << "****ERROR: The population source file gives a negative number of sources (" << n << ")!"
        << std::endl;
    std::exit(1);
  }
  return n;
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

// The land cell of the source's point, or null after the log message of a
// point outside the world or on a cell without land.
cell* locateSource(cell*** matrix, const TExtendedSettings& settings, const PopulationSource& s) {
  int row = -1;
  int col = -1;
  if (!coordinatesToCell(settings.gridHeader, s.longitude, s.latitude, row, col)) {
    AOS << " ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population '" << s.name
        << "' is out of World coordinates!]" << std::endl;
    return nullptr;
  }
  cell* c = (matrix != nullptr && matrix[row] != nullptr) ? matrix[row][col] : nullptr;
  if (c == nullptr) {
    AOS << "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population '" << s.name << "' is on water!]"
        << std::endl;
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

// Deals an excess out to the existing neighbours (needs at least one): an
// equal share each and the remainder to a direction drawn at random. The
// tasks go on the stack in reverse order so that the north neighbour's whole
// share is spread before the east one's is looked at, as a depth-first
// recursion would do it: the random draws then come in the same order.
void dealExcess(cell* const next[4], int excess, std::vector<SpreadTask>& stack) {
  const int c = countNeighbours(next);
  const int q = excess / c;
  const int r = excess % c;
  long favoured = rand_long(4);
  while (next[favoured] == nullptr) favoured = rand_long(4);
  for (int d = 3; d >= 0; --d) {
    if (next[d] == nullptr) continue;
    stack.push_back({next[d], q + (d == favoured ? r : 0)});
  }
}

// Free room of a layer, over the cells that the spreading can reach from the
// source cell through the orthogonal links (the grid's links go both ways).
long long freeRoomWithinReach(cell* from, int layer) {
  std::unordered_set<cell*> seen{from};
  std::vector<cell*> frontier{from};
  long long room = 0;
  while (!frontier.empty()) {
    cell* c = frontier.back();
    frontier.pop_back();
    const State& st = c->states[layer];
    if (st.K > 0 && st.N < st.K) room += static_cast<long long>(st.K) - std::max(st.N, 0);
    cell* next[4];
    orthogonalNeighbours(c, next);
    for (cell* n : next)
      if (n != nullptr && seen.insert(n).second) frontier.push_back(n);
  }
  return room;
}

void warnKeptFounders(const cell* c, int kept, int id, const char* reason) {
  AOS << "WARNING: {cell::ArrangeInitialDensity} [" << kept << " founders of source " << id << " stay in cell "
      << c->row << ";" << c->column << " above its carrying capacity: " << reason << "]" << std::endl;
}

// Spreads the tasks on the stack until none is left. Each cell takes what
// fits and passes the rest on; a cell without neighbours keeps it.
void runSpreading(std::vector<SpreadTask>& stack, int id, int layer) {
  while (!stack.empty()) {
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
    dealExcess(next, excess, stack);
  }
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
      cellIndex(-1) {}

PopulationSource::~PopulationSource() {}

PopulationVector::PopulationVector() : sources(nullptr), count(0), nextSource(0) {}

PopulationVector::~PopulationVector() { delete[] sources; }

int PopulationVector::ReadPopDensityAndCoordinates_Multideme(const my_string& path, TExtendedSettings& settings) {
  std::ifstream in(path.c_str());
  count = readSourceCount(in);
  if (count == 0) return 0;

  PopulationSource* fresh = allocateSources(count);
  delete[] sources;
  sources = fresh;

  int inLayer0 = 0;
  for (int i = 0; i < count; ++i) {
    PopulationSource& s = sources[i];
    readSourceValues(in, s);
    const bool valuesRead = !in.fail();
    if (s.layer == 0) ++inLayer0;
    logSource(s, count);
    const my_string failure = checkSource(s, valuesRead, settings);
    if (!failure.empty()) {
      AOS << failure << std::endl;
      return 0;
    }
  }

  if (inLayer0 >= 2) {
    for (int i = 0; i < count; ++i) {
      const PopulationSource& s = sources[i];
      if (s.sizeBeforeBottleneck <= 0) continue;
      if (s.bottleneckDuration > settings.getIntParameterFast(INT_TauValue, true)) {
        AOS << "****ERROR: Duration of the bottleneck is too long compared to the tau value for source " << s.name
            << std::endl;
        return 0;
      }
    }
  }
  AOS << "Input file has been sucessfully read!" << std::endl;
  return count;
}

int PopulationVector::ReadPopDensityAndCoordinates(const my_string& path, TExtendedSettings&) {
  delete[] sources;
  sources = nullptr;
  std::ifstream in(path.c_str());
  count = readSourceCount(in);
  if (count == 0) return 0;
  sources = allocateSources(count);
  for (int i = 0; i < count; ++i) {
    readSourceValues(in, sources[i]);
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
  cell* c = locateSource(matrix, settings, s);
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
  cell* c = locateSource(matrix, settings, s);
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
  const long long room = freeRoomWithinReach(this, layer);
  if (room < excess) {
    const int kept = static_cast<int>(excess - room);
    st.N += kept;
    excess = static_cast<int>(room);
    warnKeptFounders(this, kept, id, "every cell within reach is full");
    if (excess <= 0) return 1;
  }
  std::vector<SpreadTask> stack;
  dealExcess(next, excess, stack);
  runSpreading(stack, id, layer);
  return 1;
}

// ---------------------------------------------------------------------------
// World
// ---------------------------------------------------------------------------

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
