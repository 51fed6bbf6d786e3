#include "genetic_params.h"

#include "importExportUtils_text.h"
#include "my_cstring.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <type_traits>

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

// The words of a line after its first (the type word); a missing one reads
// as an empty word, which no number reader accepts.
class Words {
 public:
  explicit Words(const std::string& line) : words_(splitWords(my_string(line.c_str()))) {}
  const std::string& next() {
    static const std::string none;
    return position_ < words_.size() ? words_[position_++] : none;
  }

 private:
  std::vector<std::string> words_;
  std::size_t position_ = 1;
};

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
    const std::vector<std::string> words = splitWords(my_string(line.c_str()));
    return !words.empty() && readIntWord(words[0], "count", value).empty();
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

  // A number of the line, read whole; false after the message.
  template <class T>
  bool number(int c, const std::string& line, Words& in, const char* what, T& value) {
    const std::string& word = in.next();
    if (word.empty()) return failAt(c, std::string("the ") + what + " is missing in '" + line + "'");
    std::string problem;
    if constexpr (std::is_same_v<T, int>) {
      problem = readIntWord(word, what, value);
    } else if constexpr (std::is_same_v<T, float>) {
      problem = readFloatWord(word, what, value);
    } else {
      problem = readFiniteWord(word, what, value);
    }
    return problem.empty() || failAt(c, problem + " in '" + line + "'");
  }

  bool readBlock(int c, const std::string& line, Carried& carried, LinkageBlock& block) {
    block.type = blockType(line);
    block.lineNumber = lines_.number();
    Words in(line);
    if (!number(c, line, in, "number of loci", block.numLoci)) return false;
    if (!number(c, line, in, "recombination rate", block.recombinationRate)) return false;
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

  bool readRate(int c, const std::string& line, Words& in, Carried& carried) {
    float rate = 0.0f;
    if (!number(c, line, in, "mutation rate", rate)) return false;
    if (rate < 0.0f) return failAt(c, "a negative mutation rate: '" + line + "'");
    carried.mutationRate = rate;
    carried.rateRead = true;
    return true;
  }

  bool readParameters(int c, const std::string& line, Words& in, Carried& carried,
                      const LinkageBlock& block) {
    switch (block.type) {
      case MICROSAT: {
        if (!readRate(c, line, in, carried)) return false;
        double p = 0.0;
        int range = 0;
        if (!number(c, line, in, "geometric parameter", p)) return false;
        if (p < 0.0 || p >= 1.0) return failAt(c, "the geometric parameter must lie in [0, 1): '" + line + "'");
        if (!number(c, line, in, "allele range", range)) return false;
        if (range < 0) return failAt(c, "a negative allele range: '" + line + "'");
        carried.geometricParam = p;
        carried.range = range;
        return true;
      }
      case DNA: {
        if (!readRate(c, line, in, carried)) return false;
        float ratio = 0.0f;
        if (!number(c, line, in, "transition ratio", ratio)) return false;
        if (ratio < 0.0f || ratio > 1.0f) return failAt(c, "the transition ratio must lie in [0, 1]: '" + line + "'");
        carried.transitionRatio = ratio;
        return true;
      }
      case SNP: {
        double frequency = 0.0;
        if (!number(c, line, in, "minimum frequency", frequency)) return false;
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
