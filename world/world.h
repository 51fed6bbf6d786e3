// The one simulation object of a run: the settings, the grid of cells, the
// conversion tables and schedules, the climate and sea-level series, the
// population sources, the history store and the genetic-phase collection.
#ifndef KESTRAVA2_WORLD_WORLD_H
#define KESTRAVA2_WORLD_WORLD_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cell.h"
#include "cell_publication.h"
#include "containers.h"
#include "deme.h"
#include "grid.h"
#include "importExportUtils.h"
#include "mut_type.h"
#include "my_cstring.h"
#include "settings.h"
#include "stadedb.h"
#include "timesto.h"

// Rows of the conversion-table schedules.
enum ScheduleRow { SCHEDULE_K = 0, SCHEDULE_F = 1, SCHEDULE_M = 2, SCHEDULE_UNUSED = 3 };
enum ScheduleRowP2 { SCHEDULE_P2_K = 0, SCHEDULE_P2_F = 1, SCHEDULE_P2_UNUSED = 2 };

// Time of reference of the climate index, in years.
constexpr int CLIMATE_REFERENCE_TIME = -66600;

class World {
 public:
  World();
  virtual ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // --- construction of the world ---
  int init();
  int BuildWorld();
  int AllocateCells();
  int DefineLands();
  int BuildDB();
  int AssignNeighborCells();
  int AssignIsCoastToCells();
  int DesallocateCells();

  // --- landscape maps ---
  bool ReadGridDataSets();

  // --- conversion tables, schedules, K and F ---
  int readTimeAndPathArrays();
  bool ReadConversionTables();
  void create_Veg2K(const int& layer);
  void create_Veg2F(const int& layer);
  void create_Veg2m(const int& layer);
  void create_Veg2S();
  void deleteVeg2K_Veg2F();
  void deleteVeg2K_Veg2F_previous();
  int computeInitialKNonStochastic(const int& layer);
  int computeInitialFNonStochastic(const int& layer);
  int computeInitialS();
  int SetKandFValuesForCoast(const int& layer);
  int SetKandFValuesForRiver(const int& layer);
  int ChangeGlobalK(float factor, const int& layer);
  int WriteGridDataSets(const int& generation);
  int WriteGridDataSets(int layer, const int& generation);
  // Loads the scheduled tables due at the start of the step that computes
  // generation t; nextEntry holds the next entry of the layer-0 K, layer-0 F,
  // layer-1 K and layer-1 F schedules. Returns 0 when a table cannot be read.
  int LoadScheduledTables(int t, int nextEntry[4]);
  // Reads every later table of the K and F schedules once while the world
  // is built, so that a table that cannot be read fails the build, not a
  // generation far into the simulation; 0 after the readers' log lines.
  int CheckScheduledTables();

  // --- population sources ---
  // Before the first generation: reads the source file with every check of
  // the demographic simulation (no source line is logged) and places every
  // source: 0, after a log line naming the file and the source, when the
  // file is rejected, a source lies outside the world or on no land, or no
  // source starts at generation 0.
  int CheckPopulationSources();
  // The sources of PopDensityFile read and checked as the simulation will
  // read them, without their log lines (errors are logged): their count, 0
  // when the file is refused.
  int ReadCheckedSources(PopulationVector& sources);
  int ReadInitialDensityDataset(const int& layer);
  int ReadInitialDensityDataset_Multideme();
  int SortSource();
  int CheckSource(int t);
  int AddInitialDensitiesToDB(const int& layer);

  // --- demographic simulation ---
  int SimulateWorldBatch(int iterations, bool rebuild);
  int SimulateWorld(float& elapsed);
  // One generation over the cells with the simulation's rates; the form
  // without them reads the rates from the settings first.
  int IterateCells();
  int IterateCells(const DemographicRates& rates);
  float FindMeanNumOfMigrantsInterdeme();
  float FindMeanCohabitationTime();
  int FindDateOfEntireColonization(const int& layer);
  int FindNumberOccupiedDemes(const int& layer);
  int FindDateOfFirstEdgeColonization(const int& layer);
  float FindMeanNumOfMigrantsAtEnd(const int& layer);
  float FindMeanNumberOfMigrantsDuringLocalGrowth(const int& duration, const int& layer);

  // --- climate and sea level ---
  int allocateVostokMatrix();
  bool load_VostokTimeData(TimeStoInt<float>& series);
  int load_SeaLevelData();
  int AllocateAndLoadAllVostokData(const int& layer);
  int GenerateVostokIntermediateData(const int& t, const int& layer);
  int UpdateGlobalKWithVostokIntermediate(const int& layer);
  int UpdateGlobalFWithVostokIntermediate(const int& layer);
  int ComputeSeaLevelChanges(const int& t);

  // --- arrival-cell report and immigrant counts ---
  // Before the first generation: reads the whole arrival-cell file and
  // places every cell line: 0, after a log line naming the file, the line and
  // the fault, when the file is missing or empty, a line is malformed, holds
  // more or fewer cell lines than its count, or a place lies outside the
  // world, on no land or in a layer the run does not have.
  int CheckArrivalCellFile();
  // Removes the arrival-time report of this run's ArrivalCellFile when the
  // file there is one (it begins "TIMES OF ARRIVAL"): a failed run leaves no
  // report that could be taken for its own.
  void RemoveArrivalReport();
  int ReadAndWriteArrivalCell();
  // Writes the immigrant file of a sampled cell and layer; 0, after a log
  // line naming the file, when it cannot be created or written completely
  // (or the cell has no record).
  int CountAndWriteImmigrants(const int& row, const int& column, const int& layer);
  int ReadAndWriteTimeOfArrivalOfCellsAsStats();
  bool CheckArcheoLatencyPeriod(cell* c, my_string siteName, int a, int b, int layer);
  int Check_Notdesired_situation();
  int ExtractNumSamples();
  std::int64_t ComputeCumulativeDensity(int t, const int& layer);
  int SetCoastalAdaptation();
  int RelaxAdaptations();
  int ResetVisitedCoastCells();
  int callTessarinStructureScript(const my_string& a, const my_string& b);

  // --- genetic phase (genetics/world_genetics.cpp) ---
  int SimulateGeneticData();
  // What the genetic phase reads that needs no recorded history, checked
  // before the first generation: its settings (required ones and, by the
  // sources, TauValue and AncestralSize), the genetic parameter file, the
  // sample file and the population sources it builds on. 1 when the phase
  // can start; 0 after an error line naming the file and line or the
  // setting. A missing required setting throws the settings' fatal error.
  int CheckGeneticInputs();
  // The first integer of the genetic parameter file: its number of
  // chromosomes (0 when the file cannot be read).
  int GetNumIndepLoci();
  // The sample file's path with its file name cut before the name's first
  // ".sam" (a folder's ".sam" does not count); a name without ".sam" is
  // kept whole.
  my_string ExtractSamPath();

  // Members, in declaration order. The grids and tables release themselves.
  Grid<int> intermediateK;
  Grid<float> intermediateF;
  Grid<float> roughnessGrid;
  TimeStoInt<float> vostokSeries;
  TimeStoInt<float> seaLevelSeries;
  std::unique_ptr<float[]> vostokTimeBuffer;
  std::unique_ptr<double[]> vostokRecordValues;
  std::unique_ptr<double[]> vostokRecordTimes;
  int vostokRecordCount;
  // Schedules grow with their files: no fixed number of entries.
  std::vector<int> timeArray[4];
  std::vector<my_string> pathArray[4];
  int numTimes[4];
  std::vector<int> timeArray_P2[3];
  std::vector<my_string> pathArray_P2[3];
  int numTimes_P2[3];
  // The grid owns the rows, the World the cells (DesallocateCells).
  Grid<cell*> WorldMatrix;
  MY_TIArrayAsVector<cell> instantiatedCells;
  StateDB* stateDB;
  int nrows;
  int ncols;
  cell* currentCell;
  ImportExportUtils outputUtils;
  ImportExportUtils inputUtils;
  TDemeCollection demeCollection;
  // Conversion tables: Veg2K, Veg2F and Veg2m one row per layer,
  // Veg2S one row per vegetation class.
  Grid<int> Veg2K;
  Grid<float> Veg2F;
  Grid<std::array<float, 4>> Veg2m;
  Grid<float> Veg2S;
  TExtendedSettings settings;
  bool firstRun;
  int numAllocatedCells;
  double blockMutationRate;
  double gammaShape;
  double transitionRatio;
  double snpMinFrequency;
  double blockRecombinationRate;
  double microsatGeometricParam;
  int numLinkedLoci;
  int microsatRange;
  int gammaCategories;
  int numChromosomes;
  Mut_Type runDataType;
  int numSimulations;
  int numInstantiatedCells;
  int numRemovedCells;
  my_string geneticOutputDir;
  my_string geneticOutputPrefix;
  my_string projectFilePath;
  bool useConversionTables;
  // The sample and genetic parameter files as the checks before the first
  // generation read them: the genetic phase simulates these, so that a file
  // changed during the demographic phase, or a pipe that gives its content
  // once, is never read a second time.
  struct CheckedGeneticInputs {
    bool read = false;
    std::vector<ChromosomeParams> chromosomes;
    std::vector<SampleLine> samples;
  } checkedGeneticInputs;

  // No-data values of the maps as their own headers give them: each map is
  // judged by its own value, whatever the other maps use.
  int presVegetationNoData;
  int lgmVegetationNoData;
  int altitudeNoData;
  int roughnessNoData;
  // Layers of the conversion tables now held (0 when there are none).
  int tablesLayers;
  // The settings, the store and the clock as the cells see them, from the
  // World's construction to its destruction.
  CellPublication cellPublication;

  // ---- helpers of the world build (world.cpp, importExportUtils.cpp) ----
  // Reads the header of the present vegetation map as the reference; false
  // after a log line naming the map.
  bool readReferenceHeader();
  // False, after a log line, when the land mask kept no cell.
  bool CheckSomeLand();
  // Appends a land cell to the cell list, whose slots double when full.
  std::int64_t addToCellList(cell* c);
  // Fails, with a log line, a grid with more cells than an int counts and a
  // negative EndTime.
  bool checkGridAndEndTime(int rows, int cols, int endTime);
  // Frees the tables of the previous build and makes this build's, every
  // entry unset, for NbDemePerCell layers (recorded in tablesLayers).
  void makeEmptyTables();
  // Replaces the history store by an empty one and publishes it to the cells.
  void renewHistoryStore();
  // Every listed cell off the coast becomes inaccessible.
  void startCoastalAdaptation();
  // 0, after a log line, when a listed cell's vegetation class cannot index
  // the conversion tables.
  int CheckVegetationClasses();
  void reportVegetationClass(const cell* c, bool glacialMap, int vegetationClass);
  // Whether the neighbour at (i, j), or the empty position there, makes a
  // cell coast.
  bool facesSea(const cell* neighbour, int i, int j) const;
  // Frees the conversion tables, the grids and the climate buffers.
  void releaseTablesAndGrids();

  // ---- helpers of the conversion tables (world_tables.cpp) ----
  // One schedule file into its rows; throws the given fatal messages.
  static void readSchedule(const my_string& path, std::vector<int>& times, std::vector<my_string>& paths,
                           int& count, const char* openMessage, const char* orderMessage,
                           const char* addMessage);
  // The K, F and m tables, made with every entry unset when absent, for
  // tablesLayers layers (NbDemePerCell when none are recorded).
  void ensureTableArrays();
  // Frees the K, F and m tables.
  void releaseConversionTables();
  // Vegetation class that indexes the tables for this cell.
  int tableClassOf(const cell* c) const;
  // Coast or river factors on F and/or K of a layer; 0 after the log line.
  int applyCoastFactors(const int& layer, bool toF, bool toK);
  int applyRiverFactors(const int& layer, bool toF, bool toK);
  void scaleKandF(const int& layer, bool coast, bool toF, bool toK);
  // Entry k of one schedule: the setting, the table, then K or F of the layer.
  int loadScheduleEntry(int schedule, int k);

  // ---- helpers of the population sources (populationSource.cpp) ----

  // ---- helpers of the demographic simulation (world_simulation.cpp) ----
  void WriteColonisationSummaries();
  bool CheckDemographicRates();
  void ResetStatesFromFirstGeneration();
  void ApplyClimate(bool withSeaLevel);
  // Whether a value of generation t did not fit the 16-bit history (logged).
  bool HistoryOverflowed(int t);

  // ---- helpers of the climate and sea level (world_climate.cpp) ----

  // ---- helpers of the arrival report and immigrants (world_arrival.cpp) ----
};

#endif
