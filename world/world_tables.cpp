// Conversion tables and their schedules: which table applies from which
// generation, the carrying capacity K and friction F of every cell drawn from
// them, and the coast and river factors on top.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "TException.h"
#include "globalDefs.h"
#include "importExportUtils_text.h"
#include "world.h"

namespace {

// The value every table slot starts from, and the value a cell takes when its class is outside the
// tables: -1 for K and F, and a row of four -1 for m.
constexpr int UNSET_K = -1;
constexpr float UNSET_F = -1.0f;
constexpr std::array<float, 4> UNSET_M_ROW = {-1.0f, -1.0f, -1.0f, -1.0f};

// Both ends are inclusive, so valid indices run from 0 to MAX_VEGETATION_CLASS; a negative class
// is refused like one that is too large.
bool inTableRange(int vegetationClass) {
  return vegetationClass >= 0 && vegetationClass <= MAX_VEGETATION_CLASS;
}

// A class outside the tables (a map value beyond 0..10000) reads as a class
// that no table listed, instead of reading outside the table.
void warnOutOfRange(const char* operation, int count, int layer) {
  // A count of zero prints nothing, so callers can call this after every pass without testing the
  // count first.
  if (count == 0) return;
  AOS << "WARNING: {World::" << operation << "} " << count << " cell(s) of layer " << layer
      << " have a vegetation class outside 0.." << MAX_VEGETATION_CLASS << ": they take the unset value"
      << std::endl;
}

// K scaled by a factor and truncated; a product beyond the int range
// saturates instead of wrapping.
int truncatedK(double product) {
  // Truncation is toward zero and happens before the clamp: 7 * 0.5 = 3.5 gives 3, -3.5 gives -3,
  // and 2e9 * 2 = 4e9 gives INT_MAX.
  product = std::trunc(product);
  if (product >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (product <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(product);
}

// The friction sources that FrictionChoice names must be given, and the
// choice must be one of 0, 1 and 2.
void checkFrictionChoice(bool hasChoice, int choice, bool hasRoughness, bool hasFTable) {
  // The file checks run before the range check. So FrictionChoice=0 without Veg2FFile fails with
  // the Veg2FFile message, and with no choice and no friction file at all every check passes.
  if (!hasChoice && (hasRoughness || hasFTable)) {
    throw TException(my_string("FrictionChoice has not been defined in the settings file, but at least one of the "
                               "friction files (RoughnessTopoFile and/or Veg2FFile) has been defined"),
                     EXC_FATAL);
  }
  if (hasChoice && choice == 0 && !hasFTable) {
    throw TException(my_string("FrictionChoice=0 has been defined in the settings file so that Veg2FFile needs to "
                               "be defined, but the latter is not"),
                     EXC_FATAL);
  }
  if (hasChoice && choice == 1 && !hasRoughness) {
    throw TException(my_string("FrictionChoice=1 has been defined in the settings file so that RoughnessTopoFile "
                               "needs to be defined, but the latter is not"),
                     EXC_FATAL);
  }
  if (hasChoice && choice == 2 && (!hasRoughness || !hasFTable)) {
    throw TException(my_string("FrictionChoice=2 has been defined in the settings file so that RoughnessTopoFile "
                               "AND Veg2FFile needs to be defined, but at least one of the latter is not defined"),
                     EXC_FATAL);
  }
  // A value such as 5 passes the three checks above, because each of them tests one exact value;
  // it is caught only here.
  if (hasChoice && (choice < 0 || choice > 2)) {
    throw TException(my_string("The value for FrictionChoice is not allowed. It should be  0, 1 or 2"), EXC_FATAL);
  }
}

// The schedules the generation loop walks, in the order it visits them.
struct ScheduleSlot {
  // The name of the setting that is pointed at the table file in force when an entry is loaded.
  const char* key;
  // The fast-access slot of the same setting, updated together with the named one.
  int fileSlot;
  // Picks row 0 (K) or row 1 (F) of timeArray/pathArray or of their _P2 forms.
  bool isK;
  // 0 reads the layer-0 arrays and 1 reads the _P2 arrays; it is also the table layer passed to
  // the readers.
  int layer;
};
// The layer-0 schedules come first, so a one-layer run walks only the first two. The position of a
// schedule in this array is also its index into nextEntry in LoadScheduledTables.
constexpr ScheduleSlot LOADED_SCHEDULES[4] = {
    {"Veg2KFile", STR_Veg2KFile, true, 0},
    {"Veg2FFile", STR_Veg2FFile, false, 0},
    {"Veg2K_P2_File", STR_Veg2K_P2_File, true, 1},
    {"Veg2F_P2_File", STR_Veg2F_P2_File, false, 1},
};

}  // namespace

// ---------------------------------------------------------------- schedules

namespace {

// What is wrong with a schedule file, for the message of its kind: the
// location and the reason follow the fixed text.
[[noreturn]] void scheduleFault(const char* message, const my_string& path, int line, const std::string& why) {
  std::string where = inFileLine(path, line);
  where.insert(where.size() - 1, ": " + why);
  throw TException(my_string(message) + where.c_str(), EXC_FATAL);
}

// The lines stopped at one that cannot be read whole: the schedule is not
// taken as ending there.
void refuseUnreadLine(const LineReader& lines, const my_string& path, const char* addMessage) {
  // failed() tells a line that could not be read apart from a normal end of file; callers check it
  // after their read loop ends.
  if (lines.failed()) scheduleFault(addMessage, path, lines.lineNumber(), "the line " + lines.faultReason());
}

// The first line of a schedule: the number of its entries, 1 or more.
int readScheduleCount(LineReader& lines, const my_string& path, const char* addMessage) {
  std::vector<std::string> words;
  // No words at all is either a broken first line, which refuseUnreadLine reports with its line,
  // or a file with nothing in it.
  if (!lines.nextWords(words)) {
    refuseUnreadLine(lines, path, addMessage);
    scheduleFault(addMessage, path, 0, "the file is empty");
  }
  int listed = 0;
  // readIntWord returns an empty string on success and the reason otherwise.
  const std::string fault = readIntWord(words[0], "number of tables", listed);
  if (!fault.empty()) scheduleFault(addMessage, path, lines.lineNumber(), fault);
  // A first line such as "3 tables" is refused, so the count cannot be mixed up with an entry.
  if (words.size() > 1) {
    scheduleFault(addMessage, path, lines.lineNumber(), "the first line must hold only the number of tables");
  }
  // Because of this check, every schedule that reads successfully has at least one entry, so
  // paths.front() exists afterwards.
  if (listed < 1) scheduleFault(addMessage, path, lines.lineNumber(), "the number of tables must be 1 or more");
  return listed;
}

// One entry line: the generation, then the path of a table file that can be
// read; anything after the path is ignored.
void readScheduleEntry(const std::vector<std::string>& words, int line, const my_string& path, const char* addMessage,
                       int& generation, my_string& tablePath) {
  // Any integer is accepted here; readSchedule checks the order of generations once all entries
  // are in.
  const std::string fault = readIntWord(words[0], "generation", generation);
  if (!fault.empty()) scheduleFault(addMessage, path, line, fault);
  if (words.size() < 2) scheduleFault(addMessage, path, line, "the generation is not followed by a table");
  tablePath = words[1].c_str();
  // The table is only opened to prove it can be read. The stream closes when it goes out of scope,
  // and the table's contents are read later by readConversionTable_for_K/_F.
  std::ifstream table;
  const std::string problem = openInputFile(table, words[1].c_str());
  if (!problem.empty()) scheduleFault(addMessage, path, line, "the table '" + words[1] + "' " + problem);
}

}  // namespace

void World::readSchedule(const my_string& path, std::vector<int>& times, std::vector<my_string>& paths,
                         int& count, const char* openMessage, const char* orderMessage,
                         const char* addMessage) {
  // The outputs are emptied first, and count is set only at the very end, so count stays 0 until
  // the whole file has passed every check.
  times.clear();
  paths.clear();
  count = 0;
  std::ifstream in;
  const std::string problem = openInputFile(in, path.c_str());
  if (!problem.empty()) scheduleFault(openMessage, path, 0, "it " + problem);

  LineReader lines(in);
  const int listed = readScheduleCount(lines, path, addMessage);
  std::vector<int> entryLines;
  std::vector<std::string> words;
  while (lines.nextWords(words)) {
    // The check comes before the line is parsed, so with a first line of 2, the third entry line
    // fails here even if it is malformed.
    if (static_cast<int>(times.size()) == listed) {
      scheduleFault(addMessage, path, lines.lineNumber(),
                    "more tables than the " + std::to_string(listed) + " its first line announces");
    }
    int generation = 0;
    my_string tablePath;
    readScheduleEntry(words, lines.lineNumber(), path, addMessage, generation, tablePath);
    times.push_back(generation);
    paths.push_back(tablePath);
    // The line numbers are kept so that an order fault points at the entry that breaks the order.
    entryLines.push_back(lines.lineNumber());
  }
  // The loop also stops on a broken line; that line must not pass as the end of the schedule.
  refuseUnreadLine(lines, path, addMessage);
  if (static_cast<int>(times.size()) < listed) {
    scheduleFault(addMessage, path, 0,
                  "its first line announces " + std::to_string(listed) + " tables, the file lists " +
                      std::to_string(times.size()));
  }
  for (std::size_t i = 1; i < times.size(); ++i) {
    // The order must be strictly increasing: generations 0, 10, 10 fail at the third entry with
    // "generation 10 after generation 10".
    if (times[i] <= times[i - 1]) {
      scheduleFault(orderMessage, path, entryLines[i],
                    "generation " + std::to_string(times[i]) + " after generation " + std::to_string(times[i - 1]));
    }
  }
  count = static_cast<int>(times.size());
}

namespace {

// One schedule file: where its path is, when it is read, and its messages.
struct ScheduleSource {
  const char* key;
  int slot;
  // true sends the results to the _P2 arrays, and the source is skipped unless NbDemePerCell is 2.
  bool secondLayer;
  // The row of the time, path and count arrays that this schedule fills.
  int row;
  bool readWhenAbsent;  // read even when the key is absent (a missing required key then throws)
  // Passed as the second argument of getParameterFast when the path of the schedule is fetched.
  bool required;
  const char* openMessage;
  const char* orderMessage;
  const char* addMessage;
};

// The K schedules are read whether or not their key exists; the F and m schedules only when their
// key is set. The m schedule has no entry in LOADED_SCHEDULES, so LoadScheduledTables does not
// switch it.
constexpr ScheduleSource SCHEDULE_SOURCES[5] = {
    {"Veg2KFile", STR_Veg2KFile, false, SCHEDULE_K, true, true,
     "Unable to open the dynamic conversion table Veg2K file. Check its name in the settings file and retry.",
     "Error: the generations in the corresponding table for K are not in an increasing order!",
     "Problems with adding K values in vector"},
    {"Veg2FFile", STR_Veg2FFile, false, SCHEDULE_F, false, true,
     "Unable to open the dynamic conversion table Veg2F file. Check its name in the settings file and retry.",
     "Error: the generations in the corresponding table for F are not in an increasing order!",
     "Problems with adding F values in vector"},
    {"Veg2mFile", STR_Veg2mFile, false, SCHEDULE_M, false, false,
     "Unable to open the dynamic conversion table Veg2m file. Check its name in the settings file and retry.",
     "Error: the generations in the corresponding table for m are not in an increasing order!",
     "Problems with adding m values in vector"},
    {"Veg2K_P2_File", STR_Veg2K_P2_File, true, SCHEDULE_P2_K, true, true,
     "Unable to open the dynamic conversion table Veg2K file for POP2. Check its name in the settings file and "
     "retry.",
     "Error: the generations in the corresponding table for K of P2 are not in an increasing order!",
     "Problems with adding K values in vector P2"},
    {"Veg2F_P2_File", STR_Veg2F_P2_File, true, SCHEDULE_P2_F, false, true,
     "Unable to open the dynamic conversion table Veg2F file for P2. Check its name in the settings file and "
     "retry.",
     "Error: the generations in the corresponding table for F of P2 are not in an increasing order!",
     "Problems with adding F values in vector for P2"},
};

}  // namespace

int World::readTimeAndPathArrays() {
  // Four layer-0 rows and three layer-1 rows are cleared, so a second call starts from empty
  // schedules.
  for (int r = 0; r < 4; ++r) {
    timeArray[r].clear();
    pathArray[r].clear();
    numTimes[r] = 0;
  }
  for (int r = 0; r < 3; ++r) {
    timeArray_P2[r].clear();
    pathArray_P2[r].clear();
    numTimes_P2[r] = 0;
  }

  for (const ScheduleSource& source : SCHEDULE_SOURCES) {
    if (source.secondLayer && NbDemePerCell != 2) continue;
    if (!source.readWhenAbsent && !settings.parameterExists(source.key)) continue;
    std::vector<int>& times = source.secondLayer ? timeArray_P2[source.row] : timeArray[source.row];
    std::vector<my_string>& paths = source.secondLayer ? pathArray_P2[source.row] : pathArray[source.row];
    int& count = source.secondLayer ? numTimes_P2[source.row] : numTimes[source.row];
    // Any fault in a schedule throws a fatal TException out of this loop, so the function never
    // returns 0.
    readSchedule(settings.getParameterFast(source.slot, source.required), times, paths, count,
                 source.openMessage, source.orderMessage, source.addMessage);
    // The setting of each schedule then names the table in force from the start.
    const my_string first = paths.empty() ? my_string() : paths.front();
    // After this, ReadConversionTables and CheckScheduledTables reach entry 0 through the same
    // setting that first named the schedule file.
    settings.setParameter(source.key, first);
    settings.setParameterFast(source.slot, first);
  }
  return 1;
}

bool World::ReadConversionTables() {
  // This needs ensureTableArrays (through the create_ methods) to have made the tables with at
  // least this many layers.
  const int layersNeeded = (NbDemePerCell == 2) ? 2 : 1;
  if (Veg2K == nullptr || Veg2F == nullptr || tablesLayers < layersNeeded) {
    AOS << "ERROR: {World::ReadConversionTables()} [the conversion tables have not been made]" << std::endl;
    return false;
  }
  // Every reader runs, so that the log names every unreadable table at once.
  bool ok = true;
  // The call sits to the left of "&& ok", so it still runs after an earlier failure; with ok on
  // the left, short-circuiting would skip it.
  ok = inputUtils.readConversionTable_for_K(settings.getParameterFast(STR_Veg2KFile, true), this, settings,
                                            Veg2K[0], 0) == 1 && ok;
  // Without Veg2FFile, Veg2F[0] keeps whatever it held, and computeInitialFNonStochastic decides
  // whether a table is needed at all.
  if (settings.parameterExists("Veg2FFile")) {
    ok = inputUtils.readConversionTable_for_F(settings.getParameterFast(STR_Veg2FFile, false), this, Veg2F[0]) ==
             1 && ok;
  }
  if (NbDemePerCell == 2) {
    ok = inputUtils.readConversionTable_for_K(settings.getParameterFast(STR_Veg2K_P2_File, true), this, settings,
                                              Veg2K[1], 1) == 1 && ok;
    if (settings.parameterExists("Veg2F_P2_File")) {
      ok = inputUtils.readConversionTable_for_F(settings.getParameterFast(STR_Veg2F_P2_File, false), this,
                                                Veg2F[1]) == 1 && ok;
    }
  }
  return ok;
}

// Only entries from index 1 onward are read, because entry 0 is the table ReadConversionTables
// already loaded. This finds unreadable later tables before the run reaches their generation.
int World::CheckScheduledTables() {
  const int schedules = (NbDemePerCell == 2) ? 4 : 2;
  // The scratch arrays take the tables, so the tables in use stay untouched. Every K file is read
  // with layer 0 into the same scratch array.
  std::vector<int> scratchK(NUM_VEGETATION_CLASSES, UNSET_K);
  std::vector<float> scratchF(NUM_VEGETATION_CLASSES, UNSET_F);
  bool ok = true;
  for (int s = 0; s < schedules; ++s) {
    const bool layer0 = LOADED_SCHEDULES[s].layer == 0;
    const int row = LOADED_SCHEDULES[s].isK ? 0 : 1;
    const std::vector<my_string>& paths = layer0 ? pathArray[row] : pathArray_P2[row];
    for (std::size_t k = 1; k < paths.size(); ++k) {
      const int read = LOADED_SCHEDULES[s].isK
                           ? inputUtils.readConversionTable_for_K(paths[k], this, settings, scratchK.data(), 0)
                           : inputUtils.readConversionTable_for_F(paths[k], this, scratchF.data());
      ok = read == 1 && ok;
    }
  }
  // Each failing file makes the result 0, but every file is still tried, and nothing is thrown
  // here.
  return ok ? 1 : 0;
}

int World::loadScheduleEntry(int schedule, int k) {
  const ScheduleSlot& slot = LOADED_SCHEDULES[schedule];
  const int layer = slot.layer;
  const int row = slot.isK ? 0 : 1;
  const int generation = (layer == 0) ? timeArray[row][k] : timeArray_P2[row][k];
  const my_string& path = (layer == 0) ? pathArray[row][k] : pathArray_P2[row][k];

  // The settings are updated before the table check below, so even when loading fails they name
  // the new file.
  settings.setParameter(slot.key, path);
  settings.setParameterFast(slot.fileSlot, path);

  if (Veg2K == nullptr || Veg2F == nullptr || layer >= tablesLayers) {
    AOS << "ERROR: {World::LoadScheduledTables()} [the conversion tables have not been made]" << std::endl;
    return 0;
  }
  if (slot.isK) {
    // Classes the new file does not list keep the values of the table before.
    if (inputUtils.readConversionTable_for_K(path, this, settings, Veg2K[layer], layer) != 1) return 0;
    // Only layer 0 writes this log line; layer 1 recomputes silently.
    if (layer == 0) AOS << "Recomputing K in generation " << generation << std::endl;
    // K is rebuilt from the table for every instantiated cell and only then scaled, so coast and
    // river factors apply once to fresh values and do not compound.
    computeInitialKNonStochastic(layer);
    // toF is false here, so the friction, which was not recomputed, is not scaled again.
    if (applyCoastFactors(layer, false, true) != 1) return 0;
    return applyRiverFactors(layer, false, true);
  }
  if (inputUtils.readConversionTable_for_F(path, this, Veg2F[layer]) != 1) return 0;
  // This reruns the FrictionChoice checks and may remake roughnessGrid, then only F is rescaled,
  // so K is not scaled twice.
  computeInitialFNonStochastic(layer);
  if (applyCoastFactors(layer, true, false) != 1) return 0;
  return applyRiverFactors(layer, true, false);
}

// nextEntry holds, for each schedule in LOADED_SCHEDULES order, the index of its next entry to
// load.
int World::LoadScheduledTables(int t, int nextEntry[4]) {
  const int schedules = (NbDemePerCell == 2) ? 4 : 2;
  for (int s = 0; s < schedules; ++s) {
    const bool layer0 = LOADED_SCHEDULES[s].layer == 0;
    const int row = LOADED_SCHEDULES[s].isK ? 0 : 1;
    const int count = layer0 ? numTimes[row] : numTimes_P2[row];
    const std::vector<int>& times = layer0 ? timeArray[row] : timeArray_P2[row];
    const int k = nextEntry[s];
    // An entry loads only on the call where t equals its generation + 1. For entries at
    // generations 0 and 100 with nextEntry[s] = 1, entry 1 loads at t = 101 and nextEntry[s]
    // becomes 2, after which the schedule is done.
    if (k < 0 || k >= count || k >= static_cast<int>(times.size()) || times[k] != t - 1) continue;
    // A failed load returns at once: nextEntry[s] is not advanced, and the schedules after it are
    // not looked at in this call.
    if (loadScheduleEntry(s, k) != 1) return 0;
    nextEntry[s] = k + 1;
  }
  return 1;
}

// ------------------------------------------------------- table storage

void World::ensureTableArrays() {
  // The number of layers is fixed on first use from NbDemePerCell. Each array is made only while
  // it is absent, so later calls keep what the tables hold.
  if (tablesLayers <= 0) tablesLayers = NbDemePerCell;
  if (Veg2K == nullptr) Veg2K.make(tablesLayers, NUM_VEGETATION_CLASSES, UNSET_K);
  if (Veg2F == nullptr) Veg2F.make(tablesLayers, NUM_VEGETATION_CLASSES, UNSET_F);
  if (Veg2m == nullptr) Veg2m.make(tablesLayers, NUM_VEGETATION_CLASSES, UNSET_M_ROW);
}

void World::create_Veg2K(const int& layer) {
  ensureTableArrays();
  // The arrays are made even when the layer is out of range; such a layer is then ignored without
  // a message.
  if (layer < 0 || layer >= tablesLayers) return;
  // All slots of the layer go back to -1, so classes that the next table file does not list read
  // as unset.
  std::fill_n(Veg2K[layer], NUM_VEGETATION_CLASSES, UNSET_K);
}

void World::create_Veg2F(const int& layer) {
  ensureTableArrays();
  if (layer < 0 || layer >= tablesLayers) return;
  std::fill_n(Veg2F[layer], NUM_VEGETATION_CLASSES, UNSET_F);
}

void World::create_Veg2m(const int& layer) {
  ensureTableArrays();
  if (layer < 0 || layer >= tablesLayers) return;
  std::fill_n(Veg2m[layer], NUM_VEGETATION_CLASSES, UNSET_M_ROW);
}

// Unlike the other tables, this one is remade on every call: one row per class with three columns,
// which computeInitialS reads as flag, value 1 and value 2.
void World::create_Veg2S() { Veg2S.make(NUM_VEGETATION_CLASSES, 3, -1.0f); }

void World::releaseConversionTables() {
  Veg2K.reset();
  Veg2F.reset();
  Veg2m.reset();
  // With the layer count back at 0, the next ensureTableArrays sizes the tables again from
  // NbDemePerCell.
  tablesLayers = 0;
}

void World::deleteVeg2K_Veg2F() {
  releaseConversionTables();
  // The S table is owned too, although no run makes it.
  Veg2S.reset();
}

void World::deleteVeg2K_Veg2F_previous() { releaseConversionTables(); }

// ------------------------------------------------------------- K, F and S

int World::tableClassOf(const cell* c) const {
  // Only the value 1 selects the last-glacial-maximum (LGM) class; any other value of
  // useLGMVegetation uses the present class.
  return settings.useLGMVegetation == 1 ? c->lgmVegetation : c->presentVegetation;
}

int World::computeInitialKNonStochastic(const int& layer) {
  if (Veg2K == nullptr || layer < 0 || layer >= tablesLayers) {
    AOS << "ERROR: {World::computeInitialKNonStochastic(const int& no_deme)} [no K table for layer " << layer
        << "]" << std::endl;
    return 0;
  }
  const int* table = Veg2K[layer];
  int outOfRange = 0;
  // Only instantiated cells are set. currentCell is a shared member and points at the last cell
  // visited when the loop ends.
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    currentCell = instantiatedCells.data[i];
    const int vegetationClass = tableClassOf(currentCell);
    if (inTableRange(vegetationClass)) {
      currentCell->states[layer].K = table[vegetationClass];
    } else {
      currentCell->states[layer].K = UNSET_K;
      ++outOfRange;
    }
  }
  warnOutOfRange("computeInitialKNonStochastic(const int& no_deme)", outOfRange, layer);
  return 1;
}

int World::computeInitialFNonStochastic(const int& layer) {
  const bool hasChoice = settings.parameterExists("FrictionChoice");
  const bool hasRoughness = settings.parameterExists("RoughnessTopoFile");
  const bool hasFTable = settings.parameterExists("Veg2FFile");
  // The choice is fetched even when the setting is absent, but it is only acted on after hasChoice
  // has been checked.
  const int choice = settings.getIntParameterFast(INT_FrictionChoice, false);

  // A bad configuration throws here, before any cell is changed.
  checkFrictionChoice(hasChoice, choice, hasRoughness, hasFTable);

  if (WorldMatrix == nullptr) return 1;

  // Without FrictionChoice, each cell of WorldMatrix gets the constant 0.5 and no table is read.
  if (!hasChoice) {
    for (int i = 0; i < nrows; ++i) {
      for (int j = 0; j < ncols; ++j) {
        currentCell = WorldMatrix[i][j];
        if (currentCell != nullptr) currentCell->states[layer].F = 0.5f;
      }
    }
    return 1;
  }

  const float* table = nullptr;
  // Choice 1 uses only roughness, so it needs no F table.
  if (choice != 1) {
    if (Veg2F == nullptr || layer < 0 || layer >= tablesLayers) {
      AOS << "ERROR: {World::computeInitialFNonStochastic(const int& no_deme)} [no F table for layer " << layer
          << "]" << std::endl;
      return 0;
    }
    table = Veg2F[layer];
    // Layer 1 reads its own F table, which only Veg2F_P2_File fills: without
    // it every class holds -1, which alone stops the layer from dispersing.
    if (layer == 1 && !settings.parameterExists("Veg2F_P2_File")) {
      AOS << "WARNING: FrictionChoice=" << choice
          << " takes the friction of population 2 from Veg2F_P2_File, which is not defined: every cell of "
             "layer 1 gets the friction "
          << (choice == 0 ? "-1 and population 2 will not disperse" : "(-1 + |roughness|) / 2") << std::endl;
    }
  }
  int outOfRange = 0;
  // Out-of-range classes are counted for a single warning and read as -1.
  auto tableFriction = [&](const cell* c) {
    const int vegetationClass = tableClassOf(c);
    if (inTableRange(vegetationClass)) return table[vegetationClass];
    ++outOfRange;
    return UNSET_F;
  };

  if (choice == 0) {
    for (int i = 0; i < nrows; ++i) {
      for (int j = 0; j < ncols; ++j) {
        currentCell = WorldMatrix[i][j];
        if (currentCell != nullptr) currentCell->states[layer].F = tableFriction(currentCell);
      }
    }
    warnOutOfRange("computeInitialFNonStochastic(const int& no_deme)", outOfRange, layer);
    return 1;
  }

  // Roughness-based friction: the absolute roughness is kept per position
  // for the climate step.
  try {
    // The grid is remade on every call with choice 1 or 2; a failed allocation becomes a fatal
    // TException.
    roughnessGrid.make(nrows, ncols);
  } catch (const std::bad_alloc&) {
    throw TException(my_string("World::computeInitialFNonStochastic(const int& no_deme)} [problem with matrix "
                               "allocation]"),
                     EXC_FATAL);
  }

  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell == nullptr) continue;
      const float r = std::fabs(currentCell->roughness);
      roughnessGrid[i][j] = r;
      // With roughness -0.8, choice 1 gives F = 0.8; choice 2 with a table value of 0.4 gives (0.4
      // + 0.8) * 0.5 = 0.6.
      currentCell->states[layer].F = (choice == 1) ? r : (tableFriction(currentCell) + r) * 0.5f;
    }
  }
  warnOutOfRange("computeInitialFNonStochastic(const int& no_deme)", outOfRange, layer);

  // The grid is kept only when LGM vegetation is in use; otherwise it is freed at once.
  if (settings.useLGMVegetation != 1) roughnessGrid.reset();
  return 1;
}

int World::computeInitialS() {
  if (Veg2S == nullptr) {
    AOS << "ERROR: {World::computeInitialS()} [the S table has not been made]" << std::endl;
    return 0;
  }
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    currentCell = instantiatedCells.data[i];
    // Cells whose selectionId is out of range keep their S fields unchanged, and no warning is
    // printed, unlike with K and F.
    if (!inTableRange(currentCell->selectionId)) continue;
    const float* row = Veg2S[currentCell->selectionId];
    // Layers 0 and 1, as far as the cell has them.
    const int layers = currentCell->numLayers < 2 ? currentCell->numLayers : 2;
    for (int l = 0; l < layers; ++l) {
      // Any nonzero value in column 0 turns the flag on.
      currentCell->states[l].S_flag = (row[0] != 0.0f);
      currentCell->states[l].S_value1 = row[1];
      currentCell->states[l].S_value2 = row[2];
    }
  }
  return 1;
}

// --------------------------------------------------- coast and river factors

void World::scaleKandF(const int& layer, bool coast, bool toF, bool toK) {
  const char* frictionKey = coast ? "CoastFrictionChangeFactor" : "RiverFrictionChangeFactor";
  const char* capacityKey = coast ? "CoastCarCapChangeFactor" : "RiverCarCapChangeFactor";
  const int frictionSlot = coast ? DBL_CoastFrictionChangeFactor : DBL_RiverFrictionChangeFactor;
  const int capacitySlot = coast ? DBL_CoastCarCapChangeFactor : DBL_RiverCarCapChangeFactor;

  // A river cell on the coast takes the coast factors only.
  auto picked = [coast](const cell* c) { return coast ? c->isCoast : (c->river != 0 && !c->isCoast); };

  // When the factor key is absent, the values stay as they are. Each call multiplies again, so the
  // values must be rebuilt before a second call.
  if (toF && settings.parameterExists(frictionKey)) {
    const double factor = settings.getdoubleParameterFast(frictionSlot, false);
    for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
      currentCell = instantiatedCells.data[i];
      if (!picked(currentCell)) continue;
      State& s = currentCell->states[layer];
      // The product is taken in double and stored back as float.
      s.F = static_cast<float>(static_cast<double>(s.F) * factor);
    }
  }
  if (toK && settings.parameterExists(capacityKey)) {
    const double factor = settings.getdoubleParameterFast(capacitySlot, false);
    for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
      currentCell = instantiatedCells.data[i];
      if (!picked(currentCell)) continue;
      State& s = currentCell->states[layer];
      // K 1000 with factor 0.75 gives 750, and K 3 with factor 0.5 gives 1 after truncation.
      s.K = truncatedK(static_cast<double>(s.K) * factor);
    }
  }
}

int World::applyCoastFactors(const int& layer, bool toF, bool toK) {
  // Any exception from the scaling becomes a logged error and a return of 0; the message carries
  // the name of SetKandFValuesForCoast.
  try {
    scaleKandF(layer, true, toF, toK);
  } catch (...) {
    AOS << "      ERROR: {World::SetKandFValuesForCoast(const int& no_deme)} [problem with setting K and F for "
           "coast]"
        << std::endl;
    return 0;
  }
  return 1;
}

int World::applyRiverFactors(const int& layer, bool toF, bool toK) {
  // This works like applyCoastFactors, for the river cells that picked selects.
  try {
    scaleKandF(layer, false, toF, toK);
  } catch (...) {
    AOS << "      ERROR: {World::SetKandFValuesForRiver(const int& no_deme)} [problem with setting K and F for "
           "river]"
        << std::endl;
    return 0;
  }
  return 1;
}

// Scales both K and F, unlike the rescaling after a schedule switch, which scales only the
// quantity that was reloaded.
int World::SetKandFValuesForCoast(const int& layer) { return applyCoastFactors(layer, true, true); }

int World::SetKandFValuesForRiver(const int& layer) { return applyRiverFactors(layer, true, true); }

// Only emerged cells change. K 200 with factor 1.5 gives 300, and a product beyond the int range
// saturates.
int World::ChangeGlobalK(float factor, const int& layer) {
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    currentCell = instantiatedCells.data[i];
    if (!currentCell->emerged) continue;
    State& s = currentCell->states[layer];
    s.K = truncatedK(static_cast<float>(s.K) * factor);
  }
  return 1;
}

// The current densities of a layer as the density list numbered with the
// generation; 0 when the list cannot be written or the run has no such
// layer.
int World::WriteGridDataSets(const int& generation) { return WriteGridDataSets(0, generation); }

int World::WriteGridDataSets(int layer, const int& generation) {
  // The layer is checked against NbDemePerCell, not against tablesLayers.
  if (layer < 0 || layer >= NbDemePerCell) {
    AOS << "ERROR: {World::WriteGridDataSets()} [there is no layer " << layer << " in a run of " << NbDemePerCell
        << " layer(s)]" << std::endl;
    return 0;
  }
  // The result of writePopDensity is returned as it is.
  return outputUtils.writePopDensity(WorldMatrix.get(), settings, generation, layer);
}
