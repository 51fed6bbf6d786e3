// The settings file of a run and its typed parameter tables.
//
// TSettings reads the file into a dictionary of key and value texts and
// answers lookups by key. TExtendedSettings adds three tables of typed slots,
// filled once from the dictionary by the translators and then read by index:
// the density models and the coalescent read their parameters this way inside
// their loops, so an index read is a bounds check, a load and a comparison.
#ifndef KESTRAVA2_CORE_SETTINGS_H
#define KESTRAVA2_CORE_SETTINGS_H

#include <map>

#include "gridHeader.h"
#include "my_cstring.h"

// Slots of the int table. The numbers are part of the file contract: the
// translator fills, and the getter reads, the slot of the same key.
enum IntParameterIndex {
  INT_EndTime = 0,
  INT_GenerationTime = 1,
  INT_PropFile = 2,
  INT_NumLinkedLoci = 3,
  INT_NumIndeLoci = 4,
  INT_GenotypicData = 5,
  INT_ImmigDistrFile = 6,
  INT_AncestralSize = 7,
  INT_MaxNumGenerations = 8,
  INT_TauValue = 9,
  INT_ChosenDemographicModel = 10,
  INT_RealBPTime = 11,
  INT_NumGeneticSimulations = 12,
  INT_DoublePopulationMode = 13,
  INT_AllowKovelEfficientLattice = 14,
  INT_GenerateOutputMigrationBMP = 15,
  INT_AllowShortIntForNumberOfIndividuals = 16,
  INT_Heterogeneity = 17,
  INT_heterogeneityGenerations = 18,  // no key of the file fills this slot
  INT_DynamicVegetationChangeTime = 19,
  INT_CoastAdaptationDuration = 20,
  INT_NexusFile = 21,
  INT_GenealogiesFile = 22,
  INT_TemporalCoalescenceFile = 23,
  INT_FrictionChoice = 24,
  INT_DispersalConstraint = 25,
  INT_nbofRnd = 26,
  INT_LDD_max_treshold = 27,
  INT_LDDMaxNumTry = 28,
  INT_MigrDecrease = 29,
  NUM_INT_PARAMETERS = 30
};

// Slots of the double table.
enum DoubleParameterIndex {
  DBL_GrowthRate = 0,
  DBL_GrowthRate_P2 = 1,
  DBL_AlleeScaling = 2,
  DBL_AlleeSeverity = 3,
  DBL_MigrationRate = 4,
  DBL_DelayedMigration = 5,
  DBL_MigrationRate_P2 = 6,
  DBL_DensityDependentMigration = 7,
  DBL_LDDProportionCoast = 8,
  DBL_LDDProportion = 9,
  DBL_MigrRate_P1_to_P2 = 10,
  DBL_MigrRate_P2_to_P1 = 11,
  DBL_AllowSourcePopulationOverflow = 12,
  DBL_GammaShapeParamCoast = 13,
  DBL_GammaScaleParamCoast = 14,
  DBL_GammaScaleParamAllCells = 15,
  DBL_CoastFrictionChangeFactor = 16,
  DBL_CoastCarCapChangeFactor = 17,
  DBL_RiverFrictionChangeFactor = 18,
  DBL_RiverCarCapChangeFactor = 19,
  DBL_IsWaveFrontThreshold = 20,
  NUM_DOUBLE_PARAMETERS = 21
};

// Slots of the file-name table.
enum FileParameterIndex {
  STR_SampleFile = 0,
  STR_GeneticFile = 1,
  STR_PopDensityFile = 2,
  STR_AltitudeTopoFile = 3,
  STR_RoughnessTopoFile = 4,
  STR_mMapFile = 5,
  STR_PresVegetationFile = 6,
  STR_LGMVegetationFile = 7,
  STR_SelectionFile = 8,
  STR_HydroFile = 9,
  STR_ArrivalCellFile = 10,
  STR_Veg2KFile = 11,
  STR_Veg2SFile = 12,
  STR_Veg2FFile = 13,
  STR_Veg2mFile = 14,
  STR_Veg2K_P2_File = 15,
  STR_Veg2m_P2_File = 16,
  STR_Veg2F_P2_File = 17,
  STR_VostokFile = 18,
  STR_SeaLevelFile = 19,
  STR_Veg2alphaFile = 20,
  NUM_FILE_PARAMETERS = 21
};

// Marks of a slot that the settings file did not give.
constexpr int UNSET_INT_PARAMETER = -9999;
constexpr double UNSET_DOUBLE_PARAMETER = -9999.0;
// What an optional read of an unset file-name slot gives.
constexpr const char* UNSET_FILE_PARAMETER_READ = "false_return";

// The settings key of each slot, by table and index.
extern const char* const INT_PARAMETER_KEYS[NUM_INT_PARAMETERS];
extern const char* const DOUBLE_PARAMETER_KEYS[NUM_DOUBLE_PARAMETERS];
extern const char* const FILE_PARAMETER_KEYS[NUM_FILE_PARAMETERS];

class TSettings {
 public:
  using ParameterMap = std::map<my_string, my_string>;
  using UsedMap = std::map<my_string, bool>;

  TSettings();
  // Copies rebind the scan cursor into the copy's own dictionary.
  TSettings(const TSettings& other);
  TSettings& operator=(const TSettings& other);
  ~TSettings();

  // Reads the settings file, applies the "key=value" overrides and sets
  // NbDemePerCell, UsingKovelLattice and (on request) previousNbDemePerCell.
  // Throws a fatal TException when the file cannot be opened (or is a
  // directory), when it lacks DoublePopulationMode, and when that setting or
  // AllowKovelEfficientLattice is not an integer.
  void readParameters(const my_string& fileName, int numOverrides = 0,
                      const my_string* overrides = nullptr,
                      const int& updatePrevious = 0);

  // Lookups by key. A found key is marked used; a missing required key
  // throws the missing-setting message. The number getters read the value
  // strictly: a value that is not wholly an integer (or a finite decimal
  // number) throws a fatal TException naming the key, the value and where
  // the file gives it.
  bool parameterExists(const my_string& key);
  int getIntParameter(const my_string& key, bool required);
  my_string getParameter(const my_string& key, bool required);
  double getdoubleParameter(const my_string& key, bool required);

  // Stores a value under a key, inserting the key when the file lacked it.
  // The typed slots are not translated again.
  void setParameter(const my_string& key, const my_string& value);

  // Values of the keys that no by-name lookup has found, joined by ", ".
  my_string getListOfUnusedParameters() const;

  // Where a key's value comes from, for messages: " (file 'x', line n)" for
  // a line of the settings file, else " (file 'x')".
  my_string whereGiven(const my_string& key) const;
  // The fatal error of a value that is not what its key needs: "The setting
  // 'key' has the value 'value', which " + what + whereGiven(key).
  [[noreturn]] void throwBadValue(const my_string& key, const my_string& value, const char* what) const;

  ParameterMap parameters;
  UsedMap usedParameters;
  // The file readParameters read, and the line of it that gave each key its
  // value (the last one).
  my_string parametersFile;
  std::map<my_string, int> parameterLines;
  ParameterMap::iterator scanPosition;
  ParameterMap::iterator scanEnd;
  my_string settingsFileName;
  TGridHeader gridHeader;
  int numPopulationSources;
  int useLGMVegetation;
  int useDynamicTables;

 protected:
  // Moves scanPosition onto the key, marking it used; false when absent.
  bool findKey(const my_string& key);
  // The fatal "not defined in the inputfile" error of a required setting.
  [[noreturn]] static void throwMissing(const char* key);

 private:
  void rebindScan(const TSettings& other);
};

class TExtendedSettings : public TSettings {
 public:
  TExtendedSettings();
  TExtendedSettings(const TExtendedSettings& other) = default;
  TExtendedSettings& operator=(const TExtendedSettings& other) = default;
  ~TExtendedSettings();

  // Every typed slot back to its unset mark.
  void resetTypedParameters();

  // Fill the slots from the dictionary; a key the file lacks leaves its slot.
  // A value that its table cannot hold exactly throws the fatal TException
  // of throwBadValue: an int with trailing text, a fraction, an exponent or
  // beyond 32 bits; a double that is not a finite decimal number.
  void translateIntParameters();
  void translateDoubleParameters();
  void translateStringParameters();

  // Index reads. An unset slot reads 0, 0.0 or "false_return" when optional
  // and throws the missing-setting message of its key when required. An
  // index outside the table throws a fatal TException.
  int getIntParameterFast(int index, bool required) const {
    checkIndex("int", index, NUM_INT_PARAMETERS);
    const int value = intParameters[index];
    if (value != UNSET_INT_PARAMETER) return value;
    if (required) throwMissing(INT_PARAMETER_KEYS[index]);
    return 0;
  }
  double getdoubleParameterFast(int index, bool required) const {
    checkIndex("double", index, NUM_DOUBLE_PARAMETERS);
    const double value = doubleParameters[index];
    if (value != UNSET_DOUBLE_PARAMETER) return value;
    if (required) throwMissing(DOUBLE_PARAMETER_KEYS[index]);
    return 0.0;
  }
  my_string getParameterFast(int index, bool required) const;

  // Index writes, for the few places that change a slot after translation.
  // An index outside the table throws a fatal TException.
  void setIntParameterFast(int index, int value);
  void setdoubleParameterFast(int index, double value);
  void setParameterFast(int index, const my_string& value);

  // Pulls DelayedMigration, MigrDecrease and DispersalConstraint back into
  // their usable ranges.
  void checkParametersValues();

 private:
  static void checkIndex(const char* table, int index, int size) {
    if (index < 0 || index >= size) throwBadIndex(table, index, size);
  }
  [[noreturn]] static void throwBadIndex(const char* table, int index,
                                         int size);

  // Reached only through the index operations above, which check the index.
  int intParameters[NUM_INT_PARAMETERS];
  double doubleParameters[NUM_DOUBLE_PARAMETERS];
  my_string fileParameters[NUM_FILE_PARAMETERS];
};

#endif
