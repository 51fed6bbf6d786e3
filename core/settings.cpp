/*
 * Reads a settings file of "key = value" lines into a dictionary, remembering the file and the
 * line that gave each key, and answers lookups by key, marking each key it finds as used.
 * readParameters fills the dictionary, applies the program's overrides, resets the used marks and
 * the scan cursor, and sets NbDemePerCell, previousNbDemePerCell and UsingKovelLattice.
 * TExtendedSettings then walks the dictionary with the same cursor, copying each known key into
 * the slot of three typed tables that the key tables below name. After that, reads and writes go
 * by slot index, with a bounds check. A number that does not parse strictly throws a fatal
 * TException that names the key, the value and its place in the file.
 */
#include "settings.h"

#include <fstream>
#include <string>

#include "TException.h"
#include "globalDefs.h"
#include "input_lines.h"

// Entry i is the key whose value fills int slot i, so this order must match IntParameterIndex
// entry for entry.
const char* const INT_PARAMETER_KEYS[NUM_INT_PARAMETERS] = {
    "EndTime",
    "GenerationTime",
    "PropFile",
    "NumLinkedLoci",
    "NumIndeLoci",
    "GenotypicData",
    "ImmigDistrFile",
    "AncestralSize",
    "MaxNumGenerations",
    "TauValue",
    "ChosenDemographicModel",
    "RealBPTime",
    "NumGeneticSimulations",
    "DoublePopulationMode",
    "AllowKovelEfficientLattice",
    "GenerateOutputMigrationBMP",
    "AllowShortIntForNumberOfIndividuals",
    "Heterogeneity",
    "heterogeneityGenerations",
    "DynamicVegetationChangeTime",
    "CoastAdaptationDuration",
    "NexusFile",
    "GenealogiesFile",
    "TemporalCoalescenceFile",
    "FrictionChoice",
    "DispersalConstraint",
    "nbofRnd",
    "LDD_max_treshold",
    "LDDMaxNumTry",
    "MigrDecrease",
};

// Entry i fills double slot i, in the order of DoubleParameterIndex.
const char* const DOUBLE_PARAMETER_KEYS[NUM_DOUBLE_PARAMETERS] = {
    "GrowthRate",
    "GrowthRate_P2",
    "AlleeScaling",
    "AlleeSeverity",
    "MigrationRate",
    "DelayedMigration",
    "MigrationRate_P2",
    "DensityDependentMigration",
    "LDDProportionCoast",
    "LDDProportion",
    "MigrRate_P1_to_P2",
    "MigrRate_P2_to_P1",
    "AllowSourcePopulationOverflow",
    "GammaShapeParamCoast",
    "GammaScaleParamCoast",
    "GammaScaleParamAllCells",
    "CoastFrictionChangeFactor",
    "CoastCarCapChangeFactor",
    "RiverFrictionChangeFactor",
    "RiverCarCapChangeFactor",
    "IsWaveFrontThreshold",
};

// Entry i fills file-name slot i, in the order of FileParameterIndex.
const char* const FILE_PARAMETER_KEYS[NUM_FILE_PARAMETERS] = {
    "SampleFile",
    "GeneticFile",
    "PopDensityFile",
    "AltitudeTopoFile",
    "RoughnessTopoFile",
    "mMapFile",
    "PresVegetationFile",
    "LGMVegetationFile",
    "SelectionFile",
    "HydroFile",
    "ArrivalCellFile",
    "Veg2KFile",
    "Veg2SFile",
    "Veg2FFile",
    "Veg2mFile",
    "Veg2K_P2_File",
    "Veg2m_P2_File",
    "Veg2F_P2_File",
    "VostokFile",
    "SeaLevelFile",
    "Veg2alphaFile",
};

namespace {

// Index of the key in a slot table, or -1.
int slotOfKey(const my_string& key, const char* const* keys, int count) {
  // Linear scan with exact, case-sensitive comparison; if a key appeared twice, its first slot
  // would win.
  for (int i = 0; i < count; ++i) {
    if (key == keys[i]) return i;
  }
  return -1;
}

// A file saved with carriage-return-and-newline line ends would otherwise
// leave a carriage return at the end of every value, and a path that ends in
// one names no file.
void stripTrailingCarriageReturn(my_string& line) {
  const int n = line.size();
  if (n == 0 || line[n - 1] != '\r') return;
  // A line holding only a carriage return becomes empty, and readParameters then skips it.
  if (n == 1) {
    line = "";
  } else {
    line.remove(n - 1, 1);
  }
}

}  // namespace

// ---------------------------------------------------------------- TSettings

TSettings::TSettings()
    : scanPosition(parameters.begin()),
      scanEnd(parameters.end()),
      numPopulationSources(0),
      useLGMVegetation(0),
      useDynamicTables(0) {}

// The two cursors are left out of the member list here and rebound afterwards.
TSettings::TSettings(const TSettings& other)
    : parameters(other.parameters),
      usedParameters(other.usedParameters),
      parametersFile(other.parametersFile),
      parameterLines(other.parameterLines),
      settingsFileName(other.settingsFileName),
      gridHeader(other.gridHeader),
      numPopulationSources(other.numPopulationSources),
      useLGMVegetation(other.useLGMVegetation),
      useDynamicTables(other.useDynamicTables) {
  rebindScan(other);
}

TSettings& TSettings::operator=(const TSettings& other) {
  // Without this guard, rebindScan would reset the cursor before reading the source's own
  // position.
  if (this == &other) return *this;
  parameters = other.parameters;
  usedParameters = other.usedParameters;
  parametersFile = other.parametersFile;
  parameterLines = other.parameterLines;
  settingsFileName = other.settingsFileName;
  gridHeader = other.gridHeader;
  numPopulationSources = other.numPopulationSources;
  useLGMVegetation = other.useLGMVegetation;
  useDynamicTables = other.useDynamicTables;
  rebindScan(other);
  return *this;
}

TSettings::~TSettings() = default;

// Iterators copied from another object would point into its dictionary;
// the copy keeps its cursor on the same key of its own dictionary instead.
void TSettings::rebindScan(const TSettings& other) {
  // Start at this object's end; a source cursor at its end stays at the end here too.
  scanEnd = parameters.end();
  scanPosition = scanEnd;
  if (other.scanPosition != other.scanEnd &&
      other.scanPosition != other.parameters.end()) {
    // The key is always present, because the dictionary was copied just before this.
    scanPosition = parameters.find(other.scanPosition->first);
  }
}

void TSettings::throwMissing(const char* key) {
  throw TException(my_string("The parameter '") + key +
                       "' is not defined in the inputfile!",
                   EXC_FATAL);
}

// operator[] inserts a missing key with no line and no used mark, so whereGiven gives no line for
// it and getListOfUnusedParameters lists it.
void TSettings::setParameter(const my_string& key, const my_string& value) {
  parameters[key] = value;
}

my_string TSettings::whereGiven(const my_string& key) const {
  my_string where = my_string(" (file '") + parametersFile + "'";
  const auto line = parameterLines.find(key);
  if (line != parameterLines.end()) {
    my_string number;
    number = line->second;
    where += my_string(", line ") + number;
  }
  return where + ")";
}

void TSettings::throwBadValue(const my_string& key, const my_string& value, const char* what) const {
  throw TException(
      my_string("The setting '") + key + "' has the value '" + value + "', which " + what + whereGiven(key), EXC_FATAL);
}

namespace {

// Returns the parsed value only when parseInt32 reports no problem; otherwise throwBadValue throws
// and names the key, the value and where it came from.
int strictInt(const TSettings& settings, const my_string& key, const my_string& value) {
  int parsed = 0;
  const NumberProblem problem = parseInt32(value.c_str(), parsed);
  if (problem != NumberProblem::none) settings.throwBadValue(key, value, describeNumberProblem(problem, true));
  return parsed;
}

double strictDouble(const TSettings& settings, const my_string& key, const my_string& value) {
  double parsed = 0.0;
  const NumberProblem problem = parseFiniteDouble(value.c_str(), parsed);
  if (problem != NumberProblem::none) settings.throwBadValue(key, value, describeNumberProblem(problem, false));
  return parsed;
}

}  // namespace

void TSettings::readParameters(const my_string& fileName, int numOverrides,
                               const my_string* overrides,
                               const int& updatePrevious) {
  std::ifstream in;
  // openInputFile returns an empty text on success and otherwise a description of why the file
  // cannot be opened.
  const std::string problem = openInputFile(in, fileName.c_str());
  if (!problem.empty()) {
    throw TException(my_string("Inputfile '") + fileName + "' could not be opened! (it " + problem.c_str() + ")",
                     EXC_FATAL);
  }
  // Stored before parsing so that whereGiven can name the file in any later message.
  parametersFile = fileName;

  my_string line;
  InputLines lines(in);
  while (lines.next(line)) {
    stripTrailingCarriageReturn(line);
    // Text from '#' onward is a comment; a line with nothing before its '#' is skipped.
    const my_string content = line.extract_before('#');
    if (content.empty()) continue;
    my_string key = content.extract_before('=');
    my_string value = content.extract_after('=');
    key.trim_blanks();
    value.trim_blanks();
    // A line whose key or value is blank after trimming is dropped. A repeated key keeps its last
    // value and its last line.
    if (!key.empty() && !value.empty()) {
      setParameter(key, value);
      parameterLines[key] = lines.lineNumber();
    }
  }
  // A setting cut at a NUL byte or at the length limit would be read as a
  // value the file does not give.
  if (lines.failed()) {
    throw TException(my_string("The settings file '") + fileName + "' cannot be read: " + lines.fault().c_str(),
                     EXC_FATAL);
  }

  // Overrides come from the program itself, not from a file: stored as
  // given, neither trimmed nor tested for emptiness.
  if (overrides != nullptr) {
    // Applied after the whole file, so an override replaces any value the file gave for the same
    // key.
    for (int i = 0; i < numOverrides; ++i) {
      setParameter(overrides[i].extract_before('='),
                   overrides[i].extract_after('='));
    }
  }

  // The cursor is reset only once every insert is done, so it covers the whole final dictionary.
  scanPosition = parameters.begin();
  scanEnd = parameters.end();
  // Every key starts unused here, including overrides and any key kept from an earlier read.
  for (const auto& entry : parameters) usedParameters[entry.first] = false;

  // parameterExists also marks LGMVegetationFile as used.
  useLGMVegetation = parameterExists("LGMVegetationFile") ? 1 : 0;
  useDynamicTables = 1;

  // With updatePrevious set, a previous value that is already set takes the old NbDemePerCell
  // before it changes. Example: a first read in mode 1 gives NbDemePerCell 2 and previous 2; a
  // second read in mode 0 gives previous 2 and NbDemePerCell 1.
  if (updatePrevious != 0 && previousNbDemePerCell > 0) {
    previousNbDemePerCell = NbDemePerCell;
  }
  // Required, so a missing key throws. Any value other than 1 gives one deme per cell.
  NbDemePerCell = getIntParameter("DoublePopulationMode", true) == 1 ? 2 : 1;
  // On a first read, when previous is still 0, it takes the value just computed.
  if (updatePrevious != 0 && previousNbDemePerCell == 0) {
    previousNbDemePerCell = NbDemePerCell;
  }

  // The && stops the strict read when the key is absent. Any integer other than 1 leaves the
  // lattice off.
  UsingKovelLattice = parameterExists("AllowKovelEfficientLattice") &&
                      getIntParameter("AllowKovelEfficientLattice", true) == 1;
  in.close();
}

// The used mark is set only on a hit. A miss parks the cursor at scanEnd.
bool TSettings::findKey(const my_string& key) {
  scanPosition = parameters.find(key);
  if (scanPosition == parameters.end()) {
    scanPosition = scanEnd;
    return false;
  }
  usedParameters[key] = true;
  return true;
}

bool TSettings::parameterExists(const my_string& key) { return findKey(key); }

// An optional key that is missing returns 0, which a caller cannot tell from a stored 0.
int TSettings::getIntParameter(const my_string& key, bool required) {
  if (findKey(key)) return strictInt(*this, key, scanPosition->second);
  if (required) throwMissing(key.c_str());
  return 0;
}

my_string TSettings::getParameter(const my_string& key, bool required) {
  if (findKey(key)) return scanPosition->second;
  if (required) throwMissing(key.c_str());
  return my_string();
}

double TSettings::getdoubleParameter(const my_string& key, bool required) {
  if (findKey(key)) return strictDouble(*this, key, scanPosition->second);
  if (required) throwMissing(key.c_str());
  return 0.0;
}

// Collects the stored values, not the keys, in key order.
my_string TSettings::getListOfUnusedParameters() const {
  my_string list;
  bool first = true;
  for (const auto& entry : parameters) {
    // Looked up by key: keys stored after the file was read have no entry.
    const auto used = usedParameters.find(entry.first);
    if (used != usedParameters.end() && used->second) continue;
    if (!first) list += ", ";
    list += entry.second;
    first = false;
  }
  return list;
}

// -------------------------------------------------------- TExtendedSettings

TExtendedSettings::TExtendedSettings() { resetTypedParameters(); }

TExtendedSettings::~TExtendedSettings() = default;

void TExtendedSettings::resetTypedParameters() {
  for (int& slot : intParameters) slot = UNSET_INT_PARAMETER;
  for (double& slot : doubleParameters) slot = UNSET_DOUBLE_PARAMETER;
  for (my_string& slot : fileParameters) slot = "";
}

// The cursor is the loop variable, so it ends at scanEnd. Translation marks no key as used, and
// keys missing from the table are ignored.
void TExtendedSettings::translateIntParameters() {
  for (scanPosition = parameters.begin(); scanPosition != scanEnd;
       ++scanPosition) {
    const int slot =
        slotOfKey(scanPosition->first, INT_PARAMETER_KEYS, NUM_INT_PARAMETERS);
    // The heterogeneityGenerations slot has a name for its messages but no
    // key of the file fills it: it stays unset.
    if (slot >= 0 && slot != INT_heterogeneityGenerations) {
      // Any matching key with a bad value throws here, even if nothing reads that slot later.
      intParameters[slot] = strictInt(*this, scanPosition->first, scanPosition->second);
    }
  }
}

void TExtendedSettings::translateDoubleParameters() {
  for (scanPosition = parameters.begin(); scanPosition != scanEnd;
       ++scanPosition) {
    const int slot = slotOfKey(scanPosition->first, DOUBLE_PARAMETER_KEYS,
                               NUM_DOUBLE_PARAMETERS);
    if (slot >= 0) doubleParameters[slot] = strictDouble(*this, scanPosition->first, scanPosition->second);
  }
}

void TExtendedSettings::translateStringParameters() {
  for (scanPosition = parameters.begin(); scanPosition != scanEnd;
       ++scanPosition) {
    const int slot = slotOfKey(scanPosition->first, FILE_PARAMETER_KEYS,
                               NUM_FILE_PARAMETERS);
    // The text is copied as given. An empty value, which only setParameter or an override can
    // store, reads as unset.
    if (slot >= 0) fileParameters[slot] = scanPosition->second;
  }
}

// Example: index 30 in the int table gives "The index 30 is outside the int settings table (0 to
// 29)!".
void TExtendedSettings::throwBadIndex(const char* table, int index, int size) {
  const std::string text = "The index " + std::to_string(index) + " is outside the " +
                           table + " settings table (0 to " +
                           std::to_string(size - 1) + ")!";
  my_string message;
  message = text.c_str();
  throw TException(message, EXC_FATAL);
}

my_string TExtendedSettings::getParameterFast(int index, bool required) const {
  checkIndex("file-name", index, NUM_FILE_PARAMETERS);
  // The empty string is this table's unset mark.
  if (!fileParameters[index].empty()) return fileParameters[index];
  if (required) throwMissing(FILE_PARAMETER_KEYS[index]);
  return my_string(UNSET_FILE_PARAMETER_READ);
}

void TExtendedSettings::setIntParameterFast(int index, int value) {
  checkIndex("int", index, NUM_INT_PARAMETERS);
  intParameters[index] = value;
}

void TExtendedSettings::setdoubleParameterFast(int index, double value) {
  checkIndex("double", index, NUM_DOUBLE_PARAMETERS);
  doubleParameters[index] = value;
}

void TExtendedSettings::setParameterFast(int index, const my_string& value) {
  checkIndex("file-name", index, NUM_FILE_PARAMETERS);
  fileParameters[index] = value;
}

// The unset marks fall inside these corrections: an unset DelayedMigration (-9999.0) becomes 0.0,
// MigrDecrease becomes 1 and DispersalConstraint becomes 1. After this, a required read of these
// slots no longer throws.
void TExtendedSettings::checkParametersValues() {
  if (doubleParameters[DBL_DelayedMigration] < 0.0) {
    doubleParameters[DBL_DelayedMigration] = 0.0;
  }
  if (intParameters[INT_MigrDecrease] <= 0) intParameters[INT_MigrDecrease] = 1;
  const int constraint = intParameters[INT_DispersalConstraint];
  if (constraint < 0 || constraint > 2) {
    intParameters[INT_DispersalConstraint] = 1;
  }
}
