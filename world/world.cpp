// Construction, building and destruction of the World: the grid of cells,
// the land mask, the history records, the neighbour links and the coast.
#include "world.h"

#include <climits>
#include <fstream>
#include <new>

#include "TException.h"
#include "globalDefs.h"
#include "stat_utils.h"

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

World::World()
    : vostokRecordCount(0),
      numTimes{0, 0, 0, 0},
      numTimes_P2{0, 0, 0},
      instantiatedCells(1000, 500),
      stateDB(new StateDB(this, 0, 0)),
      nrows(0),
      ncols(0),
      currentCell(nullptr),
      firstRun(true),
      numAllocatedCells(0),
      blockMutationRate(0.0),
      gammaShape(0.0),
      transitionRatio(0.0),
      snpMinFrequency(0.0),
      blockRecombinationRate(0.0),
      microsatGeometricParam(0.0),
      numLinkedLoci(0),
      microsatRange(0),
      gammaCategories(0),
      numChromosomes(0),
      runDataType(DNA),
      numSimulations(0),
      numInstantiatedCells(0),
      numRemovedCells(0),
      useConversionTables(false),
      presVegetationNoData(NO_LAND),
      lgmVegetationNoData(NO_LAND),
      altitudeNoData(NO_LAND),
      roughnessNoData(NO_LAND),
      tablesLayers(0),
      cellPublication(&settings, stateDB) {
  // The list only points into the matrix, which owns the cells.
  instantiatedCells.ownsElements = 0;
  // The deme collection and the typed parameters are set up before init, which reads the grid size
  // from the settings.
  demeCollection.initialize(this);
  settings.resetTypedParameters();
  init();
  // Set after init, so a later BuildWorld reads the conversion tables (see BuildWorld) unless a
  // caller turns this off.
  useConversionTables = true;
}

// The publication to the cells is withdrawn last, after this body.
World::~World() {
  previousNbDemePerCell = NbDemePerCell;
  // Withdrawn before the store is deleted, so the cells never see a pointer to a deleted store.
  cellPublication.setStore(nullptr);
  delete stateDB;
  stateDB = nullptr;
  // Frees every cell of the matrix and empties instantiatedCells, which only pointed into it.
  DesallocateCells();
  releaseTablesAndGrids();
  demeCollection.Clean_TDemeCollection();
}

// Frees the vegetation tables and every grid and Vostok buffer that World holds; shared by init
// and the destructor.
void World::releaseTablesAndGrids() {
  deleteVeg2K_Veg2F();
  roughnessGrid.reset();
  intermediateK.reset();
  intermediateF.reset();
  vostokTimeBuffer.reset();
  vostokRecordValues.reset();
  vostokRecordTimes.reset();
}

int World::init() {
  // Whatever an earlier build made is released before the members forget it.
  const int released = DesallocateCells();
  releaseTablesAndGrids();
  currentCell = nullptr;
  numAllocatedCells = 0;
  numInstantiatedCells = 0;
  numRemovedCells = 0;
  // The grid size comes from the header in the settings; it can be 0 before any header has been
  // read.
  nrows = settings.gridHeader.nrows;
  ncols = settings.gridHeader.ncols;
  firstRun = true;
  // The random generator is initialized with the fixed seed 1 on every init.
  long seed = 1;
  initialize_ran3(seed);
  return released;
}

// ---------------------------------------------------------------------------
// The world build
// ---------------------------------------------------------------------------

int World::BuildWorld() {
  firstRun = true;
  settings.numPopulationSources = 0;
  // The previous build's cells go first; this also empties instantiatedCells before DefineLands
  // refills it.
  DesallocateCells();
  // Sized by the grid of the previous build; the climate loading of this
  // build makes them again for the new grid.
  intermediateK.reset();
  intermediateF.reset();

  // Fills settings.gridHeader, which the size check and nrows and ncols below read.
  if (!readReferenceHeader()) return 0;
  settings.getIntParameterFast(INT_GenerationTime, true);
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  if (!checkGridAndEndTime(settings.gridHeader.nrows, settings.gridHeader.ncols, endTime)) return 0;
  nrows = settings.gridHeader.nrows;
  ncols = settings.gridHeader.ncols;

  makeEmptyTables();
  // The cells are allocated below, so a fresh store is already published to them when they are
  // made.
  renewHistoryStore();

  // The order matters: cells must exist before the grids fill them, and the land mask deletes sea
  // cells before the history records and neighbour links are made from what is left.
  if (!AllocateCells()) return 0;
  if (!ReadGridDataSets()) return 0;
  if (!readTimeAndPathArrays()) return 0;
  if (useConversionTables && !ReadConversionTables()) return 0;
  if (!CheckScheduledTables()) return 0;
  if (!DefineLands()) return 0;
  if (!CheckSomeLand()) return 0;
  if (!CheckVegetationClasses()) return 0;
  if (!BuildDB()) return 0;
  // Neighbour links come after the land mask, so a removed position is a null neighbour; the coast
  // test reads these links.
  if (!AssignNeighborCells()) return 0;
  if (!AssignIsCoastToCells()) return 0;

  // Needs isCoast, so it must follow AssignIsCoastToCells: every land cell not on the coast
  // becomes inaccessible.
  if (settings.parameterExists("CoastAdaptationDuration")) startCoastalAdaptation();

  // Per layer, the initial F and K are computed before the coast and river adjustments change
  // them.
  for (int layer = 0; layer < NbDemePerCell; ++layer) {
    if (!computeInitialFNonStochastic(layer)) return 0;
    if (!computeInitialKNonStochastic(layer)) return 0;
    if (!SetKandFValuesForCoast(layer)) return 0;
    if (!SetKandFValuesForRiver(layer)) return 0;
  }

  if (settings.useLGMVegetation == 1) {
    for (int layer = 0; layer < NbDemePerCell; ++layer) {
      if (!AllocateAndLoadAllVostokData(layer)) return 0;
    }
    // Sea level is loaded once, after the Vostok data of every layer, and only with glacial-period
    // vegetation.
    if (!load_SeaLevelData()) return 0;
  }

  AOS << "Num. of instanciated cells: " << numInstantiatedCells << std::endl;
  return 1;
}

bool World::readReferenceHeader() {
  const my_string path = settings.getParameterFast(STR_PresVegetationFile, true);
  std::ifstream reference;
  const std::string problem = openInputFile(reference, path.c_str());
  if (!problem.empty()) {
    AOS << "      ERROR: {World::BuildWorld()} [the present vegetation map '" << path << "' " << problem << "]"
        << std::endl;
    return false;
  }
  // Reads the size of the grid from the header of the present vegetation map; every later size
  // check relies on it.
  return settings.gridHeader.readGridHeader(reference, true, path);
}

bool World::CheckSomeLand() {
  // instantiatedCells holds exactly the cells DefineLands kept, so an empty list means every
  // position was removed.
  if (instantiatedCells.count > 0) return true;
  const bool lgm = settings.useLGMVegetation == 1;
  AOS << "      ERROR: {World::BuildWorld()} [no position of the grid holds land: every value of the "
      << (lgm ? "glacial-period vegetation map '" : "present vegetation map '")
      << settings.getParameterFast(lgm ? STR_LGMVegetationFile : STR_PresVegetationFile, false)
      << "' is its no-data value, or the altitude or roughness map has its no-data value there]" << std::endl;
  return false;
}

// Refuses a grid whose cell count overflows an int: 50000 by 50000 gives INT_MAX / 50000 = 42949,
// below 50000 rows. EndTime 0 is accepted and gives one generation of entries.
bool World::checkGridAndEndTime(int rows, int cols, int endTime) {
  // The reference header has a positive size (its reader refuses any other),
  // but its product may still be beyond what an int counts.
  if (rows > INT_MAX / cols) {
    AOS << "      ERROR: {World::BuildWorld()} [the grid of the present vegetation map (" << rows
        << " rows, " << cols << " columns) has more cells than can be counted]" << std::endl;
    return false;
  }
  if (endTime < 0) {
    AOS << "      ERROR: {World::BuildWorld()} [EndTime is " << endTime
        << "; the number of generations must be 0 or more]" << std::endl;
    return false;
  }
  return true;
}

void World::makeEmptyTables() {
  deleteVeg2K_Veg2F_previous();
  ensureTableArrays();
}

void World::renewHistoryStore() {
  StateDB* renewed = new StateDB(this, nrows, ncols);
  // The new store is published before the old one is deleted, so the cells never hold a pointer to
  // freed memory.
  cellPublication.setStore(renewed);
  delete stateDB;
  stateDB = renewed;
}

void World::startCoastalAdaptation() {
  for (std::int64_t k = 0; k < instantiatedCells.count; ++k) {
    currentCell = instantiatedCells.data[k];
    if (!currentCell->isCoast) currentCell->accessible = false;
  }
}

int World::AllocateCells() {
  AOS << "num_row: " << nrows << std::endl;
  try {
    // Every position gets its own cell first, with its row and column, which AssignNeighborCells
    // later checks.
    WorldMatrix.make(nrows, ncols);
    for (int i = 0; i < nrows; ++i) {
      for (int j = 0; j < ncols; ++j) {
        cell* c = new cell();
        c->row = i;
        c->column = j;
        WorldMatrix[i][j] = c;
      }
    }
  } catch (const std::bad_alloc&) {
    AOS << "      ERROR: {World::AllocateCells()} [unable to allocate {World::WorldMatrix}]" << std::endl;
    // The matrix and the cells made so far are released, and the build stops.
    DesallocateCells();
    numAllocatedCells = 0;
    return 0;
  }
  // The product fits an int because checkGridAndEndTime refused larger grids.
  numAllocatedCells = nrows * ncols;
  cellPublication.startClock(settings.getIntParameterFast(INT_RealBPTime, true));
  return 1;
}

int World::DefineLands() {
  numRemovedCells = 0;
  instantiatedCells.Flush();
  const bool altitudeGiven = settings.parameterExists("AltitudeTopoFile");
  const bool roughnessGiven = settings.parameterExists("RoughnessTopoFile");
  const bool lgm = settings.useLGMVegetation == 1;
  // Each map is judged against its own no-data value.
  const int vegetationNoData = lgm ? lgmVegetationNoData : presVegetationNoData;
  // The no-data values are converted to float once, to be compared with the float altitude and
  // roughness of each cell.
  const float altitudeMissing = static_cast<float>(altitudeNoData);
  const float roughnessMissing = static_cast<float>(roughnessNoData);

  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell == nullptr) continue;
      const int vegetation = lgm ? currentCell->lgmVegetation : currentCell->presentVegetation;
      // A cell is sea when its vegetation equals that map's no-data value, or when a given
      // altitude or roughness map holds its own no-data value there.
      const bool noLand = vegetation == vegetationNoData ||
                          (altitudeGiven && currentCell->altitude == altitudeMissing) ||
                          (roughnessGiven && currentCell->roughness == roughnessMissing);
      if (noLand) {
        // The position becomes null; every later pass skips null positions and sees them as no
        // neighbour.
        delete currentCell;
        WorldMatrix[i][j] = nullptr;
        ++numRemovedCells;
      } else if (addToCellList(currentCell) == 0) {
        AOS << "      ERROR: {World::DefineLands()} [unable to extend the list of cells]" << std::endl;
        currentCell = nullptr;
        return 0;
      }
    }
  }
  currentCell = nullptr;
  // For example, a 10 by 10 grid with 30 removed positions gives 70, the number of cells in
  // instantiatedCells.
  numInstantiatedCells = nrows * ncols - numRemovedCells;
  return 1;
}

std::int64_t World::addToCellList(cell* c) {
  // Doubling the slots at each growth keeps the copying linear in the land
  // cells of a large grid.
  if (instantiatedCells.count == instantiatedCells.capacity) instantiatedCells.delta = instantiatedCells.capacity;
  return instantiatedCells.Add(c);
}

int World::CheckVegetationClasses() {
  const bool lgm = settings.useLGMVegetation == 1;
  // A class outside 0..MAX_VEGETATION_CLASS stops the build at the first such cell, before the
  // conversion tables are indexed by it.
  for (std::int64_t k = 0; k < instantiatedCells.count; ++k) {
    const cell* c = instantiatedCells.data[k];
    const int tableClass = lgm ? c->lgmVegetation : c->presentVegetation;
    if (tableClass < 0 || tableClass > MAX_VEGETATION_CLASS) {
      reportVegetationClass(c, lgm, tableClass);
      return 0;
    }
    // The climate step also looks up the present class of a land cell,
    // unless the present map marks the cell as sea.
    if (lgm && c->presentVegetation != presVegetationNoData &&
        (c->presentVegetation < 0 || c->presentVegetation > MAX_VEGETATION_CLASS)) {
      reportVegetationClass(c, false, c->presentVegetation);
      return 0;
    }
  }
  return 1;
}

void World::reportVegetationClass(const cell* c, bool glacial, int vegetationClass) {
  AOS << "      ERROR: {World::BuildWorld()} [the " << (glacial ? "glacial-period" : "present") << " vegetation class "
      << vegetationClass
      << " of the cell at row " << c->row << ", column " << c->column
      << " lies outside the conversion tables (classes 0 to " << MAX_VEGETATION_CLASS << ")] (map '"
      << settings.getParameterFast(glacial ? STR_LGMVegetationFile : STR_PresVegetationFile, false) << "')"
      << std::endl;
}

int World::BuildDB() {
  // Each build starts from an empty store for the current grid; no record of an earlier build
  // survives.
  renewHistoryStore();
  // One growth at most: the record list takes the land cells in one step
  // rather than 500 records at a time.
  stateDB->demes.delta = instantiatedCells.count > 0 ? instantiatedCells.count : 1;
  for (std::int64_t k = 0; k < instantiatedCells.count; ++k) {
    currentCell = instantiatedCells.data[k];
    // addRecord links the cell and its record both ways; null means the list could not grow, and
    // the build stops.
    if (stateDB->addRecord(currentCell) == nullptr) {
      AOS << "      ERROR: {World::BuildDB()} [unable to allocate the history record of cell " << k << "]"
          << std::endl;
      return 0;
    }
  }
  currentCell = nullptr;
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  // The series come only after every record exists, because the block is laid out over the records
  // present. The width (16 or 32 bits) follows the AllowShortIntForNumberOfIndividuals setting.
  return stateDB->AllocateTimeStoFull(endTime, StateDB::shortSeriesChosen(settings)) != 0 ? 1 : 0;
}

int World::AssignNeighborCells() {
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell == nullptr) continue;
      // A mismatch with the coordinates AllocateCells set is only logged; the links are still made
      // by position.
      if (currentCell->row != i || currentCell->column != j) AOS << "Coordinates different" << std::endl;
      // Past the grid edge a neighbour is null, as is a removed position; a diagonal needs both of
      // its edges inside the grid.
      const bool up = i >= 1;
      const bool down = i < nrows - 1;
      const bool left = j >= 1;
      const bool right = j < ncols - 1;
      currentCell->north = up ? WorldMatrix[i - 1][j] : nullptr;
      currentCell->west = left ? WorldMatrix[i][j - 1] : nullptr;
      currentCell->south = down ? WorldMatrix[i + 1][j] : nullptr;
      currentCell->east = right ? WorldMatrix[i][j + 1] : nullptr;
      currentCell->northWest = up && left ? WorldMatrix[i - 1][j - 1] : nullptr;
      currentCell->northEast = up && right ? WorldMatrix[i - 1][j + 1] : nullptr;
      currentCell->southWest = down && left ? WorldMatrix[i + 1][j - 1] : nullptr;
      currentCell->southEast = down && right ? WorldMatrix[i + 1][j + 1] : nullptr;
    }
  }
  currentCell = nullptr;
  return 1;
}

bool World::facesSea(const cell* neighbour, int i, int j) const {
  // A present neighbour faces the sea only when it is not emerged.
  if (neighbour != nullptr) return !neighbour->emerged;
  // An empty position inside the grid is sea or no data; the outer ring
  // and beyond are the edge of the map, not a shore.
  return i >= 1 && i <= nrows - 2 && j >= 1 && j <= ncols - 2;
}

int World::AssignIsCoastToCells() {
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell == nullptr) continue;
      cell* c = currentCell;
      c->isCoast = false;
      // isCoast is reset first, so a repeated pass keeps no old flag; a cell under water is never
      // coast.
      if (!c->emerged) continue;
      // On a 5 by 5 grid, an empty position at row 2, column 2 counts as sea, but row 0's north
      // side (row -1) is the map edge and does not.
      c->isCoast = facesSea(c->east, i, j + 1) || facesSea(c->west, i, j - 1) ||
                   facesSea(c->north, i - 1, j) || facesSea(c->south, i + 1, j) ||
                   facesSea(c->northWest, i - 1, j - 1) || facesSea(c->northEast, i - 1, j + 1) ||
                   facesSea(c->southWest, i + 1, j - 1) || facesSea(c->southEast, i + 1, j + 1);
    }
  }
  currentCell = nullptr;
  return 1;
}

int World::DesallocateCells() {
  // With no matrix, nothing is freed and 0 is returned; the roughness grid is then left as it is.
  if (WorldMatrix == nullptr) return 0;
  for (int i = 0; i < WorldMatrix.rows(); ++i) {
    for (int j = 0; j < WorldMatrix.cols(); ++j) delete WorldMatrix[i][j];
  }
  WorldMatrix.reset();
  numAllocatedCells = 0;
  // The list would otherwise point at destroyed cells until the next land
  // mask rebuilds it.
  instantiatedCells.Flush();
  numInstantiatedCells = 0;
  roughnessGrid.reset();
  return 1;
}
