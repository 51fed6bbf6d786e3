// The genetic phase of one demographic simulation: the hand-over from the
// World to the coalescent. It checks that the phase can run on the recorded
// history, reads the sample and genetic parameter files, and runs
// NumGeneticSimulations coalescent simulations over every chromosome, each
// leaving its gene trees, mutations and output files.
//
// Failures are failures: a setting, input file or output file that the
// phase cannot use, or a simulation whose gene tree could not be completed,
// is reported in the log and on the console, naming the file or the
// setting, and the phase returns 0, so that the run ends with status 1.
// What needs no recorded history is also checked before the first
// generation (World::CheckGeneticInputs), whose reading of the sample and
// genetic parameter files the phase then simulates: neither is read twice.
// The files that span the phase are opened only once every input was read,
// so that a refused rerun leaves an earlier run's files as they were, and
// they are flushed after every chromosome, so that a killed run keeps the
// whole records of what it finished. Nothing per generation re-reads a file
// or flushes the log.
#include <algorithm>
#include <array>
#include <charconv>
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
#include <utility>
#include <vector>
#include <unistd.h>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"
#include "input_lines.h"
#include "mutation.h"
#include "public.h"
#include "sample_lines.h"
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

// A table of the phase that would not fit in the machine's memory: its
// allocation may seem to succeed and the process be killed when it is
// filled.
bool fitsInMemory(double bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return true;
  return bytes <= static_cast<double>(pages) * static_cast<double>(pageSize);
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

// How a chromosome ended.
enum class ChromosomeEnd { complete, treeFailed, outputFailed };

class GeneticPhase {
 public:
  // The phase of a finished demographic simulation, with the sources it
  // read.
  explicit GeneticPhase(World& w)
      : w_(w), s_(w.settings), demes_(w.demeCollection), sources_(w.inputUtils.populationVector),
        numSources_(w.settings.numPopulationSources) {
    project_.rdbuf()->pubsetbuf(projectBuffer_.data(), static_cast<std::streamsize>(projectBuffer_.size()));
  }
  // The checks before the first generation, with the sources as the
  // simulation will read them. They read the sample and genetic parameter
  // files, which the phase then takes from the World.
  GeneticPhase(World& w, const PopulationVector& sources)
      : w_(w), s_(w.settings), demes_(w.demeCollection), sources_(sources), numSources_(sources.count),
        readFiles_(true) {}

  // After checks that passed: the files as they read them, for the phase.
  void keepCheckedInputs() {
    w_.checkedGeneticInputs.chromosomes = chromosomes_;
    w_.checkedGeneticInputs.samples = sampleLines_;
    w_.checkedGeneticInputs.read = true;
  }

  // What needs no recorded history: the settings, the genetic parameter
  // file, the population sources and the sample file.
  bool checkInputs() {
    readSettings();
    return loadParameterFile() && checkSources() && checkProportionSources() && checkSampleFile() &&
           checkTreeMemory();
  }

  int run() {
    if (!checkInputs()) return 0;
    linkCollection();
    prepareCollection();
    if (!makeOutputDirectory() || !readSamples() || !openPhaseOutputs()) return closeOnFailure();
    readFirstChromosome();
    if (!startTrees()) return closeOnFailure();
    for (int s = 1; s <= w_.numSimulations; ++s) {
      if (!runSimulation(s)) return closeOnFailure();
    }
    return finish();
  }

 private:
  // ---- start of the phase ----

  // Every setting the phase needs, read once before anything is written:
  // a missing one throws the settings' own fatal error. TauValue and
  // AncestralSize are used only where sources merge, with several sources.
  void readSettings() {
    isGenotypic_ = s_.getIntParameterFast(INT_GenotypicData, true);
    w_.numSimulations = s_.getIntParameterFast(INT_NumGeneticSimulations, true);
    s_.getParameterFast(STR_SampleFile, true);
    s_.getParameterFast(STR_GeneticFile, true);
    s_.getIntParameterFast(INT_MaxNumGenerations, true);
    layers_ = NbDemePerCell > 1 ? 2 : 1;
    if (layers_ > 1) propFile_ = s_.getIntParameterFast(INT_PropFile, true);
    nexus_ = s_.getIntParameterFast(INT_NexusFile, false) == 1;
    coalescenceTimes_ = s_.getIntParameterFast(INT_TemporalCoalescenceFile, false);
    // With two layers and PropFile 1 the lineages' histories are kept for
    // the proportions, whatever GenealogiesFile says: it is asked for only
    // where it decides.
    genealogies_ = s_.getIntParameterFast(INT_GenealogiesFile, layers_ == 1 || propFile_ != 1) == 1;
    oneOrigin_ = layers_ == 1 && numSources_ <= 1;
    if (numSources_ > 1) {
      s_.getIntParameterFast(INT_TauValue, true);
      s_.getIntParameterFast(INT_AncestralSize, true);
    }
  }

  std::string settingText(int slot) const { return std::string(s_.getParameterFast(slot, true).c_str()); }

  // A phase whose checks ran reads neither file again.
  bool readsFiles() const { return readFiles_ || !w_.checkedGeneticInputs.read; }

  bool loadParameterFile() {
    std::vector<ChromosomeParams>& chromosomes = chromosomes_;
    std::string error;
    if (!readsFiles()) {
      chromosomes = w_.checkedGeneticInputs.chromosomes;
    } else if (!parseGeneticFile(settingText(STR_GeneticFile), chromosomes, error)) {
      tellError("ERROR: " + error + "; genetic simulation aborted");
      return false;
    }
    w_.numChromosomes = static_cast<int>(chromosomes.size());
    for (std::size_t c = 0; c < chromosomes.size(); ++c) {
      if (chromosomes[c].numLoci() <= largestChromosome_.loci) continue;
      largestChromosome_ = {static_cast<int>(c) + 1, chromosomes[c].numLoci(), chromosomes[c].blocks[0].lineNumber};
    }
    my_string count;
    count = w_.numChromosomes;
    s_.setParameter("NumIndeLoci", count);
    s_.setIntParameterFast(INT_NumIndeLoci, w_.numChromosomes);
    return true;
  }

  bool checkSources() {
    const PopulationVector& sources = sources_;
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

  // The lineage proportions trace the sampled lineages to the latest
  // founding of the second layer, after generation 0.
  bool checkProportionSources() {
    if (layers_ == 1 || propFile_ != 1) return true;
    const PopulationVector& sources = sources_;
    for (int i = 0; i < sources.count; ++i) {
      if (sources.sources[i].startGeneration > 0) return true;
    }
    tellError("ERROR: {World::SimulateGeneticData()} [the setting 'PropFile' is 1, but no population source of the "
              "source file '" + settingText(STR_PopDensityFile) + "' is founded after generation 0: the lineage "
              "proportions need a later founding of the second layer; genetic simulation aborted]");
    return false;
  }

  bool checkSampleFile() {
    std::vector<SampleLine>& lines = sampleLines_;
    std::string error;
    if (!readsFiles()) {
      lines = w_.checkedGeneticInputs.samples;
    } else if (!readSampleLines(s_.getParameterFast(STR_SampleFile, true), isGenotypic_ != 0, layers_, lines,
                                error)) {
      tellError("ERROR: {World::SimulateGeneticData()} [" + error + "; genetic simulation aborted]");
      return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      geneCopies_ += lines[i].size;
      if (lines[i].size > lines[largestSample_].size) largestSample_ = i;
    }
    return true;
  }

  // Bytes that the gene trees of a chromosome of that many loci need.
  double treeBytes(double loci) const {
    return loci * (kBytesPerLocus + 2.0 * static_cast<double>(geneCopies_) * kBytesPerNodeLocus);
  }

  // Every node of a tree keeps a few values per locus: a chromosome whose
  // trees cannot fit in the machine's memory is refused before the run
  // rather than killed in its middle. The gene copies of every sample
  // count, skipped ones included. Samples too large for a tree of a single
  // locus are the sample file's fault, not the chromosome's.
  bool checkTreeMemory() {
    const double bytes = treeBytes(largestChromosome_.loci);
    if (fitsInMemory(bytes)) return true;
    if (!fitsInMemory(treeBytes(1.0))) {
      const SampleLine& largest = sampleLines_[largestSample_];
      tellError("ERROR: {World::SimulateGeneticData()} [the sample file '" + settingText(STR_SampleFile) +
                "' asks for " + std::to_string(geneCopies_) + " gene copies (sample '" + largest.name.c_str() +
                "' on line " + std::to_string(largest.lineNumber) + " alone for " + std::to_string(largest.size) +
                "): their gene trees need about " + std::to_string(static_cast<long long>(treeBytes(1.0) / 1e9)) +
                " GB even for a single locus, more than this machine's memory]");
      return false;
    }
    tellError("ERROR: {World::SimulateGeneticData()} [chromosome " + std::to_string(largestChromosome_.number) +
              " of the genetic parameter file '" + settingText(STR_GeneticFile) + "' (line " +
              std::to_string(largestChromosome_.firstBlockLine) + ") has " + std::to_string(largestChromosome_.loci) +
              " loci: with the " + std::to_string(geneCopies_) + " gene copies of the sample file its gene trees need "
              "about " + std::to_string(static_cast<long long>(bytes / 1e9)) + " GB, more than this machine's memory]");
    return false;
  }

  void linkCollection() {
    demes_.initialize(&w_);
    demes_.createDemesFromWorld();
    demes_.readRunValues(!oneOrigin_, numSources_ > 1);
    // The file as checked above, not read a second time.
    demes_.useGeneticParameters(std::move(chromosomes_));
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

  bool makeOutputDirectory() {
    buildOutputNames();
    std::error_code ec;
    const std::filesystem::path dir(w_.geneticOutputDir.c_str());
    std::filesystem::create_directory(dir, ec);
    if (std::filesystem::is_directory(dir, ec)) return true;
    tellError("ERROR: {World::SimulateGeneticData()} [the genetic output directory '" + dir.string() +
              "' cannot be created]");
    return false;
  }

  // The files that span the phase, once every input was read.
  bool openPhaseOutputs() {
    if (nexus_ && !openOutput(batch_, full_ + ".bat")) return false;
    if (coalescenceTimes_ != 0 && !openOutput(coal_, full_ + ".coal")) return false;
    return true;
  }

  bool readSamples() {
    // The lines as the checks read them, not read a second time.
    const int read = demes_.readCoalSimParams(sampleLines_);
    if (read == 1) return true;
    if (read < 0) {
      tellError("ERROR: {World::SimulateGeneticData()} [an immigrant file of the sampled cells could not be written "
                "(see " + std::string(KESTRAVA2_LOG_FILE) + "); genetic simulation aborted]");
      return false;
    }
    tellError("ERROR: {World::SimulateGeneticData()} [no usable sample in the sample file '" +
              settingText(STR_SampleFile) + "' (see " + KESTRAVA2_LOG_FILE + "); genetic simulation aborted]");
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

  bool startTrees() {
    if (nexus_) {
      if (!openOutput(trueTrees_, full_ + "_true_trees.trees")) return false;
      if (!openOutput(mutTrees_, full_ + "_mut_trees.trees")) return false;
      write_PAUP_trees_section_header(trueTrees_);
      write_PAUP_trees_section_header(mutTrees_);
    }
    model_ = std::fabs(w_.gammaShape) <= 1e-7 ? EQUAL_FREQ_EQUAL_RATES : EQUAL_FREQ_GAMMA_RATES;
    if (w_.gammaShape != 0.0 && firstBlockType() == DNA) {
      TNode::mut_rates.get_new_rates(w_.numLinkedLoci, w_.gammaShape, 1.0, 1.0, w_.gammaCategories);
    }
    demes_.createLineages();
    // The same in every project file's comment header.
    sampleSizes_ = demes_.sampledDemeSizes();
    demes_.set_numLoci();
    demes_.set_numIndepLoci();
    if (coalescenceTimes_ != 0) coal_ << "Coalescence times for every simulations\n";
    const std::int64_t trees = static_cast<std::int64_t>(w_.numSimulations) * w_.numChromosomes;
    demes_.createMRCALocations(trees);
    return propFile_ != 1 || makeProportionTable(trees);
  }

  // Row 0 and one row per sampled deme, each simulations x chromosomes.
  bool makeProportionTable(std::int64_t trees) {
    const double entries = static_cast<double>(demes_.numSampledDemes + 1) * static_cast<double>(trees);
    const double bytes = entries * sizeof(float) +
                         static_cast<double>(demes_.numSampledDemes + 1) * w_.numSimulations * (sizeof(float*) + 32.0);
    if (fitsInMemory(bytes)) {
      try {
        demes_.creatPropLineagesMatrix(w_.numSimulations, demes_.numSampledDemes);
        return true;
      } catch (const TException&) {
      }
    }
    tellError("ERROR: {World::SimulateGeneticData()} [the setting 'NumGeneticSimulations' is " +
              std::to_string(w_.numSimulations) + ": the lineage proportions of " + std::to_string(w_.numSimulations) +
              " simulations of " + std::to_string(w_.numChromosomes) + " chromosomes and " +
              std::to_string(demes_.numSampledDemes) + " sampled demes need about " +
              std::to_string(static_cast<long long>(bytes / 1e6)) + " MB, which cannot be had]");
    return false;
  }

  Mut_Type firstBlockType() const {
    const auto& chromosomes = demes_.geneticParameters();
    if (chromosomes.empty() || chromosomes[0].blocks.empty()) return STANDARD;
    return chromosomes[0].blocks[0].type;
  }

  // ---- one simulation ----

  bool runSimulation(int s) {
    if (s > 1) demes_.resetloci();
    // The name and the stream of the project file keep their room from one
    // simulation to the next.
    std::string& path = projectPath_;
    path.assign(full_).append("_");
    char number[16];
    path.append(number, std::to_chars(number, number + sizeof number, s).ptr);
    path.append(".tsq");
    std::ofstream& project = project_;
    if (!openOutput(project, path)) return false;
    w_.projectFilePath = path.c_str();
    write_Tessarin_comment_header(project, sampleSizes_, w_.numChromosomes);
    ChromosomeEnd end = ChromosomeEnd::complete;
    for (int c = 1; c <= w_.numChromosomes && end == ChromosomeEnd::complete; ++c) end = runChromosome(s, c, project);
    if (end == ChromosomeEnd::outputFailed) return false;
    if (end == ChromosomeEnd::treeFailed) ++failedSimulations_;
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

  ChromosomeEnd runChromosome(int s, int c, std::ofstream& project) {
    if (!(s == 1 && c == 1)) {
      readChromosomeParameters(c - 1);
      demes_.tree.ResetNodeFlags();
    }
    recombines_ = TDemeCollection::isRecombination;
    write_Tessarin_chromosome_heading(project, c, demes_.numBlocks);
    describeBlocks(c, project);
    std::ofstream nexus;
    const std::string nexusPath =
        nexus_ ? full_ + "_sim" + std::to_string(s) + "_chrom" + std::to_string(c) + ".pau" : std::string();
    if (nexus_ && !openNexus(s, nexusPath, nexus)) return ChromosomeEnd::outputFailed;
    const bool built = buildTree(s);
    const bool written = !built || completeChromosome(s, c, nexus);
    demes_.Initialize_Recomb_Genetic_Param();
    demes_.reset();
    if (!written || !closeNexus(nexus, nexusPath) || !flushPhaseOutputs()) return ChromosomeEnd::outputFailed;
    if (!built) {
      tellError("ERROR: {World::SimulateGeneticData()} [the gene tree of chromosome " + std::to_string(c) +
                " of simulation " + std::to_string(s) + " could not be completed (see " + KESTRAVA2_LOG_FILE +
                "); the simulation keeps the chromosomes done so far]");
      return ChromosomeEnd::treeFailed;
    }
    return ChromosomeEnd::complete;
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

  bool openNexus(int s, const std::string& path, std::ofstream& nexus) {
    batch_ << "paup " << path << "\n";
    if (!openOutput(nexus, path)) return false;
    write_PAUP_opening(nexus, demes_.numTaxa, w_.numLinkedLoci, demes_.numSampledDemes, w_.blockMutationRate,
                       w_.gammaShape, w_.transitionRatio);
    write_PAUP_header(nexus, (path.substr(0, path.size() - 4) + ".log").c_str());
    write_PAUP_replicate_number(s, nexus);
    write_PAUP_data_header(demes_.numTaxa, w_.numLinkedLoci, w_.runDataType, nexus);
    return true;
  }

  bool closeNexus(std::ofstream& nexus, const std::string& path) {
    if (!nexus.is_open()) return true;
    nexus.close();
    if (!nexus.fail()) return true;
    tellError("ERROR: {World::SimulateGeneticData()} [the NEXUS file '" + path + "' could not be written completely]");
    return false;
  }

  bool buildTree(int s) {
    const int result = oneOrigin_ ? demes_.buildTreeOneOriginOneLayerRecombination(s) : demes_.buildTree(s);
    return result != 0;
  }

  // false when the node table could not be written (after its message).
  bool completeChromosome(int s, int c, std::ofstream& nexus) {
    if (layers_ > 1 && propFile_ == 1 && !recombines_) {
      demes_.tree.LineagesProportionInSamples(sources_, s - 1, c - 1);
    }
    const std::int64_t M =
        demes_.sprinkle_mutations(w_.numLinkedLoci, *demes_.mutTypes, static_cast<float>(w_.gammaShape), 1.0f, 1.0f,
                                  static_cast<float>(w_.transitionRatio), w_.microsatRange);
    if (nexus_) writeNexusTrees(s, c, M, nexus);
    if (genealogies_ && !recombines_ && demes_.tree.write_TreeInFile(s, c, full_.c_str()) == 0) {
      tellError("ERROR: {World::SimulateGeneticData()} [the tree-structure file '" + full_ + "_tree_sim" +
                std::to_string(s) + "_chrom" + std::to_string(c) + ".tri' cannot be written]");
      return false;
    }
    demes_.write_locus_data_to_array(*demes_.mutTypes);
    recordCoalescence(s, c);
    ++completedTrees_;
    return true;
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
    demes_.setMRCALocation(completedTrees_, root->historyLength() > 0 ? root->locationVector->data[0] : -1);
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

  // ---- the files that span the phase ----

  struct PhaseFile {
    std::ofstream* out;
    const char* suffix;
  };
  std::array<PhaseFile, 4> phaseFiles() {
    return {{{&batch_, ".bat"},
             {&coal_, ".coal"},
             {&trueTrees_, "_true_trees.trees"},
             {&mutTrees_, "_mut_trees.trees"}}};
  }

  // Whole records on disk after every chromosome: a killed run keeps what
  // it finished. false, after a message naming the file, when one cannot
  // be written.
  bool flushPhaseOutputs() {
    for (const PhaseFile& f : phaseFiles()) {
      if (!f.out->is_open()) continue;
      f.out->flush();
      if (f.out->good()) continue;
      tellError("ERROR: {World::SimulateGeneticData()} [the genetic output file '" + full_ + f.suffix +
                "' could not be written completely]");
      phaseFileNamed_ = true;
      return false;
    }
    return true;
  }

  // ---- end of the phase ----

  int finish() {
    if (layers_ > 1 && propFile_ == 1 && !writeProportionFiles()) return closeOnFailure();
    if (nexus_) writeMeanTreeLengths();
    if (!closeAll()) return 0;
    AOS << "Genetic simulation done." << std::endl;
    if (failedSimulations_ > 0) {
      tellError("ERROR: {World::SimulateGeneticData()} [" + std::to_string(failedSimulations_) + " of the " +
                std::to_string(w_.numSimulations) + " genetic simulations could not complete their gene trees]");
    }
    return failedSimulations_ == 0 ? 1 : 0;
  }

  bool writeProportionFiles() {
    for (int s = 0; s < w_.numSimulations; ++s) {
      if (demes_.writePropLineagesMatrix(s, full_.c_str()) != 0) continue;
      tellError("ERROR: {World::SimulateGeneticData()} [the lineage-proportion file '" + full_ + "_Proportion_" +
                std::to_string(s + 1) + ".prop' cannot be created or written completely]");
      return false;
    }
    return true;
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

  // false, after a message naming the first file that could not be written
  // completely, when one could not. A file that a flush named already fails
  // again here: it is not named twice.
  bool closeAll() {
    bool written = true;
    for (const PhaseFile& f : phaseFiles()) {
      if (!f.out->is_open()) continue;
      f.out->close();
      if (!f.out->fail() || !written) continue;
      if (!phaseFileNamed_) {
        tellError("ERROR: {World::SimulateGeneticData()} [the genetic output file '" + full_ + f.suffix +
                  "' could not be written completely]");
      }
      written = false;
    }
    return written;
  }

  int closeOnFailure() {
    closeAll();
    return 0;
  }

  World& w_;
  TExtendedSettings& s_;
  TDemeCollection& demes_;
  const PopulationVector& sources_;
  int numSources_ = 0;
  std::string full_;
  std::string projectPath_;
  // The project file's stream writes through a buffer of its own (set
  // before its first opening), which its closings keep.
  std::ofstream project_;
  std::array<char, 1 << 13> projectBuffer_{};
  std::ofstream batch_;
  std::ofstream coal_;
  std::ofstream trueTrees_;
  std::ofstream mutTrees_;
  TreeLengthSums sums_;
  // A file that spans the phase was named in the log as not written.
  bool phaseFileNamed_ = false;
  Mut_Model model_ = EQUAL_FREQ_EQUAL_RATES;
  Mut_Type firstType_ = STANDARD;
  int isGenotypic_ = 0;
  int layers_ = 1;
  int propFile_ = 0;
  int coalescenceTimes_ = 0;
  struct LargestChromosome {
    int number = 0;
    int loci = 0;
    int firstBlockLine = 0;
  } largestChromosome_;
  // The genetic parameter file as parsed by the checks, until the
  // collection takes it.
  std::vector<ChromosomeParams> chromosomes_;
  std::int64_t geneCopies_ = 0;
  // The sample file as the checks read it, and its largest sample.
  std::vector<SampleLine> sampleLines_;
  std::size_t largestSample_ = 0;
  // Whether the sample and genetic parameter files are read here, or taken
  // as the checks before the first generation read them.
  bool readFiles_ = false;
  // What a tree keeps per locus (the parameter tables) and per node and
  // locus (descendant counts, flags, alleles), as measured.
  static constexpr double kBytesPerLocus = 40.0;
  static constexpr double kBytesPerNodeLocus = 16.0;
  int totalLoci_ = 0;
  std::int64_t completedTrees_ = 0;
  int failedSimulations_ = 0;
  bool nexus_ = false;
  bool genealogies_ = false;
  bool oneOrigin_ = true;
  bool recombines_ = false;
  bool mixedTypes_ = false;
  // Gene copies of each sampled deme, for the project files' headers.
  std::vector<int> sampleSizes_;
};

}  // namespace

int World::GetNumIndepLoci() {
  const my_string path = settings.getParameterFast(STR_GeneticFile, true);
  return leadingCountOfFile(path.c_str());
}

my_string World::ExtractSamPath() {
  const my_string path = settings.getParameterFast(STR_SampleFile, true);
  my_string directory = path;
  directory.extract_path();
  const my_string name = withoutDirectory(path);
  if (name.rfind(".sam") < 0) return directory + name;
  return directory + beforeFirst(name, ".sam");
}

int World::CheckGeneticInputs() {
  PopulationVector sources;
  if (ReadCheckedSources(sources) == 0) return 0;
  checkedGeneticInputs = CheckedGeneticInputs();
  GeneticPhase phase(*this, sources);
  if (!phase.checkInputs()) return 0;
  phase.keepCheckedInputs();
  return 1;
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
