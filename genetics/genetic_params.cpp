#include "genetic_params.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

const char* const kChromosomeMarker = "#chromosome";

// The lines of a text file, each without its line end (LF or CRLF).
class LineSource {
 public:
  explicit LineSource(const std::string& path) : in_(path) {}
  bool isOpen() const { return in_.is_open(); }
  bool next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  int number() const { return number_; }

 private:
  std::ifstream in_;
  int number_ = 0;
};

Mut_Type blockType(const std::string& line) {
  if (line.find("MICROSAT") != std::string::npos) return MICROSAT;
  if (line.find("DNA") != std::string::npos) return DNA;
  if (line.find("SNP") != std::string::npos) return SNP;
  if (line.find("RFLP") != std::string::npos) return RFLP;
  return STANDARD;
}

// A number read from the rest of a line: nothing left unread but blanks is
// required only at the end of the line.
template <class T>
bool readNumber(std::istringstream& in, T& value) {
  in >> value;
  return !in.fail() && std::isfinite(static_cast<double>(value));
}

class Parser {
 public:
  Parser(const std::string& path, std::string& error) : path_(path), lines_(path), error_(error) {}

  bool run(std::vector<ChromosomeParams>& chromosomes) {
    chromosomes.clear();
    if (!lines_.isOpen()) return fail("cannot be opened");
    std::string line;
    int count = 0;
    if (!lines_.next(line) || !firstInteger(line, count)) return fail("line 1 must give the number of chromosomes");
    if (count < 1) return fail("announces " + std::to_string(count) + " chromosomes (line 1); at least one is needed");
    chromosomes.resize(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      if (!readChromosome(c, chromosomes[static_cast<std::size_t>(c)])) return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& what) {
    error_ = "the genetic parameter file '" + path_ + "' " + what;
    return false;
  }
  bool failAt(int chromosome, const std::string& what) {
    return fail("(chromosome " + std::to_string(chromosome + 1) + ", line " + std::to_string(lines_.number()) +
                "): " + what);
  }

  static bool firstInteger(const std::string& line, int& value) {
    std::istringstream in(line);
    in >> value;
    return !in.fail();
  }

  bool readChromosome(int c, ChromosomeParams& chromosome) {
    std::string line;
    do {
      if (!lines_.next(line)) {
        return fail("holds fewer \"#chromosome\" lines than the " + std::to_string(c + 1) + " chromosomes it needs");
      }
    } while (line.find(kChromosomeMarker) == std::string::npos);
    int numBlocks = 0;
    if (!lines_.next(line)) return failAt(c, "the file ends before the number of linkage blocks");
    if (!firstInteger(line, numBlocks)) return failAt(c, "the number of linkage blocks is missing: '" + line + "'");
    if (numBlocks < 0) return failAt(c, "a negative number of linkage blocks: " + std::to_string(numBlocks));
    Carried carried;
    for (int b = 0; b < numBlocks; ++b) {
      if (!lines_.next(line)) {
        return failAt(c, "the file ends after " + std::to_string(b) + " of the " + std::to_string(numBlocks) +
                             " linkage blocks");
      }
      LinkageBlock block;
      if (!readBlock(c, line, carried, block)) return false;
      chromosome.blocks.push_back(block);
    }
    return true;
  }

  // The values a block takes from the blocks before it in its chromosome.
  struct Carried {
    bool rateRead = false;
    double mutationRate = 0.0;
    double geometricParam = 0.0;
    double range = 0.0;
    double snpMinFrequency = 0.0;
    double transitionRatio = 0.0;
  };

  bool readBlock(int c, const std::string& line, Carried& carried, LinkageBlock& block) {
    block.type = blockType(line);
    block.lineNumber = lines_.number();
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (!readNumber(in, block.numLoci)) return failAt(c, "the number of loci is missing or not an integer: '" + line + "'");
    if (!readNumber(in, block.recombinationRate)) return failAt(c, "the recombination rate is missing: '" + line + "'");
    if (block.numLoci < 0) return failAt(c, "a negative number of loci: '" + line + "'");
    if (block.recombinationRate < 0.0) return failAt(c, "a negative recombination rate: '" + line + "'");
    if (!readParameters(c, line, in, carried, block)) return false;
    block.mutationRate = carried.mutationRate;
    block.geometricParam = carried.geometricParam;
    block.range = carried.range;
    block.snpMinFrequency = carried.snpMinFrequency;
    block.transitionRatio = carried.transitionRatio;
    return true;
  }

  bool readRate(int c, const std::string& line, std::istringstream& in, Carried& carried) {
    float rate = 0.0f;
    if (!readNumber(in, rate)) return failAt(c, "the mutation rate is missing: '" + line + "'");
    if (rate < 0.0f) return failAt(c, "a negative mutation rate: '" + line + "'");
    carried.mutationRate = rate;
    carried.rateRead = true;
    return true;
  }

  bool readParameters(int c, const std::string& line, std::istringstream& in, Carried& carried,
                      const LinkageBlock& block) {
    switch (block.type) {
      case MICROSAT: {
        if (!readRate(c, line, in, carried)) return false;
        double p = 0.0;
        int range = 0;
        if (!readNumber(in, p)) return failAt(c, "the geometric parameter is missing: '" + line + "'");
        if (p < 0.0 || p >= 1.0) return failAt(c, "the geometric parameter must lie in [0, 1): '" + line + "'");
        if (!readNumber(in, range)) return failAt(c, "the allele range is missing: '" + line + "'");
        if (range < 0) return failAt(c, "a negative allele range: '" + line + "'");
        carried.geometricParam = p;
        carried.range = range;
        return true;
      }
      case DNA: {
        if (!readRate(c, line, in, carried)) return false;
        float ratio = 0.0f;
        if (!readNumber(in, ratio)) return failAt(c, "the transition ratio is missing: '" + line + "'");
        if (ratio < 0.0f || ratio > 1.0f) return failAt(c, "the transition ratio must lie in [0, 1]: '" + line + "'");
        carried.transitionRatio = ratio;
        return true;
      }
      case SNP: {
        double frequency = 0.0;
        if (!readNumber(in, frequency)) return failAt(c, "the minimum frequency is missing: '" + line + "'");
        if (frequency < 0.0) return failAt(c, "a negative minimum frequency: '" + line + "'");
        carried.snpMinFrequency = frequency;
        carried.mutationRate = 0.0;
        carried.rateRead = true;
        return true;
      }
      case RFLP:
        return readRate(c, line, in, carried);
      default:
        if (!carried.rateRead) {
          return failAt(c, "a STANDARD block (no type keyword) needs a mutation rate read on an earlier block of its "
                           "chromosome: '" + line + "'");
        }
        return true;
    }
  }

  std::string path_;
  LineSource lines_;
  std::string& error_;
};

}  // namespace

const char* mutTypeName(Mut_Type type) {
  switch (type) {
    case MICROSAT:
      return "MICROSAT";
    case RFLP:
      return "RFLP";
    case DNA:
      return "DNA";
    case SNP:
      return "SNP";
    default:
      return "STANDARD";
  }
}

bool parseGeneticFile(const std::string& path, std::vector<ChromosomeParams>& chromosomes, std::string& error) {
  Parser parser(path, error);
  return parser.run(chromosomes);
}
