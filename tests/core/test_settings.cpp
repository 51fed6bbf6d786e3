/*
 * Tests the settings reader TExtendedSettings by writing settings text into per-test scratch files
 * and loading it, mostly through testsupport::readSettingsFile. A reading fills the key/value
 * dictionary `parameters` and sets the process-wide NbDemePerCell, UsingKovelLattice and
 * previousNbDemePerCell. The translators then copy values into three typed tables, for ints,
 * doubles and file names, which the Fast getters and setters address by index. Lookups by key read
 * the dictionary, move the scanPosition cursor and mark keys in usedParameters. Error text is
 * compared word for word through thrownMessage, and the fixture resets the shared globals around
 * each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TException.h"
#include "globalDefs.h"
#include "my_cstring.h"
#include "settings.h"
#include "support/run_binary.h"
#include "support/world_setup.h"

namespace {

// Builds the std::string from size() characters, not up to the first null, so comparisons see the
// whole stored value.
std::string text(const my_string& s) { return std::string(s.c_str(), static_cast<size_t>(s.size())); }

// Each test writes its settings files into a scratch folder of its own and puts
// the process-wide layer globals back to their start values.
class SettingsFile : public ::testing::Test {
 protected:
  // The three globals are process-wide and changed by readParameters, so a test that left
  // NbDemePerCell at 2 would otherwise shift the expected layer counts in every later test.
  void SetUp() override {
    NbDemePerCell = 1;
    previousNbDemePerCell = 0;
    UsingKovelLattice = false;
  }
  // Resets the globals once more, so tests outside this fixture do not see a value left by a
  // reading here.
  void TearDown() override {
    NbDemePerCell = 1;
    previousNbDemePerCell = 0;
    UsingKovelLattice = false;
  }

  // The pre-increment names files settings_1.txt, settings_2.txt and so on, so no later write in a
  // test replaces an earlier file; the full path is returned because error messages quote it.
  std::string write(const std::string& content) {
    return scratch.write("settings_" + std::to_string(++written) + ".txt", content).string();
  }

  // Reads content as a settings file into s and runs the three translators.
  void load(TExtendedSettings& s, const std::string& content) { testsupport::readSettingsFile(s, write(content)); }

  // The folder is labelled "settings"; every file from write lands in it.
  testsupport::ScratchDir scratch{"settings"};
  // Counts the files written so far and feeds their names.
  int written = 0;
};

// Returns the message of a thrown TException, or "<no exception>" when f returns, so one string
// comparison covers both outcomes; any other exception type passes through and fails the test.
// kind is written only when something is thrown, which is why callers start it at EXC_ERROR.
std::string thrownMessage(const std::function<void()>& f, EXCEPTION* kind = nullptr) {
  try {
    f();
  } catch (const TException& e) {
    if (kind != nullptr) *kind = e.getKind();
    return text(e.getMessage());
  }
  return "<no exception>";
}

// Exact text the test expects when a required setting has no value, reused for file keys, typed
// slots and key lookups alike.
std::string missing(const std::string& key) {
  return "The parameter '" + key + "' is not defined in the inputfile!";
}

// ---------------------------------------------------------------------------
// The three tables, written out independently of the code's own key arrays:
// a slot that the code numbers differently from this list is caught below.

struct Slot {
  // Position the key must hold in its table; constant is the header's enum name for the same slot
  // and must equal index, and key is the exact spelling used in a settings file.
  int index;
  int constant;
  const char* key;
};

// The value written for each int key is 1000 plus its index, so slot 13 (DoublePopulationMode)
// gets 1013 and slot 14 (AllowKovelEfficientLattice) gets 1014.
const Slot kIntSlots[] = {
    {0, INT_EndTime, "EndTime"},
    {1, INT_GenerationTime, "GenerationTime"},
    {2, INT_PropFile, "PropFile"},
    {3, INT_NumLinkedLoci, "NumLinkedLoci"},
    {4, INT_NumIndeLoci, "NumIndeLoci"},
    {5, INT_GenotypicData, "GenotypicData"},
    {6, INT_ImmigDistrFile, "ImmigDistrFile"},
    {7, INT_AncestralSize, "AncestralSize"},
    {8, INT_MaxNumGenerations, "MaxNumGenerations"},
    {9, INT_TauValue, "TauValue"},
    {10, INT_ChosenDemographicModel, "ChosenDemographicModel"},
    {11, INT_RealBPTime, "RealBPTime"},
    {12, INT_NumGeneticSimulations, "NumGeneticSimulations"},
    {13, INT_DoublePopulationMode, "DoublePopulationMode"},
    {14, INT_AllowKovelEfficientLattice, "AllowKovelEfficientLattice"},
    {15, INT_GenerateOutputMigrationBMP, "GenerateOutputMigrationBMP"},
    {16, INT_AllowShortIntForNumberOfIndividuals, "AllowShortIntForNumberOfIndividuals"},
    {17, INT_Heterogeneity, "Heterogeneity"},
    {18, INT_heterogeneityGenerations, "heterogeneityGenerations"},
    {19, INT_DynamicVegetationChangeTime, "DynamicVegetationChangeTime"},
    {20, INT_CoastAdaptationDuration, "CoastAdaptationDuration"},
    {21, INT_NexusFile, "NexusFile"},
    {22, INT_GenealogiesFile, "GenealogiesFile"},
    {23, INT_TemporalCoalescenceFile, "TemporalCoalescenceFile"},
    {24, INT_FrictionChoice, "FrictionChoice"},
    {25, INT_DispersalConstraint, "DispersalConstraint"},
    {26, INT_nbofRnd, "nbofRnd"},
    {27, INT_LDD_max_treshold, "LDD_max_treshold"},
    {28, INT_LDDMaxNumTry, "LDDMaxNumTry"},
    {29, INT_MigrDecrease, "MigrDecrease"},
};

// Thirty int slots, then 21 doubles here and 21 file names below, matching the counts asserted in
// the first test.
const Slot kDoubleSlots[] = {
    {0, DBL_GrowthRate, "GrowthRate"},
    {1, DBL_GrowthRate_P2, "GrowthRate_P2"},
    {2, DBL_AlleeScaling, "AlleeScaling"},
    {3, DBL_AlleeSeverity, "AlleeSeverity"},
    {4, DBL_MigrationRate, "MigrationRate"},
    {5, DBL_DelayedMigration, "DelayedMigration"},
    {6, DBL_MigrationRate_P2, "MigrationRate_P2"},
    {7, DBL_DensityDependentMigration, "DensityDependentMigration"},
    {8, DBL_LDDProportionCoast, "LDDProportionCoast"},
    {9, DBL_LDDProportion, "LDDProportion"},
    {10, DBL_MigrRate_P1_to_P2, "MigrRate_P1_to_P2"},
    {11, DBL_MigrRate_P2_to_P1, "MigrRate_P2_to_P1"},
    {12, DBL_AllowSourcePopulationOverflow, "AllowSourcePopulationOverflow"},
    {13, DBL_GammaShapeParamCoast, "GammaShapeParamCoast"},
    {14, DBL_GammaScaleParamCoast, "GammaScaleParamCoast"},
    {15, DBL_GammaScaleParamAllCells, "GammaScaleParamAllCells"},
    {16, DBL_CoastFrictionChangeFactor, "CoastFrictionChangeFactor"},
    {17, DBL_CoastCarCapChangeFactor, "CoastCarCapChangeFactor"},
    {18, DBL_RiverFrictionChangeFactor, "RiverFrictionChangeFactor"},
    {19, DBL_RiverCarCapChangeFactor, "RiverCarCapChangeFactor"},
    {20, DBL_IsWaveFrontThreshold, "IsWaveFrontThreshold"},
};

// File-name slots are strings, so their values come from fileValueOf rather than a number.
const Slot kFileSlots[] = {
    {0, STR_SampleFile, "SampleFile"},
    {1, STR_GeneticFile, "GeneticFile"},
    {2, STR_PopDensityFile, "PopDensityFile"},
    {3, STR_AltitudeTopoFile, "AltitudeTopoFile"},
    {4, STR_RoughnessTopoFile, "RoughnessTopoFile"},
    {5, STR_mMapFile, "mMapFile"},
    {6, STR_PresVegetationFile, "PresVegetationFile"},
    {7, STR_LGMVegetationFile, "LGMVegetationFile"},
    {8, STR_SelectionFile, "SelectionFile"},
    {9, STR_HydroFile, "HydroFile"},
    {10, STR_ArrivalCellFile, "ArrivalCellFile"},
    {11, STR_Veg2KFile, "Veg2KFile"},
    {12, STR_Veg2SFile, "Veg2SFile"},
    {13, STR_Veg2FFile, "Veg2FFile"},
    {14, STR_Veg2mFile, "Veg2mFile"},
    {15, STR_Veg2K_P2_File, "Veg2K_P2_File"},
    {16, STR_Veg2m_P2_File, "Veg2m_P2_File"},
    {17, STR_Veg2F_P2_File, "Veg2F_P2_File"},
    {18, STR_VostokFile, "VostokFile"},
    {19, STR_SeaLevelFile, "SeaLevelFile"},
    {20, STR_Veg2alphaFile, "Veg2alphaFile"},
};

// A quarter fraction is exact in binary, and std::to_string prints index 3 as "3.250000", so the
// value parsed back equals 3.25 exactly.
double doubleValueOf(int index) { return index + 0.25; }
// The space inside, as in "dir 7/map.asc", checks that inner blanks of a value are kept while only
// its ends are trimmed.
std::string fileValueOf(int index) { return "dir " + std::to_string(index) + "/map.asc"; }

// The static_asserts stop compilation if a table here and the header disagree in length; the
// ASSERT_EQ lines then pin the counts, so adding a key means extending this test too.
TEST_F(SettingsFile, EveryKeyOfTheThreeTablesLandsInItsSlot) {
  static_assert(sizeof(kIntSlots) / sizeof(Slot) == NUM_INT_PARAMETERS);
  static_assert(sizeof(kDoubleSlots) / sizeof(Slot) == NUM_DOUBLE_PARAMETERS);
  static_assert(sizeof(kFileSlots) / sizeof(Slot) == NUM_FILE_PARAMETERS);
  ASSERT_EQ(NUM_INT_PARAMETERS, 30);
  ASSERT_EQ(NUM_DOUBLE_PARAMETERS, 21);
  ASSERT_EQ(NUM_FILE_PARAMETERS, 21);

  // Every value is unique to its index, so a swapped or shifted slot shows.
  std::string content;
  // One file of 72 lines, one per slot, all read in a single load.
  for (const Slot& s : kIntSlots) content += std::string(s.key) + " = " + std::to_string(1000 + s.index) + "\n";
  for (const Slot& s : kDoubleSlots) content += std::string(s.key) + " = " + std::to_string(doubleValueOf(s.index)) + "\n";
  for (const Slot& s : kFileSlots) content += std::string(s.key) + " = " + fileValueOf(s.index) + "\n";
  TExtendedSettings settings;
  load(settings, content);

  for (const Slot& s : kIntSlots) {
    SCOPED_TRACE(s.key);
    // Also checks that the enum value equals the table position, so a renumbered constant is
    // caught even when the file read succeeds.
    EXPECT_EQ(s.constant, s.index);
    EXPECT_STREQ(INT_PARAMETER_KEYS[s.index], s.key);
    if (s.index == 18) {
      // No key fills this slot, so it is unset whatever the file holds.
      EXPECT_EQ(thrownMessage([&] { settings.getIntParameterFast(s.index, true); }), missing(s.key));
      // A non-required read of an unset int slot gives 0 instead of throwing.
      EXPECT_EQ(settings.getIntParameterFast(s.index, false), 0);
    } else {
      EXPECT_EQ(settings.getIntParameterFast(s.index, true), 1000 + s.index);
    }
  }
  for (const Slot& s : kDoubleSlots) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(s.constant, s.index);
    EXPECT_STREQ(DOUBLE_PARAMETER_KEYS[s.index], s.key);
    // The text "N.250000" is parsed back and must equal N + 0.25.
    EXPECT_DOUBLE_EQ(settings.getdoubleParameterFast(s.index, true), doubleValueOf(s.index));
  }
  for (const Slot& s : kFileSlots) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(s.constant, s.index);
    EXPECT_STREQ(FILE_PARAMETER_KEYS[s.index], s.key);
    // Both ends of the value are trimmed but the inner space survives.
    EXPECT_EQ(text(settings.getParameterFast(s.index, true)), fileValueOf(s.index));
  }
  // 1013 and 1014 are neither 1: one layer, no lattice.
  EXPECT_EQ(NbDemePerCell, 1);
  EXPECT_FALSE(UsingKovelLattice);
  // LGMVegetationFile (slot 7) is present in the file, and its presence sets useLGMVegetation, as
  // a later test shows.
  EXPECT_EQ(settings.useLGMVegetation, 1);
}

// Without any reading, every slot is unset: required reads throw with that slot's key, and
// non-required reads give 0, 0.0 or the text "false_return" for file names.
TEST_F(SettingsFile, EveryUnsetRequiredSlotNamesItsKey) {
  TExtendedSettings settings;
  for (const Slot& s : kIntSlots) {
    EXPECT_EQ(thrownMessage([&] { settings.getIntParameterFast(s.index, true); }), missing(s.key));
    EXPECT_EQ(settings.getIntParameterFast(s.index, false), 0);
  }
  for (const Slot& s : kDoubleSlots) {
    EXPECT_EQ(thrownMessage([&] { settings.getdoubleParameterFast(s.index, true); }), missing(s.key));
    EXPECT_EQ(settings.getdoubleParameterFast(s.index, false), 0.0);
  }
  for (const Slot& s : kFileSlots) {
    EXPECT_EQ(thrownMessage([&] { settings.getParameterFast(s.index, true); }), missing(s.key));
    EXPECT_EQ(text(settings.getParameterFast(s.index, false)), "false_return");
  }
  EXCEPTION kind = EXC_ERROR;
  thrownMessage([&] { settings.getIntParameterFast(INT_EndTime, true); }, &kind);
  // Checked once for the int getter: a missing required setting is fatal, not an ordinary error.
  EXPECT_EQ(kind, EXC_FATAL);
}

// ---------------------------------------------------------------------------
// Line format

struct LineCase {
  // Raw text written as the file's second line, after the DoublePopulationMode line.
  const char* line;
  const char* key;    // key looked up
  // Whether parameterExists finds key after the reading.
  bool stored;
  const char* value;  // expected value when stored
  size_t entries;     // dictionary size, DoublePopulationMode included
};

// The cases show the line rules: '#' starts a comment anywhere, even inside a value; ends are
// trimmed of spaces and tabs; only the first '=' splits; a line with no '=' stores itself as key
// and value ("Alone"); and an empty key or value drops the line, leaving one entry.
TEST_F(SettingsFile, LineFormatTable) {
  const LineCase cases[] = {
      {"EndTime   =   200", "EndTime", true, "200", 2},
      {"EndTime = 200   # generations", "EndTime", true, "200", 2},
      {"EndTime=200#x=3", "EndTime", true, "200", 2},
      {"# EndTime = 200", "EndTime", false, "", 1},
      {"   \t# EndTime = 200", "EndTime", false, "", 1},
      {"EndTime =", "EndTime", false, "", 1},
      {"EndTime =   # nothing", "EndTime", false, "", 1},
      {"= 200", "", false, "", 1},
      {"Alone", "Alone", true, "Alone", 2},
      {"\tPath\t=\t my maps/veg file.asc \t", "Path", true, "my maps/veg file.asc", 2},
      {"a = b = c", "a", true, "b = c", 2},
      {"endtime = 200", "EndTime", false, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TExtendedSettings settings;
    // DoublePopulationMode is written first because a reading without it throws, which is why
    // every entries count includes it.
    load(settings, std::string("DoublePopulationMode = 0\n") + c.line + "\n");
    EXPECT_EQ(settings.parameterExists(c.key), c.stored);
    if (c.stored) {
      EXPECT_EQ(text(settings.getParameter(c.key, true)), c.value);
    }
    // "endtime" is stored as a key of its own, giving 2 entries, yet the lookup of "EndTime" finds
    // nothing.
    EXPECT_EQ(settings.parameters.size(), c.entries);
  }
}

// Every number is read whole: what is not exactly an int of 32 bits, or a
// finite decimal number, is refused with the key, the value and its line.
TEST_F(SettingsFile, NumbersAreReadStrictlyAndRefusedWithKeyValueAndLine) {
  // An int needs optional sign and decimal digits only, so 0x10, 300.7 and 1e3 fail, and it must
  // fit 32 bits, so 4294967396 fails while -2147483648 passes. A double must use the whole text
  // and be finite, so nan, -Infinity and the overflowing 1e400 fail.
  struct Case {
    const char* line;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"EndTime=300abc", "The setting 'EndTime' has the value '300abc', which is not an integer"},
      {"EndTime=300.7",
       "The setting 'EndTime' has the value '300.7', which is not an integer (no fraction or exponent)"},
      {"EndTime=1e3", "The setting 'EndTime' has the value '1e3', which is not an integer (no fraction or exponent)"},
      {"EndTime=4294967396",
       "The setting 'EndTime' has the value '4294967396', which is beyond the 32-bit integer range"},
      {"EndTime", "The setting 'EndTime' has the value 'EndTime', which is not an integer"},
      {"EndTime=0x10", "The setting 'EndTime' has the value '0x10', which is not an integer"},
      {"GrowthRate=abc", "The setting 'GrowthRate' has the value 'abc', which is not a number"},
      {"GrowthRate=0.5abc", "The setting 'GrowthRate' has the value '0.5abc', which is not a number"},
      {"GrowthRate=nan", "The setting 'GrowthRate' has the value 'nan', which is not a finite number"},
      {"MigrationRate=-Infinity",
       "The setting 'MigrationRate' has the value '-Infinity', which is not a finite number"},
      {"MigrationRate=1e400", "The setting 'MigrationRate' has the value '1e400', which is too large"},
      {"EndTime=+300", nullptr},
      {"EndTime=-2147483648", nullptr},
      {"GrowthRate=.5", nullptr},
      {"GrowthRate=5.", nullptr},
      {"GrowthRate=1E-3", nullptr},
  };
  // The bare "EndTime" line stores the key as its own value, so it fails as a non-integer value
  // rather than as a missing key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TExtendedSettings settings;
    const std::string path = write(std::string("DoublePopulationMode=0\n") + c.line + "\n");
    const std::string message = thrownMessage([&] { testsupport::readSettingsFile(settings, path); });
    if (c.refusal == nullptr) {
      EXPECT_EQ(message, "<no exception>");
    } else {
      EXPECT_EQ(message, std::string(c.refusal) + " (file '" + path + "', line 2)");
    }
  }
}

// DoublePopulationMode is checked strictly by readParameters itself, before any translator runs;
// the blank first line shows that empty lines still count toward the line number.
TEST_F(SettingsFile, LayerSwitchesAreReadStrictlyWhileReading) {
  TExtendedSettings settings;
  const std::string path = write("\nDoublePopulationMode=1x\n");
  EXPECT_EQ(
      thrownMessage([&] { settings.readParameters(path.c_str()); }),
      "The setting 'DoublePopulationMode' has the value '1x', which is not an integer (file '" + path + "', line 2)");
}

// The second EndTime line replaces the first, while "endtime" stays a separate key reachable only
// by that exact spelling.
TEST_F(SettingsFile, LaterLineWinsAndKeysAreCaseSensitive) {
  TExtendedSettings settings;
  load(settings, "DoublePopulationMode=0\nEndTime=100\nendtime=7\nEndTime=300\n");
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 300);
  EXPECT_EQ(settings.getIntParameter("endtime", true), 7);

  TExtendedSettings lower;
  load(lower, "DoublePopulationMode=0\nendtime=200\n");
  // A lowercase key never fills the EndTime slot, and the lookup by the correct spelling fails as
  // well.
  EXPECT_EQ(thrownMessage([&] { lower.getIntParameterFast(INT_EndTime, true); }), missing("EndTime"));
  EXPECT_EQ(thrownMessage([&] { lower.getIntParameter("EndTime", true); }), missing("EndTime"));
}

// Iteration follows byte order: uppercase letters, then '_', then lowercase, so "Z" comes before
// "_x" and "B" before "a".
TEST_F(SettingsFile, KeysAreOrderedByteWise) {
  TExtendedSettings settings;
  load(settings, "b=1\nB=2\na=3\n_x=4\nDoublePopulationMode=0\nZ=5\n");
  std::vector<std::string> keys;
  for (const auto& entry : settings.parameters) keys.push_back(text(entry.first));
  const std::vector<std::string> expected = {"B", "DoublePopulationMode", "Z", "_x", "a", "b"};
  EXPECT_EQ(keys, expected);
}

// A trailing carriage return is removed before trimming: "1\r" still gives two layers, no value
// ends in '\r', the "\r\n" line adds nothing, and a last line ending in a lone '\r' is still read.
TEST_F(SettingsFile, CarriageReturnLineEndsAreStripped) {
  TExtendedSettings settings;
  load(settings,
       "DoublePopulationMode = 1\r\n"
       "EndTime=200\r\n"
       "GrowthRate = 0.5 \r\n"
       "PresVegetationFile = maps/veg.asc\r\n"
       "SampleFile = s.sam # samples\r\n"
       "\r\n"
       "ArrivalCellFile=a.col\r");
  EXPECT_EQ(NbDemePerCell, 2);
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 200);
  EXPECT_DOUBLE_EQ(settings.getdoubleParameterFast(DBL_GrowthRate, true), 0.5);
  EXPECT_EQ(text(settings.getParameterFast(STR_PresVegetationFile, true)), "maps/veg.asc");
  EXPECT_EQ(text(settings.getParameterFast(STR_SampleFile, true)), "s.sam");
  EXPECT_EQ(text(settings.getParameterFast(STR_ArrivalCellFile, true)), "a.col");
  // Six keys, one per non-empty line.
  EXPECT_EQ(settings.parameters.size(), 6u);
}

// Lines of two million characters: read one character at a time into a
// buffer that grew by ten bytes each time, they took minutes.
TEST_F(SettingsFile, MegabyteLinesAreReadWhole) {
  // The long comment line is skipped whole, so its tail is never taken as the start of the next
  // line.
  const std::string comment(2000000, 'c');
  const std::string value(2000000, 'v');
  TExtendedSettings settings;
  load(settings, "DoublePopulationMode=0\n# " + comment + "\nLong=" + value + "\nEndTime=12\n");
  // The value of two million characters must come back at full length, not cut at any buffer size.
  EXPECT_EQ(settings.getParameter("Long", true).size(), 2000000);
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 12);
}

// The final line has no newline at all and must still be stored and translated.
TEST_F(SettingsFile, LastLineWithoutNewlineIsRead) {
  TExtendedSettings settings;
  load(settings, "DoublePopulationMode=0\nEndTime=42");
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 42);
}

// ---------------------------------------------------------------------------
// Errors of the file

TEST_F(SettingsFile, UnopenableFileIsFatal) {
  // The path lies under a folder that does not exist, giving the "does not exist" wording; a
  // failed open leaves the dictionary empty.
  TExtendedSettings settings;
  const std::string path = (scratch / "no_such_dir/none.txt").string();
  EXCEPTION kind = EXC_ERROR;
  const std::string message = thrownMessage([&] { settings.readParameters(path.c_str()); }, &kind);
  EXPECT_EQ(message, "Inputfile '" + path + "' could not be opened! (it does not exist or cannot be read)");
  EXPECT_EQ(kind, EXC_FATAL);
  EXPECT_TRUE(settings.parameters.empty());

  // Opening the scratch folder itself must give the separate directory wording.
  const std::string folder = scratch.path().string();
  EXPECT_EQ(thrownMessage([&] { settings.readParameters(folder.c_str()); }),
            "Inputfile '" + folder + "' could not be opened! (it is a directory, not a file)");
}

// The reading stores the file's lines before it finds that DoublePopulationMode is missing.
TEST_F(SettingsFile, MissingDoublePopulationModeThrowsWhileReading) {
  TExtendedSettings settings;
  const std::string path = write("EndTime = 200\n");
  EXPECT_EQ(thrownMessage([&] { settings.readParameters(path.c_str()); }), missing("DoublePopulationMode"));
  // The dictionary holds the file; no translation has run.
  EXPECT_EQ(settings.getIntParameter("EndTime", true), 200);
  // The EndTime slot is still unset because the translators never ran.
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, false), 0);
}

// ---------------------------------------------------------------------------
// Globals and flags set by the reading

TEST_F(SettingsFile, LayerCountAndLatticeSwitch) {
  // lines is the whole file, layers the NbDemePerCell expected after reading, and lattice the
  // expected UsingKovelLattice.
  struct Case {
    const char* lines;
    int layers;
    bool lattice;
  };
  const Case cases[] = {
      {"DoublePopulationMode=1\n", 2, false},
      {"DoublePopulationMode=0\n", 1, false},
      {"DoublePopulationMode=2\n", 1, false},
      {"DoublePopulationMode=0\nAllowKovelEfficientLattice=1\n", 1, true},
      {"DoublePopulationMode=0\nAllowKovelEfficientLattice=0\n", 1, false},
      {"DoublePopulationMode=0\nAllowKovelEfficientLattice=2\n", 1, false},
  };
  // Each case first sets the globals to 7 and true, so the test can only pass if the reading
  // writes both; only DoublePopulationMode 1 gives two layers, only AllowKovelEfficientLattice 1
  // sets the lattice, and 2 acts like 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    NbDemePerCell = 7;
    UsingKovelLattice = true;
    TExtendedSettings settings;
    settings.readParameters(write(c.lines).c_str());
    EXPECT_EQ(NbDemePerCell, c.layers);
    EXPECT_EQ(UsingKovelLattice, c.lattice);
    EXPECT_EQ(previousNbDemePerCell, 0);  // flag 0 leaves it alone
  }
}

// With the last argument at 1, previousNbDemePerCell becomes 2 from its start value 0, and later
// becomes 1 from the pair (1, 5), while NbDemePerCell becomes 2 in both readings.
TEST_F(SettingsFile, PreviousLayerCountOnRequest) {
  const std::string twoLayers = write("DoublePopulationMode=1\n");
  TExtendedSettings settings;
  // First world: the previous count takes the new one.
  settings.readParameters(twoLayers.c_str(), 0, nullptr, 1);
  EXPECT_EQ(previousNbDemePerCell, 2);
  // Later: it takes the count from before this reading.
  NbDemePerCell = 1;
  previousNbDemePerCell = 5;
  settings.readParameters(twoLayers.c_str(), 0, nullptr, 1);
  EXPECT_EQ(previousNbDemePerCell, 1);
  EXPECT_EQ(NbDemePerCell, 2);
}

// A present LGMVegetationFile sets useLGMVegetation and marks the key used, while useDynamicTables
// is 1 with or without it.
TEST_F(SettingsFile, GlacialMapAndDynamicTablesFlags) {
  TExtendedSettings with;
  with.readParameters(write("DoublePopulationMode=0\nLGMVegetationFile=lgm.asc\n").c_str());
  EXPECT_EQ(with.useLGMVegetation, 1);
  EXPECT_EQ(with.useDynamicTables, 1);
  EXPECT_TRUE(with.usedParameters[my_string("LGMVegetationFile")]);

  TExtendedSettings without;
  without.readParameters(write("DoublePopulationMode=0\n").c_str());
  EXPECT_EQ(without.useLGMVegetation, 0);
  EXPECT_EQ(without.useDynamicTables, 1);
}

// The four overrides are applied after the file lines and stored as given: "Spaced " keeps its
// blank, " y " is untrimmed, "=x" goes under the empty key, and "Lonely" is its own value.
// translateIntParameters is called because readParameters alone does not fill the typed slots.
TEST_F(SettingsFile, OverridesAreStoredUntrimmedAndWin) {
  const my_string overrides[] = {"EndTime=5", "Lonely", "=x", "Spaced = y "};
  TExtendedSettings settings;
  settings.readParameters(write("DoublePopulationMode=0\nEndTime=200\n").c_str(), 4, overrides, 0);
  settings.translateIntParameters();
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 5);
  EXPECT_EQ(text(settings.getParameter("Lonely", true)), "Lonely");
  EXPECT_EQ(text(settings.getParameter("", true)), "x");
  EXPECT_EQ(text(settings.getParameter("Spaced ", true)), " y ");

  // A count of 3 with a null array adds nothing, leaving only DoublePopulationMode.
  TExtendedSettings none;
  none.readParameters(write("DoublePopulationMode=0\n").c_str(), 3, nullptr, 0);
  EXPECT_EQ(none.parameters.size(), 1u);
}

// ---------------------------------------------------------------------------
// Typed values

TEST_F(SettingsFile, UnsetMarks) {
  // -9999 in the file leaves the slot unset, whether written as an int or as "-9999.0" for a
  // double.
  TExtendedSettings settings;
  load(settings,
       "DoublePopulationMode=0\n"
       "EndTime=-9999\n"
       "GrowthRate=-9999.0\n"
       "MigrationRate=-9999\n");
  EXPECT_EQ(thrownMessage([&] { settings.getIntParameterFast(INT_EndTime, true); }), missing("EndTime"));
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, false), 0);
  EXPECT_EQ(thrownMessage([&] { settings.getdoubleParameterFast(DBL_GrowthRate, true); }), missing("GrowthRate"));
  EXPECT_EQ(thrownMessage([&] { settings.getdoubleParameterFast(DBL_MigrationRate, true); }), missing("MigrationRate"));
  EXPECT_EQ(settings.getdoubleParameterFast(DBL_GrowthRate, false), 0.0);
}

// A slot set before the reading keeps its value when the file lacks its key; after setParameter,
// calling translateIntParameters again picks up the new text, and the translation leaves the
// cursor at scanEnd.
TEST_F(SettingsFile, TranslationLeavesAbsentKeysAndSeesLaterWrites) {
  TExtendedSettings settings;
  settings.setIntParameterFast(INT_TauValue, 77);
  load(settings, "DoublePopulationMode=1\nChosenDemographicModel=5\n");
  EXPECT_EQ(settings.getIntParameterFast(INT_TauValue, true), 77);
  EXPECT_EQ(settings.getIntParameterFast(INT_ChosenDemographicModel, true), 5);
  // The entry's two-layer rewrite, then the second int translation.
  settings.setParameter("ChosenDemographicModel", "22");
  settings.setParameter("NexusFile", "1");
  settings.translateIntParameters();
  EXPECT_EQ(settings.getIntParameterFast(INT_ChosenDemographicModel, true), 22);
  EXPECT_EQ(settings.getIntParameterFast(INT_NexusFile, true), 1);
  EXPECT_TRUE(settings.scanPosition == settings.scanEnd);

  // resetTypedParameters returns every slot to unset, so non-required reads give 0 and
  // "false_return" again.
  settings.resetTypedParameters();
  EXPECT_EQ(settings.getIntParameterFast(INT_TauValue, false), 0);
  EXPECT_EQ(text(settings.getParameterFast(STR_SampleFile, false)), "false_return");
}

// An index outside its table throws a fatal error naming the valid range, for getters and setters
// and whatever the required flag; the table is untouched afterward, and the last valid indices 29,
// 20 and 20 still work.
TEST_F(SettingsFile, IndexOutsideItsTableIsFatalNotOutOfBounds) {
  TExtendedSettings settings;
  load(settings, "DoublePopulationMode=0\nEndTime=200\n");
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {[&] { settings.getIntParameterFast(30, false); }, "The index 30 is outside the int settings table (0 to 29)!"},
      {[&] { settings.getIntParameterFast(-1, true); }, "The index -1 is outside the int settings table (0 to 29)!"},
      {[&] { settings.getdoubleParameterFast(21, false); }, "The index 21 is outside the double settings table (0 to 20)!"},
      {[&] { settings.getParameterFast(21, false); }, "The index 21 is outside the file-name settings table (0 to 20)!"},
      {[&] { settings.getParameterFast(-5, true); }, "The index -5 is outside the file-name settings table (0 to 20)!"},
      {[&] { settings.setIntParameterFast(30, 1); }, "The index 30 is outside the int settings table (0 to 29)!"},
      {[&] { settings.setdoubleParameterFast(-1, 1.0); }, "The index -1 is outside the double settings table (0 to 20)!"},
      {[&] { settings.setParameterFast(21, "x"); }, "The index 21 is outside the file-name settings table (0 to 20)!"},
  };
  for (const auto& c : cases) {
    EXCEPTION kind = EXC_ERROR;
    EXPECT_EQ(thrownMessage(c.call, &kind), c.message);
    EXPECT_EQ(kind, EXC_FATAL);
  }
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 200);

  settings.setIntParameterFast(29, 4);
  settings.setdoubleParameterFast(20, 1.5);
  settings.setParameterFast(20, "alpha.txt");
  EXPECT_EQ(settings.getIntParameterFast(29, true), 4);
  EXPECT_EQ(settings.getdoubleParameterFast(20, true), 1.5);
  EXPECT_EQ(text(settings.getParameterFast(20, true)), "alpha.txt");
}

// checkParametersValues corrects out-of-range values in place: a negative DelayedMigration becomes
// 0.0 and a MigrDecrease below 1 becomes 1. A DispersalConstraint of -1 or 3 becomes 1, while 0
// and 2 stay.
TEST_F(SettingsFile, CheckParametersValues) {
  struct Case {
    double delayed;
    int decrease;
    int constraint;
    double delayedAfter;
    int decreaseAfter;
    int constraintAfter;
  };
  const Case cases[] = {
      {-0.5, 0, -1, 0.0, 1, 1},
      {0.0, 1, 0, 0.0, 1, 0},
      {2.5, -3, 2, 2.5, 1, 2},
      {1.0, 4, 3, 1.0, 4, 1},
  };
  for (const auto& c : cases) {
    TExtendedSettings settings;
    settings.setdoubleParameterFast(DBL_DelayedMigration, c.delayed);
    settings.setIntParameterFast(INT_MigrDecrease, c.decrease);
    settings.setIntParameterFast(INT_DispersalConstraint, c.constraint);
    settings.checkParametersValues();
    EXPECT_EQ(settings.getdoubleParameterFast(DBL_DelayedMigration, true), c.delayedAfter);
    EXPECT_EQ(settings.getIntParameterFast(INT_MigrDecrease, true), c.decreaseAfter);
    EXPECT_EQ(settings.getIntParameterFast(INT_DispersalConstraint, true), c.constraintAfter);
  }
}

// ---------------------------------------------------------------------------
// Lookups by key

TEST_F(SettingsFile, LookupsByKeyMoveTheCursorAndMarkKeysUsed) {
  // The reading marks DoublePopulationMode used, but lines read only by the translators stay
  // unmarked.
  TExtendedSettings settings;
  load(settings, "DoublePopulationMode=0\nAlpha=3\nBeta=2.5\nGamma=some text\nEndTime=20\n");
  EXPECT_FALSE(settings.usedParameters[my_string("Alpha")]);
  EXPECT_TRUE(settings.usedParameters[my_string("DoublePopulationMode")]);
  // Neither the translators nor the index reads mark a key as used.
  EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 20);
  EXPECT_FALSE(settings.usedParameters[my_string("EndTime")]);

  // A key lookup leaves scanPosition on the entry it found and marks the key used.
  EXPECT_EQ(settings.getIntParameter("Alpha", true), 3);
  EXPECT_EQ(text(settings.scanPosition->first), "Alpha");
  EXPECT_TRUE(settings.usedParameters[my_string("Alpha")]);
  EXPECT_DOUBLE_EQ(settings.getdoubleParameter("Beta", false), 2.5);
  EXPECT_EQ(text(settings.getParameter("Gamma", false)), "some text");

  // A failed lookup leaves the cursor at scanEnd. Non-required reads of a missing key give 0, 0.0
  // and the empty string, unlike "false_return" from an unset file-name slot.
  EXPECT_FALSE(settings.parameterExists("Delta"));
  EXPECT_TRUE(settings.scanPosition == settings.scanEnd);
  EXPECT_EQ(settings.getIntParameter("Delta", false), 0);
  EXPECT_EQ(settings.getdoubleParameter("Delta", false), 0.0);
  EXPECT_EQ(text(settings.getParameter("Delta", false)), "");
  EXPECT_EQ(thrownMessage([&] { settings.getdoubleParameter("Delta", true); }), missing("Delta"));
  EXPECT_EQ(thrownMessage([&] { settings.getParameter("Delta", true); }), missing("Delta"));

  // A key written after the reading is seen by later lookups.
  settings.setParameter("Delta", "9");
  EXPECT_EQ(settings.getIntParameter("Delta", true), 9);
}

// The list holds the values of unused entries, not their keys, in key order: A=1 and C=3 give "1,
// 3", and after AA and Z are added the order A, AA, C, Z gives "1, x, 3, z".
TEST_F(SettingsFile, ListOfUnusedParametersCopesWithKeysAddedLater) {
  TExtendedSettings settings;
  settings.readParameters(write("DoublePopulationMode=0\nA=1\nB=2\nC=3\n").c_str());
  settings.getIntParameter("B", true);
  EXPECT_EQ(text(settings.getListOfUnusedParameters()), "1, 3");
  // Keys stored after the reading have no used-entry of their own.
  settings.setParameter("AA", "x");
  settings.setParameter("Z", "z");
  EXPECT_EQ(text(settings.getListOfUnusedParameters()), "1, x, 3, z");
}

// The original is on the heap so it can be deleted before the copies are used; any cursor still
// pointing into its dictionary would then point into freed memory.
TEST_F(SettingsFile, CopiesKeepTheirCursorInTheirOwnDictionary) {
  auto* original = new TExtendedSettings;
  load(*original, "DoublePopulationMode=0\nEndTime=200\nGrowthRate=0.3\n");
  original->getIntParameter("EndTime", true);

  TExtendedSettings copy(*original);
  TExtendedSettings assigned;
  assigned = *original;
  delete original;

  for (TExtendedSettings* s : {&copy, &assigned}) {
    // After both copy construction and assignment, the cursor must sit on EndTime in the copy's
    // own dictionary, and scanEnd must be that dictionary's end.
    ASSERT_TRUE(s->scanPosition == s->parameters.find(my_string("EndTime")));
    ASSERT_TRUE(s->scanEnd == s->parameters.end());
    EXPECT_EQ(s->getIntParameterFast(INT_EndTime, true), 200);
    // Writing and translating again must work through each copy's own dictionary alone.
    s->setParameter("EndTime", "300");
    s->translateIntParameters();
    s->translateDoubleParameters();
    EXPECT_EQ(s->getIntParameterFast(INT_EndTime, true), 300);
    EXPECT_DOUBLE_EQ(s->getdoubleParameterFast(DBL_GrowthRate, true), 0.3);
  }
}

}  // namespace
