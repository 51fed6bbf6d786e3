// The genetic phase of one demographic simulation: the hand-over from the
// World to the coalescent. It checks that the phase can run on the recorded
// history, reads the sample and genetic parameter files, and runs
// NumGeneticSimulations coalescent simulations over every chromosome, each
// leaving its gene trees, mutations and output files.
//
// Failures are failures: a setting, input file or output file that the
// phase cannot use, or a simulation whose gene tree could not be completed,
// is reported in the log and on the console and the phase returns 0, so
// that the run ends with status 1. Nothing per generation or per simulation
// re-reads a file or flushes the log.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"
#include "mutation.h"
#include "public.h"
#include "settings.h"
#include "world.h"

namespace {

bool pathHasSeparator(const my_string& path) { return path.contains('/') != 0 || path.contains('\\') != 0; }

// The text after the last '/' or '\\' (the whole text when it holds none).
my_string withoutDirectory(const my_string& path) {
  my_string name = path;
  if (pathHasSeparator(name)) name.rm_path();
  return name;
}

// The text before the first occurrence of a suffix; empty when the text
// does not hold it.
my_string beforeFirst(const my_string& text, const char* suffix) {
  const int at = text.rfind(suffix);
  if (at <= 0) return my_string();
  std::string kept(text.c_str(), static_cast<std::size_t>(at));
  return my_string(kept.c_str());
}

// The log echoes its error lines to standard error.
void tellError(const std::string& message) {
  AOS << message << std::endl;
  std::cout << message << std::endl;
}

// Sums over the simulations of what their completed chromosome trees add
// up to, for the mean tree lengths at the end of the tree files. The
// squares are those of each simulation's total: the standard deviation is
// taken over simulations, whatever the number of chromosomes.
struct TreeLengthSums {
  std::int64_t mutations = 0;
  std::int64_t mutationsSquared = 0;
  double length = 0.0;
  double lengthSquared = 0.0;
  // The running simulation's totals.
  std::int64_t simulationMutations = 0;
  double simulationLength = 0.0;

  void addChromosome(std::int64_t M, double length) {
    simulationMutations += M;
    simulationLength += length;
  }
  void endSimulation() {
    mutations += simulationMutations;
    mutationsSquared += simulationMutations * simulationMutations;
    length += simulationLength;
    lengthSquared += simulationLength * simulationLength;
    simulationMutations = 0;
    simulationLength = 0.0;
  }
};

class GeneticPhase {
 public:
  explicit GeneticPhase(World& w) : w_(w), s_(w.settings), demes_(w.demeCollection) {}

  int run() {
    readSettings();
    if (!loadParameterFile() || !checkSources()) return 0;
    prepareCollection();
    if (!openPhaseOutputs() || !readSamples()) return closeOnFailure();
    readFirstChromosome();
    startTrees();
    for (int s = 1; s <= w_.numSimulations; ++s) {
      if (!runSimulation(s)) return closeOnFailure();
    }
    return finish();
  }

 private:
  // ---- start of the phase ----

  // Every setting the phase needs, read once before anything is written:
  // a missing one throws the settings' own fatal error.
  void readSettings() {
    isGenotypic_ = s_.getIntParameterFast(INT_GenotypicData, true);
    w_.numSimulations = s_.getIntParameterFast(INT_NumGeneticSimulations, true);
    s_.getParameterFast(STR_SampleFile, true);
    s_.getParameterFast(STR_GeneticFile, true);
    layers_ = NbDemePerCell > 1 ? 2 : 1;
    if (layers_ > 1) propFile_ = s_.getIntParameterFast(INT_PropFile, true);
    nexus_ = s_.getIntParameterFast(INT_NexusFile, false) == 1;
    coalescenceTimes_ = s_.getIntParameterFast(INT_TemporalCoalescenceFile, false);
    genealogies_ = s_.getIntParameterFast(INT_GenealogiesFile, false) == 1;
    numSources_ = s_.numPopulationSources;
    oneOrigin_ = layers_ == 1 && numSources_ <= 1;
    demes_.initialize(&w_);
    demes_.createDemesFromWorld();
    demes_.readRunValues(!oneOrigin_, numSources_ > 1);
  }

  bool loadParameterFile() {
    w_.numChromosomes = w_.GetNumIndepLoci();
    my_string count;
    count = w_.numChromosomes;
    s_.setParameter("NumIndeLoci", count);
    s_.setIntParameterFast(INT_NumIndeLoci, w_.numChromosomes);
    if (w_.numChromosomes < 1) {
      tellError("****ERROR:{World::SimulateGeneticData()} [Number of chromosome < 1!] (genetic parameter file '" +
                std::string(s_.getParameterFast(STR_GeneticFile, true).c_str()) + "')");
      return false;
    }
    std::string error;
    if (demes_.loadGeneticParameters(error) == 0) {
      tellError("ERROR: " + error + "; genetic simulation aborted");
      return false;
    }
    return true;
  }

  bool checkSources() {
    const PopulationVector& sources = w_.inputUtils.populationVector;
    if (layers_ == 1) {
      for (int i = 0; i < sources.count; ++i) {
        if (sources.sources[i].startGeneration == 0) continue;
        tellError(std::string("****ERROR: Population source ") + sources.sources[i].name.c_str() +
                  " must start at generation 0! Genetic simulation aborted!");
        return false;
      }
      return true;
    }
    for (int i = 0; i < sources.count; ++i) {
      if (sources.sources[i].layer == 1) return true;
    }
    tellError("****ERROR: At least one population source must be located in layer 1! Genetic simulation aborted!");
    return false;
  }

  void prepareCollection() {
    demes_.isGenotypic = isGenotypic_;
    demes_.set_num_linkage_blocks_perchrom();
    demes_.set_tot_recomb_perchrom();
    demes_.numSimulations = w_.numSimulations;
  }

  void buildOutputNames() {
    my_string settingsPart = beforeFirst(withoutDirectory(s_.settingsFileName), ".txt");
    const my_string samplePath = w_.ExtractSamPath();
    const my_string samplePart = withoutDirectory(samplePath);
    my_string directory = samplePath;
    directory.extract_path();
    w_.geneticOutputDir = directory;
    w_.geneticOutputDir += "GeneticsOutput/";
    w_.geneticOutputPrefix = settingsPart;
    w_.geneticOutputPrefix += "_";
    w_.geneticOutputPrefix += samplePart;
    full_ = std::string(w_.geneticOutputDir.c_str()) + w_.geneticOutputPrefix.c_str();
  }

  bool openOutput(std::ofstream& out, const std::string& path) {
    out.open(path, std::ios::out | std::ios::trunc);
    if (out.is_open()) return true;
    tellError("ERROR: {World::SimulateGeneticData()} [the genetic output file '" + path + "' cannot be created]");
    return false;
  }

  bool openPhaseOutputs() {
    buildOutputNames();
    std::error_code ec;
    const std::filesystem::path dir(w_.geneticOutputDir.c_str());
    std::filesystem::create_directory(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
      tellError("ERROR: {World::SimulateGeneticData()} [the genetic output directory '" + dir.string() +
                "' cannot be created]");
      return false;
    }
    if (nexus_ && !openOutput(batch_, full_ + ".bat")) return false;
    if (coalescenceTimes_ != 0 && !openOutput(coal_, full_ + ".coal")) return false;
    return true;
  }

  bool readSamples() {
    if (demes_.readCoalSimParams() == 1) return true;
    tellError("ERROR: {World::SimulateGeneticData()} [no usable sample in the sample file '" +
              std::string(s_.getParameterFast(STR_SampleFile, true).c_str()) + "' (see " + KESTRAVA2_LOG_FILE +
              "); genetic simulation aborted]");
    return false;
  }

  void readChromosomeParameters(int c) {
    demes_.readRecombParams(c);
    w_.numLinkedLoci = demes_.numLoci;
    TNode::num_linked_loci = w_.numLinkedLoci;
  }

  void readFirstChromosome() {
    totalLoci_ = demes_.ComputeTotalLociLength();
    demes_.initializeNumLinkedLociPerBlock(w_.numChromosomes);
    readChromosomeParameters(0);
    my_string loci;
    loci = w_.numLinkedLoci;
    s_.setParameter("NumLinkedLoci", loci);
    s_.setIntParameterFast(INT_NumLinkedLoci, w_.numLinkedLoci);
    demes_.createInitialDemeList();
    TNode::node_count = 0;
    TNode::num_linked_loci = w_.numLinkedLoci;
  }

  void startTrees() {
    if (nexus_) {
      if (!openOutput(trueTrees_, full_ + "_true_trees.trees")) ++failedOutputs_;
      if (!openOutput(mutTrees_, full_ + "_mut_trees.trees")) ++failedOutputs_;
      write_PAUP_trees_section_header(trueTrees_);
      write_PAUP_trees_section_header(mutTrees_);
    }
    model_ = std::fabs(w_.gammaShape) <= 1e-7 ? EQUAL_FREQ_EQUAL_RATES : EQUAL_FREQ_GAMMA_RATES;
    if (w_.gammaShape != 0.0 && firstBlockType() == DNA) {
      TNode::mut_rates.get_new_rates(w_.numLinkedLoci, w_.gammaShape, 1.0, 1.0, w_.gammaCategories);
    }
    demes_.createLineages();
    demes_.set_numLoci();
    demes_.set_numIndepLoci();
    if (coalescenceTimes_ != 0) coal_ << "Coalescence times for every simulations\n";
    demes_.createMRCALocations(w_.numSimulations * w_.numChromosomes);
    if (layers_ > 1) demes_.creatPropLineagesMatrix(w_.numSimulations, demes_.numSampledDemes);
  }

  Mut_Type firstBlockType() const {
    const auto& chromosomes = demes_.geneticParameters();
    if (chromosomes.empty() || chromosomes[0].blocks.empty()) return STANDARD;
    return chromosomes[0].blocks[0].type;
  }

  // ---- one simulation ----

  bool runSimulation(int s) {
    if (s > 1) demes_.resetloci();
    const std::string path = full_ + "_" + std::to_string(s) + ".tsq";
    std::ofstream project;
    if (!openOutput(project, path)) return false;
    w_.projectFilePath = path.c_str();
    write_Tessarin_comment_header(project, demes_.sampledDemeSizes(), w_.numChromosomes);
    bool complete = true;
    for (int c = 1; c <= w_.numChromosomes && complete; ++c) complete = runChromosome(s, c, project);
    if (!complete) ++failedSimulations_;
    sums_.endSimulation();
    if (mixedTypes_) w_.runDataType = STANDARD;
    write_Tessarin_header(sampleGroups(), w_.runDataType, project, demes_.isGenotypic);
    demes_.write_loci_to_Tessarin_file(project, w_.runDataType, demes_.isGenotypic);
    demes_.write_group_section_to_Tessarin_file(project);
    project.close();
    if (project.fail()) {
      tellError("ERROR: {World::SimulateGeneticData()} [the project file '" + path +
                "' could not be written completely]");
      return false;
    }
    return true;
  }

  int sampleGroups() const {
    int groups = 0;
    for (int k = 0; k < demes_.numSampledDemes; ++k) {
      const TDeme* d = demes_.sampledDeme(k);
      if (d != nullptr && d->sampleSize != 0) groups += d->numExtraGroups + 1;
    }
    return groups;
  }

  // ---- one chromosome ----

  bool runChromosome(int s, int c, std::ofstream& project) {
    if (!(s == 1 && c == 1)) {
      readChromosomeParameters(c - 1);
      demes_.tree.ResetNodeFlags();
    }
    recombines_ = TDemeCollection::isRecombination;
    write_Tessarin_chromosome_heading(project, c, demes_.numBlocks);
    describeBlocks(c, project);
    std::ofstream nexus;
    if (nexus_) openNexus(s, c, nexus);
    const bool built = buildTree(s);
    if (built) completeChromosome(s, c, nexus);
    demes_.Initialize_Recomb_Genetic_Param();
    demes_.reset();
    if (!built) {
      tellError("ERROR: {World::SimulateGeneticData()} [the gene tree of chromosome " + std::to_string(c) +
                " of simulation " + std::to_string(s) + " could not be completed (see " + KESTRAVA2_LOG_FILE +
                "); the simulation keeps the chromosomes done so far]");
    }
    return built;
  }

  // The blocks of the chromosome as its parameters were read: what the
  // per-locus tables hold for a block's first locus, and its own values
  // for a block without loci.
  void describeBlocks(int c, std::ofstream& project) {
    const std::vector<LinkageBlock>& blocks = demes_.geneticParameters()[static_cast<std::size_t>(c - 1)].blocks;
    for (int k = 1; k <= static_cast<int>(blocks.size()); ++k) {
      const TessarinBlock block = describeBlock(blocks[static_cast<std::size_t>(k - 1)]);
      noteRunType(c, k, block.type);
      write_Tessarin_block_paragraph(project, k, block);
    }
  }

  TessarinBlock describeBlock(const LinkageBlock& b) {
    TessarinBlock block;
    block.type = b.type;
    block.numLoci = b.numLoci;
    w_.blockMutationRate = b.mutationRate;
    w_.blockRecombinationRate = b.recombinationRate;
    if (b.type == DNA) w_.transitionRatio = b.transitionRatio;
    if (b.type == SNP) w_.snpMinFrequency = b.snpMinFrequency;
    if (b.type == MICROSAT) w_.microsatRange = static_cast<int>(b.range);
    block.recombinationRate = w_.blockRecombinationRate;
    block.mutationRate = w_.blockMutationRate;
    block.microsatRange = w_.microsatRange;
    if (b.type == MICROSAT && w_.microsatRange != 0) TNode::setMicrosatBounds(w_.microsatRange);
    block.minAllele = TNode::min_mic;
    block.maxAllele = TNode::max_mic;
    block.snpMinFrequency = w_.snpMinFrequency;
    return block;
  }

  void noteRunType(int c, int k, int type) {
    const Mut_Type t = type > SNP || type < MICROSAT ? STANDARD : static_cast<Mut_Type>(type);
    if (c == 1 && k == 1) {
      w_.runDataType = t;
      firstType_ = t;
    } else if (t != firstType_) {
      mixedTypes_ = true;
    }
  }

  void openNexus(int s, int c, std::ofstream& nexus) {
    const std::string base = full_ + "_sim" + std::to_string(s) + "_chrom" + std::to_string(c);
    batch_ << "paup " << base << ".pau" << "\n";
    if (!openOutput(nexus, base + ".pau")) ++failedOutputs_;
    write_PAUP_opening(nexus, demes_.numTaxa, w_.numLinkedLoci, demes_.numSampledDemes, w_.blockMutationRate,
                       w_.gammaShape, w_.transitionRatio);
    write_PAUP_header(nexus, (base + ".log").c_str());
    write_PAUP_replicate_number(s, nexus);
    write_PAUP_data_header(demes_.numTaxa, w_.numLinkedLoci, w_.runDataType, nexus);
  }

  bool buildTree(int s) {
    const int result = oneOrigin_ ? demes_.buildTreeOneOriginOneLayerRecombination(s) : demes_.buildTree(s);
    return result != 0;
  }

  void completeChromosome(int s, int c, std::ofstream& nexus) {
    if (layers_ > 1 && !recombines_) {
      demes_.tree.LineagesProportionInSamples(w_.inputUtils.populationVector, s - 1, c - 1);
    }
    const std::int64_t M =
        demes_.sprinkle_mutations(w_.numLinkedLoci, *demes_.mutTypes, static_cast<float>(w_.gammaShape), 1.0f, 1.0f,
                                  static_cast<float>(w_.transitionRatio), w_.microsatRange);
    if (nexus_) writeNexusTrees(s, c, M, nexus);
    if (genealogies_ && !recombines_ &&
        demes_.tree.write_TreeInFile(s, c, full_.c_str()) == 0) {
      tellError("ERROR: {World::SimulateGeneticData()} [the tree-structure file of simulation " + std::to_string(s) +
                " and chromosome " + std::to_string(c) + " cannot be written]");
      ++failedOutputs_;
    }
    demes_.write_locus_data_to_array(*demes_.mutTypes);
    recordCoalescence(s, c);
    ++completedTrees_;
  }

  void writeNexusTrees(int s, int c, std::int64_t M, std::ofstream& nexus) {
    sums_.addChromosome(M, TNode::tree_length);
    demes_.write_samples_to_PAUP_file(nexus, w_.runDataType);
    write_PAUP_end_matrix(nexus);
    write_PAUP_begin_trees(nexus);
    for (int l = 0; l < w_.numLinkedLoci; ++l) {
      write_PAUP_tree_name_perLoc(nexus, s, l, GENERATIONS, c);
      demes_.tree.print_nodes(nexus, GENERATIONS, 1.0f, l);
      write_PAUP_tree_name_perLoc(trueTrees_, s, l, GENERATIONS, c);
      demes_.tree.print_nodes(trueTrees_, GENERATIONS, 1.0f, l);
      if (w_.runDataType == SNP) continue;
      write_PAUP_tree_name_perLoc(mutTrees_, s, l, MUTATIONS, c);
      demes_.tree.print_nodes(mutTrees_, MUTATIONS, 1.0f, l);
    }
    write_PAUP_end(nexus);
    write_PAUP_tree_length_comment(nexus, TNode::tree_length, w_.numLinkedLoci, TNode::count_polym_sites());
    write_PAUP_block(nexus, model_);
    write_PAUP_footer(nexus);
  }

  void recordCoalescence(int s, int c) {
    if (recombines_) {
      if (coalescenceTimes_ != 0) coal_ << " No coalescence distribution when recombination occurs!\n";
      AOS << "WARNING: Recombination occuring, MRCA location map can not be trusted!\n";
      return;
    }
    const TNode* root = demes_.tree.nodeAt(demes_.tree.nodeCount() - 1);
    demes_.mrcaLocations[completedTrees_] = root->historyLength() > 0 ? root->locationVector->data[0] : -1;
    if (coalescenceTimes_ == 0) return;
    coal_ << "Sim_" << s << "_Chrom_" << c;
    if (coalescenceTimes_ == 1) {
      const int n = demes_.numTaxa;
      for (int k = n; k <= 2 * n - 2 && k < demes_.tree.nodeCount(); ++k) {
        const TNode* node = demes_.tree.nodeAt(k);
        coal_ << " " << (node->historyLength() > 0 ? node->timeVector->data[0] : 0);
      }
    }
    coal_ << "\n";
  }

  // ---- end of the phase ----

  int finish() {
    if (layers_ > 1 && propFile_ == 1) {
      for (int s = 0; s < w_.numSimulations; ++s) demes_.writePropLineagesMatrix(s, full_.c_str());
    }
    if (nexus_) writeMeanTreeLengths();
    closeAll();
    AOS << "Genetic simulation done." << std::endl;
    if (failedSimulations_ > 0) {
      tellError("ERROR: {World::SimulateGeneticData()} [" + std::to_string(failedSimulations_) + " of the " +
                std::to_string(w_.numSimulations) + " genetic simulations could not complete their gene trees]");
    }
    return failedSimulations_ == 0 && failedOutputs_ == 0 ? 1 : 0;
  }

  void writeMeanTreeLengths() {
    const double S = w_.numSimulations;
    const double T = totalLoci_;
    const double m = T != 0 ? sums_.length / T : 0.0;
    const double q = T != 0 ? sums_.lengthSquared / (T * T) : 0.0;
    write_PAUP_end(trueTrees_);
    // The sums are of branch lengths times the loci's mutation rates, not of
    // the generations the file's trees show: the label says so.
    trueTrees_ << "\nMean length of the trees (in expected mutations per locus) : " << m / S;
    if (S > 1) writeSd(trueTrees_, (q - m * m / S) / (S - 1));
    const double M = static_cast<double>(sums_.mutations);
    write_PAUP_end(mutTrees_);
    mutTrees_ << "\nMean length of the trees : " << M / S;
    if (S > 1) writeSd(mutTrees_, (static_cast<double>(sums_.mutationsSquared) - M * M / S) / (S - 1));
  }

  static void writeSd(std::ofstream& out, double variance) {
    // Rounding can leave a variance of equal values slightly below 0.
    const double sd = std::sqrt(std::max(variance, 0.0));
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out << " +- " << std::fixed << std::showpoint << std::setw(10) << std::setprecision(5) << sd;
    out.flags(flags);
    out.precision(precision);
    out << " (standard deviation computed over simulations, not over chromosomes if more than one)\n";
  }

  void closeAll() {
    for (std::ofstream* out : {&batch_, &coal_, &trueTrees_, &mutTrees_}) {
      if (!out->is_open()) continue;
      out->close();
      if (out->fail()) ++failedOutputs_;
    }
  }

  int closeOnFailure() {
    closeAll();
    return 0;
  }

  World& w_;
  TExtendedSettings& s_;
  TDemeCollection& demes_;
  std::string full_;
  std::ofstream batch_;
  std::ofstream coal_;
  std::ofstream trueTrees_;
  std::ofstream mutTrees_;
  TreeLengthSums sums_;
  Mut_Model model_ = EQUAL_FREQ_EQUAL_RATES;
  Mut_Type firstType_ = STANDARD;
  int isGenotypic_ = 0;
  int layers_ = 1;
  int propFile_ = 0;
  int coalescenceTimes_ = 0;
  int numSources_ = 0;
  int totalLoci_ = 0;
  int completedTrees_ = 0;
  int failedSimulations_ = 0;
  int failedOutputs_ = 0;
  bool nexus_ = false;
  bool genealogies_ = false;
  bool oneOrigin_ = true;
  bool recombines_ = false;
  bool mixedTypes_ = false;
};

}  // namespace

int World::GetNumIndepLoci() {
  const my_string path = settings.getParameterFast(STR_GeneticFile, true);
  std::ifstream in(path.c_str());
  if (!in.is_open()) return 0;
  my_string line;
  line.read_line(in);
  int count = 0;
  std::istringstream(line.c_str()) >> count;
  return count;
}

my_string World::ExtractSamPath() {
  return beforeFirst(settings.getParameterFast(STR_SampleFile, true), ".sam");
}

int World::SimulateGeneticData() {
  try {
    GeneticPhase phase(*this);
    return phase.run();
  } catch (const std::bad_alloc&) {
    const char* message = "ERROR: {World::SimulateGeneticData()} [out of memory during the genetic phase]";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
}
