// The readers of the sample file and of the genetic parameter file, and the
// per-locus, per-block and ancient-sample tables they fill.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "cell.h"
#include "deme.h"
#include "globalDefs.h"
#include "gridHeader.h"
#include "settings.h"

// ---------------------------------------------------------------------------
// Genetic parameter file
// ---------------------------------------------------------------------------

int TDemeCollection::loadGeneticParameters(std::string& error) {
  chromosomesLoaded_ = false;
  const my_string path = link.settings->getParameterFast(STR_GeneticFile, true);
  if (!parseGeneticFile(path.c_str(), chromosomes_, error)) return 0;
  chromosomesLoaded_ = true;
  return 1;
}

namespace {

// Appends n copies of value to a table.
template <class T>
void appendCopies(MY_TArrayAsVector<T>& table, int n, const T& value) {
  for (int k = 0; k < n; ++k) table.Add(value);
}

}  // namespace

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
  if (numBlocksPerChromosome != nullptr && c < numIndepLoci) numBlocksPerChromosome[c] = numBlocks;
  AOS << "\nNumber of linkage blocks to simulate : " << numBlocks << std::endl;
  for (const LinkageBlock& b : chromosome.blocks) {
    if (blockSizes != nullptr && c < blockSizesCount_) blockSizes[c].Add(b.numLoci);
    if (recombTotalPerChromosome != nullptr && c < numIndepLoci) {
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
        << b.numLoci << " " << b.recombinationRate << " " << b.mutationRate << std::endl;
  }
  numLoci = chromosome.numLoci();
  TNode::num_linked_loci = numLoci;
  float sum = 0.0f;
  for (int k = 0; k + 1 < numLoci; ++k) sum += static_cast<float>((*recombRates)[k]);
  recombSum = sum;
  updateRecombinationFlag();
  return sum;
}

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

void TDemeCollection::Initialize_Recomb_Genetic_Param() { makeParameterTables(); }

void TDemeCollection::Clean_Serialvariable() {
  makeAncientTables();
  numAncientSamples = 0;
  numAncientLeft = 0;
}

// ---------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------

int TDemeCollection::GetCellindexFromCoordinates(const float& y, const float& x) {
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
  std::ifstream in(path.c_str());
  if (!in.is_open()) return 0;
  std::string line;
  std::getline(in, line);
  int count = 0;
  std::istringstream(line) >> count;
  return count;
}
