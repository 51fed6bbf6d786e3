// The readers of the sample file and of the genetic parameter file, and the
// per-locus, per-block and ancient-sample tables they fill.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "cell.h"
#include "deme.h"
#include "globalDefs.h"
#include "input_lines.h"
#include "gridHeader.h"
#include "sample_lines.h"
#include "settings.h"
#include "world.h"

// ---------------------------------------------------------------------------
// Genetic parameter file
// ---------------------------------------------------------------------------

int TDemeCollection::loadGeneticParameters(std::string& error) {
  // Cleared before parsing so that a failed read leaves the flag false, and the next call of
  // readRecombParams or ComputeTotalLociLength tries the file again.
  chromosomesLoaded_ = false;
  const my_string path = link.settings->getParameterFast(STR_GeneticFile, true);
  // On failure the result is 0 and error holds the message that the callers print.
  if (!parseGeneticFile(path.c_str(), chromosomes_, error)) return 0;
  chromosomesLoaded_ = true;
  return 1;
}

// Takes chromosomes already parsed instead of the file; the readers then find chromosomesLoaded_
// set and never open the genetic file.
void TDemeCollection::useGeneticParameters(std::vector<ChromosomeParams> chromosomes) {
  chromosomes_ = std::move(chromosomes);
  chromosomesLoaded_ = true;
}

namespace {

// Appends n copies of value to a table.
template <class T>
void appendCopies(MY_TArrayAsVector<T>& table, int n, const T& value) {
  for (int k = 0; k < n; ++k) table.Add(value);
}

// Room for n more entries at once: the tables grow by a few entries per
// Add, which would copy them again and again for a long chromosome.
template <class T>
void makeRoom(MY_TArrayAsVector<T>& table, int n) {
  // The sum is taken in long long so that count + n cannot overflow int before it is compared with
  // INT_MAX.
  const long long needed = static_cast<long long>(table.count) + n;
  if (needed <= table.capacity) return;
  // Both a size beyond int and a Resize that returns 0 are reported as std::bad_alloc, which
  // makeRoom does not catch.
  if (needed > INT_MAX || table.Resize(static_cast<int>(needed)) == 0) throw std::bad_alloc();
}

}  // namespace

// Chromosome c is zero-based but printed as c + 1. The result is -1 when the parameters cannot be
// loaded or c is out of range. Otherwise it is the sum of the recombination rates between
// neighbouring loci, after the block and locus values have been appended to the tables.
float TDemeCollection::readRecombParams(int c) {
  std::string error;
  if (!chromosomesLoaded_ && loadGeneticParameters(error) == 0) {
    AOS << "\nthe .par file has not been read\n" << std::endl;
    AOS << "ERROR: " << error << std::endl;
    return -1.0f;
  }
  if (c < 0 || c >= static_cast<int>(chromosomes_.size())) {
    AOS << "ERROR: the genetic parameter file holds " << chromosomes_.size() << " chromosomes; chromosome " << c + 1
        << " was asked for" << std::endl;
    return -1.0f;
  }
  const ChromosomeParams& chromosome = chromosomes_[static_cast<std::size_t>(c)];
  numBlocks = static_cast<int>(chromosome.blocks.size());
  // Written only when the per-chromosome array exists and c is below numIndepLoci; numBlocks
  // itself is always set.
  if (numBlocksPerChromosome != nullptr && c < numIndepLoci) numBlocksPerChromosome[c] = numBlocks;
  AOS << "\nNumber of linkage blocks to simulate : " << numBlocks << "\n";
  chromosomeBlockSizes_.clear();
  // A chromosome's block sizes are the same at every reading: its list
  // takes them at the first, instead of growing by them at every
  // simulation (a phase of a million simulations would otherwise hold
  // millions of entries, copied again at every growth).
  const bool listBlocks = blockSizes != nullptr && c < blockSizesCount_ && blockSizes[c].count == 0;
  const int loci = chromosome.numLoci();
  const int blocks = static_cast<int>(chromosome.blocks.size());
  // Per-block tables grow by one entry per block and per-locus tables by one per locus, so room
  // for each is made once before the loop.
  makeRoom(*snpMinFrequencies, blocks);
  makeRoom(*transitionRatios, blocks);
  makeRoom(*recombRates, loci);
  makeRoom(*mutTypes, loci);
  makeRoom(*mutationRates, loci);
  makeRoom(*microsatRanges, loci);
  makeRoom(*geometricParams, loci);
  // Each block adds one entry to snpMinFrequencies and transitionRatios and numLoci copies to each
  // per-locus table; a block of 3 loci at rate r puts r, r, r into recombRates.
  for (const LinkageBlock& b : chromosome.blocks) {
    chromosomeBlockSizes_.push_back(b.numLoci);
    if (listBlocks) blockSizes[c].Add(b.numLoci);
    if (recombTotalPerChromosome != nullptr && c < numIndepLoci) {
      // Adds each block's rate to whatever total chromosome c already holds, whether or not
      // blockSizes is filled.
      recombTotalPerChromosome[c] += static_cast<float>(b.recombinationRate);
    }
    snpMinFrequencies->Add(b.snpMinFrequency);
    transitionRatios->Add(b.transitionRatio);
    appendCopies(*recombRates, b.numLoci, b.recombinationRate);
    appendCopies(*mutTypes, b.numLoci, static_cast<int>(b.type));
    appendCopies(*mutationRates, b.numLoci, b.mutationRate);
    appendCopies(*microsatRanges, b.numLoci, b.range);
    appendCopies(*geometricParams, b.numLoci, b.geometricParam);
    AOS << "\nNumber of partially linked " << mutTypeName(b.type) << ", recombination and mutation rates: "
        << b.numLoci << " " << b.recombinationRate << " " << b.mutationRate << "\n";
  }
  numLoci = chromosome.numLoci();
  TNode::num_linked_loci = numLoci;
  float sum = 0.0f;
  // Sums entries 0 to numLoci - 2 from the start of recombRates, which hold this chromosome only
  // when Initialize_Recomb_Genetic_Param emptied the tables first. For blocks (2 loci, 0.1) and (1
  // locus, 0.2) the table is 0.1, 0.1, 0.2 and the sum is 0.2.
  for (int k = 0; k + 1 < numLoci; ++k) sum += static_cast<float>((*recombRates)[k]);
  recombSum = sum;
  updateRecombinationFlag();
  return sum;
}

// The result is 1 when the parameters cannot be loaded, and otherwise the count of loci over every
// chromosome; numBlocks ends with the block count of the last chromosome.
int TDemeCollection::ComputeTotalLociLength() {
  std::string error;
  if (!chromosomesLoaded_ && loadGeneticParameters(error) == 0) {
    AOS << "\nthe .par file has not been read\n" << std::endl;
    AOS << "ERROR: " << error << std::endl;
    return 1;
  }
  int total = 0;
  for (const ChromosomeParams& chromosome : chromosomes_) {
    numBlocks = static_cast<int>(chromosome.blocks.size());
    total += chromosome.numLoci();
  }
  return total;
}

// The tables keep their memory from one chromosome to the next: a phase
// empties them once per chromosome and simulation.
void TDemeCollection::Initialize_Recomb_Genetic_Param() {
  chromosomeBlockSizes_.clear();
  // If any one table is missing, makeParameterTables builds the set and the counts are not reset
  // here.
  if (recombRates == nullptr || mutationRates == nullptr || mutTypes == nullptr || snpMinFrequencies == nullptr ||
      microsatRanges == nullptr || geometricParams == nullptr || transitionRatios == nullptr) {
    makeParameterTables();
    return;
  }
  // Only the counts drop to 0, so the next readRecombParams overwrites the old entries without
  // reallocating.
  recombRates->count = 0;
  mutationRates->count = 0;
  mutTypes->count = 0;
  snpMinFrequencies->count = 0;
  microsatRanges->count = 0;
  geometricParams->count = 0;
  transitionRatios->count = 0;
}

void TDemeCollection::Clean_Serialvariable() {
  // Rebuilds the ancient-sample tables and zeroes both counters, so a new reading of the sample
  // file starts without earlier ancient samples.
  makeAncientTables();
  numAncientSamples = 0;
  numAncientLeft = 0;
}

// ---------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------

int TDemeCollection::GetCellindexFromCoordinates(const float& y, const float& x) {
  // The parameters come in (y, x) order while coordinatesToCell takes x before y. The result is -1
  // when there is no header, the point is outside the grid, or no cell is stored there.
  int row = -1;
  int col = -1;
  const ::cell* c = nullptr;
  if (link.header != nullptr && coordinatesToCell(*link.header, x, y, row, col) && link.matrix != nullptr) {
    c = link.matrix[row][col];
  }
  if (c == nullptr) {
    AOS << " ERROR: {TDemeCollection::GetDemeFromCoordinates()} [a serial samples is out of World coordinates!]"
        << std::endl;
    return -1;
  }
  return c->dbIndex;
}

int TDemeCollection::ExtractNumSamples() {
  const my_string path = link.settings->getParameterFast(STR_SampleFile, true);
  // The number comes from the head of the sample file, not from counting its lines.
  return leadingCountOfFile(path.c_str());
}

// ---------------------------------------------------------------------------
// Sample file
// ---------------------------------------------------------------------------

namespace {

void sampleFileError(const std::string& message) {
  AOS << "ERROR: {TDemeCollection::readCoalSimParams()} [" << message << "]" << std::endl;
}

}  // namespace

// Where a sample line stands and whether the genetic phase can use it; the
// message of the first check it fails goes to the log.
int TDemeCollection::acceptSample(const SampleLine& line, int endTime, int& generation, ::cell*& where,
                                  int& row, int& col, bool& warnedWater, SampleTotals& taken) {
  // The checks run in order: grid position, date, layer, land, density, then what earlier samples
  // already took. The caller skips the line on any result other than SAMPLE_ACCEPTED, including
  // SAMPLE_STOPS.
  const std::string name = line.name.c_str();
  if (link.header == nullptr || !coordinatesToCell(*link.header, line.x, line.y, row, col)) {
    AOS << " ERROR: [the population '" << name << "' is out of World coordinates!]" << std::endl;
    return SAMPLE_SKIPPED;
  }
  // A missing generation means the end time, and a later one is clamped to it: with endTime 1000,
  // a sample dated 1200 becomes a modern sample at 1000.
  generation = line.hasGeneration ? std::min(line.generation, endTime) : endTime;
  if (generation < 1) {
    AOS << " ERROR:  [the date (" << generation << ") of sample '" << name << "' is out of the simulated period [1,"
        << endTime << "]!]" << std::endl;
    return SAMPLE_SKIPPED;
  }
  // A setting of 0 or fewer demes per cell is treated as one layer, so only layer 0 passes.
  if (line.layer < 0 || line.layer >= std::max(NbDemePerCell, 1)) {
    AOS << "ERROR:[the no of deme # " << name << " does not exist!]" << std::endl;
    return SAMPLE_STOPS;
  }
  where = link.matrix != nullptr ? link.matrix[row][col] : nullptr;
  if (where == nullptr || !where->emerged) {
    // The general note is printed once per reading through warnedWater, while each sample on water
    // still gets its own warnings.
    if (!warnedWater) AOS << "\nOne or more samples can not be used, see Friction.log for more details." << std::endl;
    warnedWater = true;
    AOS << " WARNING: [the population '" << name << "' is on the water!]" << std::endl;
    AOS << "WARNING: [the population '" << name << "' is on the water!]" << std::endl;
    return SAMPLE_SKIPPED;
  }
  // A sample is taken from the individuals living there at its date; an
  // ancient one enters the tree only when it is smaller than its deme then.
  const int N = link.history.N(where->dbIndex, line.layer, generation);
  const bool ancient = generation < endTime;
  // A modern sample needs N at least its size, an ancient one N strictly larger: with N = 20 and
  // size 20 the modern sample passes and the ancient one is skipped.
  if (N < line.size || (ancient && N <= line.size)) {
    AOS << " WARNING:  [the population '" << name << "' has not been colonised or it's density (" << N << ") is "
        << (N < line.size ? "smaller than" : "not larger than") << " the sample size (" << line.size << ")!]"
        << std::endl;
    return SAMPLE_SKIPPED;
  }
  // The samples of one deme and date are all drawn from those individuals.
  long long& total = taken[std::make_tuple(where->dbIndex, line.layer, generation)];
  const long long together = total + line.size;
  // The same rule applies to the running total: with N = 30, 10 copies already taken and a sample
  // of 20, together is 30, which a modern sample may reach but an ancient one may not.
  if (together > N || (ancient && together >= N)) {
    AOS << " WARNING:  [the population '" << name << "' is not used: with the samples before it of its cell, layer "
        << "and generation it would take " << together << " gene copies from a density of " << N << "!]"
        << std::endl;
    return SAMPLE_SKIPPED;
  }
  // Only accepted samples count toward the total, so a skipped sample leaves room for later ones.
  total = together;
  return SAMPLE_ACCEPTED;
}

bool TDemeCollection::addAcceptedSample(const SampleLine& line, int sampleIndex, int generation, ::cell* where,
                                        int row, int col, bool ancient) {
  // Before the sample's log line, which its deme completes: an error line
  // of the immigrant file then stands on a line of its own.
  if (link.world != nullptr && link.settings->getIntParameterFast(INT_ImmigDistrFile, false) == 1 &&
      link.world->CountAndWriteImmigrants(row, col, line.layer) == 0) {
    // Returning false makes readCoalSimParams stop with -1, and the samples added before this one
    // stay in place.
    return false;
  }
  if (ancient) {
    AOS << "-> Ancient sample \"" << line.name << "\" (n= " << line.size << ") at generation " << generation
        << " (layer " << line.layer << ")";
    // The six ancient tables gain one entry each in the same order, so index i describes the same
    // ancient sample in all of them.
    ancientNames->Add(line.name);
    ancientDates->Add(generation);
    ancientSizes->Add(line.size);
    ancientLayers->Add(line.layer);
    ancientY->Add(line.y);
    ancientX->Add(line.x);
    ++numAncientSamples;
    ++numAncientLeft;
  } else {
    AOS << "-> Modern sample \"" << line.name << "\" (n= " << line.size << ", layer " << line.layer << ")";
  }
  // Holds one flag per accepted sample, modern or ancient, in acceptance order.
  sampleIsAncient->push_back(ancient);
  int firstAncient = 0;
  addDeme(where, line.name, line.size, line.layer, sampleIndex, ancient, firstAncient);
  // addDeme sets firstAncient; it is recorded only for ancient samples, at the same index as their
  // other ancient entries.
  if (ancient) ancientFirstTips->Add(firstAncient);
  return true;
}

int TDemeCollection::readCoalSimParams() {
  const int genotypic = link.settings->getIntParameterFast(INT_GenotypicData, true);
  const my_string path = link.settings->getParameterFast(STR_SampleFile, true);
  std::vector<SampleLine> lines;
  std::string error;
  // A failed read empties the ancient tables and the samples before reporting, so no part of an
  // earlier reading survives.
  if (!readSampleLines(path, genotypic != 0, std::max(NbDemePerCell, 1), lines, error)) {
    Clean_Serialvariable();
    samples.clear();
    sampleFileError(error);
    return 0;
  }
  return readCoalSimParams(lines);
}

// The result is 1 when at least one line is accepted, 0 when none is, and -1 when adding an
// accepted sample fails. The sample index passed on is the line's position in lines, counting
// skipped lines.
int TDemeCollection::readCoalSimParams(const std::vector<SampleLine>& lines) {
  const int endTime = link.settings->getIntParameterFast(INT_EndTime, true);
  Clean_Serialvariable();
  samples.clear();
  const my_string path = link.settings->getParameterFast(STR_SampleFile, true);
  bool warnedWater = false;
  int accepted = 0;
  SampleTotals taken;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SampleLine& line = lines[i];
    int generation = endTime;
    ::cell* where = nullptr;
    int row = -1;
    int col = -1;
    if (acceptSample(line, endTime, generation, where, row, col, warnedWater, taken) != SAMPLE_ACCEPTED) continue;
    // A sample is ancient exactly when its generation, after clamping, falls before endTime.
    if (!addAcceptedSample(line, static_cast<int>(i), generation, where, row, col, generation < endTime)) return -1;
    ++accepted;
  }
  if (accepted == 0) {
    sampleFileError(std::string("no sample of the sample file '") + path.c_str() + "' can be used");
    return 0;
  }
  return 1;
}
