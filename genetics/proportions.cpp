// Lineage proportions of two-layer runs: which share of the sampled gene
// copies descends from the founding of the second layer, over the whole
// sample and per sampled deme, kept per simulation and chromosome and
// written to one file per simulation. Also the two matrices of the
// collection that no step of a run fills.
#include <algorithm>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"
#include "populationSource.h"

// Every entry starts at this value, which stays where no proportion is
// computed (chromosomes with recombination, failed trees).
constexpr float kNoProportion = 999999.0f;

void TDemeCollection::creatPropLineagesMatrix(const int& S, const int& D) {
  delete_PropLineagesMatrix();
  const int rows = D >= 0 ? D + 1 : 0;
  const int simulations = std::max(S, 0);
  const int chromosomes = std::max(numIndepLoci, 0);
  try {
    propLineagesMatrix = new float**[static_cast<std::size_t>(std::max(rows, 1))]();
    propRows_ = rows;
    propSimulations_ = simulations;
    propChromosomes_ = chromosomes;
    for (int r = 0; r < rows; ++r) {
      propLineagesMatrix[r] = new float*[static_cast<std::size_t>(std::max(simulations, 1))]();
      for (int s = 0; s < simulations; ++s) {
        propLineagesMatrix[r][s] = new float[static_cast<std::size_t>(std::max(chromosomes, 1))];
        std::fill(propLineagesMatrix[r][s], propLineagesMatrix[r][s] + std::max(chromosomes, 1), kNoProportion);
      }
    }
  } catch (const std::bad_alloc&) {
    delete_PropLineagesMatrix();
    const char* message = "TDemeCollection::creatPropLineagesMatrix() : Memory allocation problem. Exiting program";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
}

// Released with the dimensions it was made with, whatever the counts of the
// collection have become since.
void TDemeCollection::delete_PropLineagesMatrix() {
  if (propLineagesMatrix == nullptr) return;
  for (int r = 0; r < propRows_; ++r) {
    if (propLineagesMatrix[r] == nullptr) continue;
    for (int s = 0; s < propSimulations_; ++s) delete[] propLineagesMatrix[r][s];
    delete[] propLineagesMatrix[r];
  }
  delete[] propLineagesMatrix;
  propLineagesMatrix = nullptr;
  propRows_ = 0;
  propSimulations_ = 0;
  propChromosomes_ = 0;
}

float* TDemeCollection::propEntry(int row, int simulation, int chromosome) const {
  if (propLineagesMatrix == nullptr || row < 0 || row >= propRows_ || simulation < 0 ||
      simulation >= propSimulations_ || chromosome < 0 || chromosome >= propChromosomes_) {
    return nullptr;
  }
  return &propLineagesMatrix[row][simulation][chromosome];
}

// ---------------------------------------------------------------------------
// Which sampled lineages descend from the founding of the second layer
// ---------------------------------------------------------------------------

namespace {

// The sources founded last (at generation T, the latest start above 0):
// their cells and the layer their founders were taken from.
struct FoundingSources {
  int T = 0;
  std::vector<int> cells;
  std::vector<int> otherLayers;
  std::vector<int> layers;
  int count() const { return static_cast<int>(cells.size()); }
};

bool findFoundingSources(const PopulationVector& sources, FoundingSources& founding) {
  founding.T = 0;
  for (int i = 0; i < sources.count; ++i) {
    if (sources.sources[i].startGeneration != 0) founding.T = sources.sources[i].startGeneration;
  }
  if (founding.T <= 0) return false;
  for (int i = 0; i < sources.count; ++i) {
    const PopulationSource& s = sources.sources[i];
    if (s.startGeneration != founding.T) continue;
    founding.cells.push_back(s.cellIndex);
    founding.otherLayers.push_back(1 - s.layer);
    founding.layers.push_back(s.layer);
  }
  return true;
}

int entryLayer(const TNode* node, int j) {
  const MY_TArrayAsVector<int>* layers = node->layerVector;
  return layers != nullptr && j < layers->count ? layers->data[j] : -1;
}

int historyEntries(const TNode* node) {
  if (node->locationVector == nullptr || node->timeVector == nullptr) return 0;
  return std::min(node->locationVector->count, node->timeVector->count);
}

// Founding sources matched by one history entry at generation T - 1: the
// entry lies in a source's cell, in the layer the founders came from, and
// the lineage stayed in that cell over the step that led to it.
int entryMatches(const TNode* node, int j, int k, const int* cells, const int* otherLayers) {
  if (j == 0) return 0;
  const int* location = node->locationVector->data;
  if (location[j - 1] != location[j]) return 0;
  const int layer = entryLayer(node, j);
  int matches = 0;
  for (int s = 0; s < k; ++s) {
    if (cells[s] == location[j] && otherLayers[s] == layer) ++matches;
  }
  return matches;
}

// The source-derivation test of one tip: the number of founding sources its
// lineage matches at the first entry of generation T - 1 that matches any.
// The walk ends at the first entry older than T - 1, and never examines the
// root (a node without ancestor).
int sourceMatches(const TNode* tip, int k, int T, const int* cells, const int* otherLayers) {
  for (const TNode* node = tip; node->ancestor != nullptr; node = node->ancestor) {
    const int entries = historyEntries(node);
    for (int j = 0; j < entries; ++j) {
      const int generation = node->timeVector->data[j];
      if (generation >= T) continue;
      if (generation < T - 1) return 0;
      const int matches = entryMatches(node, j, k, cells, otherLayers);
      if (matches > 0) return matches;
    }
  }
  return 0;
}

bool madeInLayerOne(const TNode* node) { return node != nullptr && entryLayer(node, 0) == 1; }

// Generation of a node's first history entry; a node without history loses
// against every node that has one.
long long firstGeneration(const TNode* node) {
  return historyEntries(node) > 0 ? node->timeVector->data[0] : std::numeric_limits<long long>::min();
}

// Appends the nodes from `start` up through `ancestor` to `path`, R
// included; false when the chain ends without meeting R (R null: the chain
// is followed to its top).
bool climbTo(const TNode* start, const TNode* R, std::vector<const TNode*>& path) {
  for (const TNode* node = start; node != nullptr; node = node->ancestor) {
    path.push_back(node);
    if (node == R) return true;
  }
  return false;
}

// Position in `path` (at or after `from`) of the first node met when
// climbing from x; the position of R (the last of the path) when x's climb
// reaches R before any; -1 when it reaches neither.
int firstSharedPosition(const TNode* x, const TNode* R, const std::vector<const TNode*>& path,
                        const std::vector<int>& positionOf, int from) {
  for (const TNode* node = x; node != nullptr; node = node->ancestor) {
    if (node == R) return static_cast<int>(path.size()) - 1;
    const std::size_t index = static_cast<std::size_t>(node->treeIndex);
    if (index < positionOf.size() && positionOf[index] >= from) return positionOf[index];
  }
  return -1;
}

const TNode* youngestOf(const std::vector<const TNode*>& path, int from) {
  const TNode* best = path[static_cast<std::size_t>(from)];
  for (std::size_t i = static_cast<std::size_t>(from) + 1; i < path.size(); ++i) {
    if (firstGeneration(path[i]) > firstGeneration(best)) best = path[i];
  }
  return best;
}

[[noreturn]] void proportionOutOfMemory(const char* message) {
  AOS << message << std::endl;
  throw TException(message, EXC_FATAL);
}

// The youngest common ancestor of the tips sampled in (deme, layer): the
// path of the first such tip up to the root of locus 0, cut at the point
// where each further tip's climb meets it, and the youngest node left.
// Null when no tip lies there, or when a climb of several tips cannot reach
// the root (no root, or a tip outside its tree). A run of one tip keeps its
// own path: its parent, or the tip itself when it has none.
const TNode* sampleMRCA(const TTree& tree, int deme, int layer) {
  const TNode* R = tree.locusMRCA != nullptr && tree.numLoci > 0 ? tree.locusMRCA[0] : nullptr;
  const int tips = std::min(tree.numTips, tree.nodeCount());
  int first = 0;
  while (first < tips && !(tree.nodeAt(first)->sampleDeme == deme && tree.nodeAt(first)->sampleLayer == layer)) ++first;
  if (first == tips) return nullptr;
  const TNode* firstTip = tree.nodeAt(first);
  std::vector<const TNode*> path;
  const bool reached = climbTo(firstTip->ancestor != nullptr ? firstTip->ancestor : firstTip, R, path);
  std::vector<int> positionOf(static_cast<std::size_t>(tree.nodeCount()), -1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::size_t index = static_cast<std::size_t>(path[i]->treeIndex);
    if (index < positionOf.size()) positionOf[index] = static_cast<int>(i);
  }
  int from = 0;
  for (int k = first + 1; k < tips; ++k) {
    const TNode* x = tree.nodeAt(k);
    if (x->sampleDeme != deme || x->sampleLayer != layer || x->number == firstTip->number) continue;
    if (!reached) return nullptr;
    from = firstSharedPosition(x, R, path, positionOf, from);
    if (from < 0) return nullptr;
  }
  return youngestOf(path, from);
}

}  // namespace

namespace {

const TNode* sampleMRCAOrFail(const TTree& tree, int deme, int layer) {
  try {
    return sampleMRCA(tree, deme, layer);
  } catch (const std::bad_alloc&) {
    proportionOutOfMemory("\nTTree::FindSampleMRCA(): unable to allocate memory\n");
  }
}

// Per sampled deme (by the tips' demeIndex): its tips, the source matches
// of their lineages, and its first tip.
struct DemeTally {
  int total = 0;
  int found = 0;
  const TNode* firstTip = nullptr;
};

std::vector<DemeTally> tallyByDeme(const TTree& tree, int demes, const FoundingSources& f) {
  std::vector<DemeTally> tallies(static_cast<std::size_t>(std::max(demes, 0)));
  const int tips = std::min(tree.numTips, tree.nodeCount());
  for (int i = 0; i < tips; ++i) {
    const TNode* tip = tree.nodeAt(i);
    if (tip->demeIndex < 0 || tip->demeIndex >= demes) continue;
    DemeTally& tally = tallies[static_cast<std::size_t>(tip->demeIndex)];
    if (tally.firstTip == nullptr) tally.firstTip = tip;
    ++tally.total;
    tally.found += sourceMatches(tip, f.count(), f.T, f.cells.data(), f.otherLayers.data());
  }
  return tallies;
}

void storeProportion(const TDemeCollection& collection, int row, int s, int c, float value) {
  if (float* entry = collection.propEntry(row, s, c)) *entry = value;
}

}  // namespace

int TTree::FindSampleMRCA(const int& deme, const int& layer) const {
  const TNode* mrca = sampleMRCAOrFail(*this, deme, layer);
  return mrca != nullptr ? mrca->number : -1;
}

float TTree::CountLineagesProportion(const int& k, const int& T, const int* cells, const int* otherLayers,
                                     const int* /*sourceLayers*/) const {
  const int tips = std::min(numTips, nodeCount());
  if (tips <= 0) return kNoProportion;
  if (madeInLayerOne(nodes.back())) return 1.0f;
  int found = 0;
  for (int i = 0; i < tips; ++i) found += sourceMatches(nodeAt(i), k, T, cells, otherLayers);
  return static_cast<float>(found) / static_cast<float>(numTips);
}

// Row 0 holds the share over all tips, row d + 1 the share over the tips of
// sampled deme d. A deme without tips keeps its row untouched. When the
// common-ancestor search of a deme fails (see sampleMRCA), its share is the
// direct count of its lineages, without the rule of the common ancestor.
int TTree::LineagesProportionInSamples(const PopulationVector& sources, const int& s, const int& c) {
  try {
    FoundingSources founding;
    if (!findFoundingSources(sources, founding)) {
      AOS << "ERROR WHEN COMPUTING INTROGRESSION: expansion time of layer 2 must be > 0 !" << std::endl;
      return 0;
    }
    if (owner == nullptr) return 1;
    storeProportion(*owner, 0, s, c,
                    CountLineagesProportion(founding.count(), founding.T, founding.cells.data(),
                                            founding.otherLayers.data(), founding.layers.data()));
    const std::vector<DemeTally> tallies = tallyByDeme(*this, owner->numSampledDemes, founding);
    for (std::size_t d = 0; d < tallies.size(); ++d) {
      const DemeTally& tally = tallies[d];
      if (tally.total == 0) continue;
      const TNode* mrca = sampleMRCAOrFail(*this, tally.firstTip->sampleDeme, tally.firstTip->sampleLayer);
      const int found = madeInLayerOne(mrca) ? tally.total : tally.found;
      storeProportion(*owner, static_cast<int>(d) + 1, s, c,
                      static_cast<float>(found) / static_cast<float>(tally.total));
    }
  } catch (const std::bad_alloc&) {
    proportionOutOfMemory("\nTTree::LineagesProportionInSamples(): unable to allocate memory\n");
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The proportion file of one simulation
// ---------------------------------------------------------------------------

namespace {

bool chromosomeRecombines(const TDemeCollection& d, int c) {
  const bool recombination = d.recombTotalPerChromosome != nullptr && d.recombTotalPerChromosome[c] > 0.0f;
  const bool severalBlocks = d.numBlocksPerChromosome != nullptr && d.numBlocksPerChromosome[c] > 1;
  return recombination || severalBlocks;
}

const char* firstSampleName(const TDemeCollection& d, int k) {
  const DemeSlot& slot = d.sampledDemeList[static_cast<std::size_t>(k)];
  const TDeme* deme = d.deme(slot.cellIndex, slot.layer);
  return deme != nullptr && !deme->sampleNames.empty() ? deme->sampleNames[0].c_str() : "";
}

}  // namespace

int TDemeCollection::writePropLineagesMatrix(const int& s, const my_string& base) {
  const std::string path = std::string(base.c_str()) + "_Proportion_" + std::to_string(s + 1) + ".prop";
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return 0;
  const int demesWritten = std::min(numSampledDemes, static_cast<int>(sampledDemeList.size()));
  out << "Proportion of lineages sampled in P2 which derived from the P2 source population\n";
  out << "#Chrom\t";
  for (int k = 0; k < demesWritten; ++k) out << firstSampleName(*this, k) << "\t";
  out << "\n";
  for (int j = 1; j <= numIndepLoci; ++j) {
    if (chromosomeRecombines(*this, j - 1)) {
      out << "Chrom_" << j << " Not available with recombination!\n";
      continue;
    }
    out << "Chrom_" << j << "\t";
    for (int k = 1; k <= demesWritten; ++k) {
      const float* value = propEntry(k, s, j - 1);
      out << static_cast<double>(value != nullptr ? *value : kNoProportion) << "\t";
    }
    out << "\n";
  }
  out.close();
  return out.fail() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Matrices that no step of a run fills
// ---------------------------------------------------------------------------

void TDemeCollection::creatPopMRCALocations(const int& n, const int& m) {
  delete_MRCAPopMatrix();
  const int rows = std::max(m, 0);
  const std::size_t width = static_cast<std::size_t>(std::max(n, 0));
  try {
    mrcaPopMatrix = new int*[static_cast<std::size_t>(std::max(rows, 1))]();
    mrcaPopRows_ = rows;
    mrcaPopWidth_ = static_cast<int>(width);
    for (int r = 0; r < rows; ++r) {
      mrcaPopMatrix[r] = new int[std::max<std::size_t>(width, 1)];
      std::fill(mrcaPopMatrix[r], mrcaPopMatrix[r] + width, 999999);
    }
  } catch (const std::bad_alloc&) {
    delete_MRCAPopMatrix();
    proportionOutOfMemory("TDemeCollection::creatPopMRCALocations() : Memory allocation problem. Exiting program");
  }
}

void TDemeCollection::createHaplotypeMatrix(const int& n) {
  delete_Haplotype_Matrix();
  const int rows = std::max(numTaxa, 0) + 1;
  const long long width = static_cast<long long>(std::max(numIndepLoci, 0)) * std::max(n, 0);
  try {
    if (width > std::numeric_limits<int>::max()) throw std::bad_alloc();
    haplotypeMatrix = new int*[static_cast<std::size_t>(rows)]();
    haplotypeRows_ = rows;
    haplotypeWidth_ = static_cast<int>(width);
    for (int r = 0; r < rows; ++r) {
      haplotypeMatrix[r] = new int[static_cast<std::size_t>(std::max(width, 1LL))]();
    }
  } catch (const std::bad_alloc&) {
    delete_Haplotype_Matrix();
    haplotypeWidth_ = 0;
    proportionOutOfMemory("TDemeCollection::createHaplotypeMatrix() : Memory allocation problem. Exiting program");
  }
}

// Clears the values of the current chromosome count, never beyond the rows
// as they were made.
void TDemeCollection::resetHaplotypeMatrix() {
  if (haplotypeMatrix == nullptr) return;
  const long long wanted = static_cast<long long>(std::max(numIndepLoci, 0)) * std::max(numLoci, 0);
  const int width = static_cast<int>(std::min<long long>(wanted, haplotypeWidth_));
  for (int r = 0; r < haplotypeRows_; ++r) std::fill(haplotypeMatrix[r], haplotypeMatrix[r] + width, 0);
}
