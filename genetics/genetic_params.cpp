/*
 * Reads the genetic parameter text file into chromosomes of linkage blocks and stops at the first
 * fault, leaving a message in the caller's error string. LineSource hands out the non-blank lines
 * with their numbers. Words hands out the words of one line in order. Parser walks the count line,
 * then for each chromosome its marker line, its block count and its block lines. A per-chromosome
 * Carried record collects the mutation values read so far, and each block copies them once its own
 * parameters are read, which is how STANDARD blocks inherit earlier values.
 */
#include "genetic_params.h"

#include "globalDefs.h"
#include "importExportUtils_text.h"
#include "my_cstring.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <type_traits>

namespace {

// Searched for anywhere in the line, so "  #chromosome 1" and any other line containing this text
// both start a chromosome.
const char* const kChromosomeMarker = "#chromosome";

// The lines of a text file that hold a word, each without its line end (LF
// or CRLF) and with its number in the file: blank lines are passed over. A
// line that cannot be read whole ends the lines (failed()).
class LineSource {
 public:
  // lines_ is given in_ before the body opens the file; this depends on in_ being declared before
  // lines_, so the stream is already constructed when it is passed.
  explicit LineSource(const std::string& path) : lines_(in_) { openProblem_ = openInputFile(in_, path.c_str()); }
  const std::string& openProblem() const { return openProblem_; }
  bool next(std::string& line) {
    while (lines_.next(text_)) {
      // Copies exactly size() characters of the read text rather than stopping at the first NUL.
      line.assign(text_.c_str(), static_cast<std::size_t>(text_.size()));
      // Drops one trailing CR so CRLF files read like LF files.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line of only blanks, tabs and similar characters is skipped; a kept line keeps its
      // leading and trailing blanks.
      if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return true;
    }
    return false;
  }
  int number() const { return lines_.lineNumber(); }
  bool failed() const { return lines_.failed(); }
  std::string faultReason() const { return lines_.faultReason(); }

 private:
  std::ifstream in_;
  InputLines lines_;
  my_string text_;
  std::string openProblem_;
};

// The type a block line's first word names: one of the keywords, or
// STANDARD for a number; false for any other word.
bool blockType(const std::string& word, Mut_Type& type) {
  static const struct {
    const char* word;
    Mut_Type type;
  } keywords[] = {{"MICROSAT", MICROSAT}, {"DNA", DNA}, {"SNP", SNP}, {"RFLP", RFLP}, {"STANDARD", STANDARD}};
  for (const auto& k : keywords) {
    if (word == k.word) {
      type = k.type;
      return true;
    }
  }
  double number = 0.0;
  type = STANDARD;
  // Any finite number as the first word makes a STANDARD block: "1" and "0.5" pass, "1x" fails and
  // the caller reports the word.
  return parseFiniteDouble(word.c_str(), number) == NumberProblem::none;
}

// The words of a line, read from the first on; a missing one reads as an
// empty word, which no number reader accepts.
class Words {
 public:
  explicit Words(const std::string& line) : words_(splitWords(my_string(line.c_str()))) {}
  const std::string& next() {
    static const std::string none;
    // Returns a function-local static empty string so the reference stays valid; every read past
    // the last word yields it.
    return position_ < words_.size() ? words_[position_++] : none;
  }
  // The first word not read yet; empty when every word was read.
  const std::string& rest() const {
    static const std::string none;
    return position_ < words_.size() ? words_[position_] : none;
  }

 private:
  std::vector<std::string> words_;
  std::size_t position_ = 0;
};

class Parser {
 public:
  Parser(const std::string& path, std::string& error) : path_(path), lines_(path), error_(error) {}

  // The output is cleared on entry; on failure it keeps the chromosomes completed before the
  // fault.
  bool run(std::vector<ChromosomeParams>& chromosomes) {
    chromosomes.clear();
    if (!lines_.openProblem().empty()) return fail("cannot be opened: it " + lines_.openProblem());
    std::string line;
    if (!lines_.next(line)) return fail("is empty: line 1 must give the number of chromosomes");
    int count = 0;
    if (!countLine(line, "number of chromosomes", count)) return false;
    if (count < 1) {
      return failAtLine("announces " + std::to_string(count) + " chromosomes; at least one is needed");
    }
    std::int64_t totalLoci = 0;
    // The count is not trusted with memory before its chromosomes are read.
    for (int c = 0; c < count; ++c) {
      ChromosomeParams chromosome;
      if (!readChromosome(c, count, chromosome)) return false;
      // The running sum is 64-bit and checked after each chromosome. Each chromosome is already at
      // most INT_MAX, so one addition cannot overflow it.
      totalLoci += chromosome.numLoci();
      if (totalLoci > INT_MAX) {
        return failAt(c, "the chromosomes hold more than " + std::to_string(INT_MAX) + " loci together");
      }
      chromosomes.push_back(std::move(chromosome));
    }
    // Any non-blank line after the last announced chromosome is a fault.
    if (lines_.next(line)) {
      return failAtLine("follows the last of the " + std::to_string(count) + " chromosomes announced on line 1: " +
                        quoteLine(line));
    }
    // next() also returns false when a line could not be read whole; fail() then reports that read
    // fault, so no message text is needed here.
    return !lines_.failed() || fail(std::string());
  }

 private:
  // Always returns false, so callers can write `return fail(...)`.
  bool fail(const std::string& what) {
    // A line that cannot be read whole ended the lines: that is the fault,
    // whatever was looked for.
    if (lines_.failed()) {
      error_ = "line " + std::to_string(lines_.number()) + " of the genetic parameter file '" + path_ + "' " +
               lines_.faultReason();
    } else {
      error_ = "the genetic parameter file '" + path_ + "' " + what;
    }
    return false;
  }
  bool failAtLine(const std::string& what) { return fail("(line " + std::to_string(lines_.number()) + ") " + what); }
  bool failAt(int chromosome, const std::string& what) {
    // The chromosome index is 0-based inside the parser and printed 1-based.
    return fail("(chromosome " + std::to_string(chromosome + 1) + ", line " + std::to_string(lines_.number()) +
                "): " + what);
  }

  // A line that holds one whole number and nothing else.
  bool countLine(const std::string& line, const char* what, int& value, int chromosome = -1) {
    Words words(line);
    std::string problem = readIntWord(words.next(), what, value);
    // A line such as "3 chromosomes" is rejected for its second word.
    if (problem.empty() && !words.rest().empty()) {
      problem = std::string("the ") + what + " is followed by '" + shortWord(words.rest()) + "'";
    }
    if (problem.empty()) return true;
    problem += " in " + quoteLine(line);
    return chromosome < 0 ? failAtLine(problem) : failAt(chromosome, problem);
  }

  bool readChromosome(int c, int count, ChromosomeParams& chromosome) {
    std::string line;
    if (!lines_.next(line)) {
      return fail("holds " + std::to_string(c) + " of the " + std::to_string(count) +
                  " chromosomes announced on line 1 (a chromosome begins with a \"#chromosome\" line)");
    }
    if (line.find(kChromosomeMarker) == std::string::npos) {
      const std::string where = c == 0 ? std::string("the number of chromosomes")
                                       : "the last linkage block of chromosome " + std::to_string(c);
      return failAt(c, "a \"#chromosome\" line must follow " + where + ", not " + quoteLine(line) +
                           " (more linkage blocks than announced?)");
    }
    int numBlocks = 0;
    if (!lines_.next(line)) return failAt(c, "the file ends before the number of linkage blocks");
    if (!countLine(line, "number of linkage blocks", numBlocks, c)) return false;
    // Blocks are appended only as their lines are read, so a huge announced count never reserves
    // memory.
    if (numBlocks < 1) return failAt(c, "a chromosome needs at least one linkage block, not " + std::to_string(numBlocks));
    Carried carried;
    std::int64_t loci = 0;
    for (int b = 0; b < numBlocks; ++b) {
      if (!lines_.next(line)) {
        return failAt(c, "the file ends after " + std::to_string(b) + " of the " + std::to_string(numBlocks) +
                             " linkage blocks");
      }
      LinkageBlock block;
      if (!readBlock(c, line, carried, block)) return false;
      loci += block.numLoci;
      if (loci > INT_MAX) {
        return failAt(c, "the linkage blocks of the chromosome hold more than " + std::to_string(INT_MAX) + " loci");
      }
      chromosome.blocks.push_back(block);
    }
    // Single blocks may hold 0 loci, but the whole chromosome must hold at least one.
    if (loci == 0) return failAt(c, "the chromosome has no locus: its linkage blocks hold 0 loci");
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
    if (word.empty()) return failAt(c, std::string("the ") + what + " is missing in " + quoteLine(line));
    std::string problem;
    if constexpr (std::is_same_v<T, int>) {
      problem = readIntWord(word, what, value);
    } else if constexpr (std::is_same_v<T, float>) {
      problem = readFloatWord(word, what, value);
    } else {
      problem = readFiniteWord(word, what, value);
    }
    return problem.empty() || failAt(c, problem + " in " + quoteLine(line));
  }

  bool readBlock(int c, const std::string& line, Carried& carried, LinkageBlock& block) {
    // Recorded before parsing, so the block keeps the number of its own line.
    block.lineNumber = lines_.number();
    Words in(line);
    const std::string& typeWord = in.next();
    if (!blockType(typeWord, block.type)) {
      return failAt(c, "the block type '" + shortWord(typeWord) +
                           "' is none of MICROSAT, DNA, SNP, RFLP, STANDARD (or a number for STANDARD) in " +
                           quoteLine(line));
    }
    if (!number(c, line, in, "number of loci", block.numLoci)) return false;
    if (!number(c, line, in, "recombination rate", block.recombinationRate)) return false;
    // Range checks run after both reads, so a malformed rate is reported before a negative count
    // of loci.
    if (block.numLoci < 0) return failAt(c, "a negative number of loci: " + quoteLine(line));
    if (block.recombinationRate < 0.0) return failAt(c, "a negative recombination rate: " + quoteLine(line));
    if (block.recombinationRate > 1.0) {
      return failAt(c, "the recombination rate is a chance per generation and cannot exceed 1: " + quoteLine(line));
    }
    if (!readParameters(c, line, in, carried, block)) return false;
    if (!in.rest().empty()) {
      return failAt(c, "the word '" + shortWord(in.rest()) + "' follows the parameters of the " +
                           mutTypeName(block.type) + " block in " + quoteLine(line));
    }
    // Copied after readParameters, so a block sees its own values plus those inherited. For
    // example, "DNA 10 0.001 2e-8 0.7" followed by "STANDARD 5 0.01" gives the STANDARD block
    // mutation rate 2e-8 and transition ratio 0.7.
    block.mutationRate = carried.mutationRate;
    block.geometricParam = carried.geometricParam;
    block.range = carried.range;
    block.snpMinFrequency = carried.snpMinFrequency;
    block.transitionRatio = carried.transitionRatio;
    return true;
  }

  // The rate is read as a float, so the stored double carries float precision.
  bool readRate(int c, const std::string& line, Words& in, Carried& carried) {
    float rate = 0.0f;
    if (!number(c, line, in, "mutation rate", rate)) return false;
    if (rate < 0.0f) return failAt(c, "a negative mutation rate: " + quoteLine(line));
    if (rate > 1.0f) {
      return failAt(c, "the mutation rate is a chance per generation and cannot exceed 1: " + quoteLine(line));
    }
    carried.mutationRate = rate;
    carried.rateRead = true;
    return true;
  }

  bool readParameters(int c, const std::string& line, Words& in, Carried& carried,
                      const LinkageBlock& block) {
    // MICROSAT reads a rate, a geometric parameter and an integer range. DNA reads a rate and a
    // ratio. SNP reads a frequency. RFLP reads a rate. Every other type reads nothing.
    switch (block.type) {
      case MICROSAT: {
        if (!readRate(c, line, in, carried)) return false;
        double p = 0.0;
        int range = 0;
        if (!number(c, line, in, "geometric parameter", p)) return false;
        if (p < 0.0 || p >= 1.0) return failAt(c, "the geometric parameter must lie in [0, 1): " + quoteLine(line));
        if (!number(c, line, in, "allele range", range)) return false;
        if (range < 0) return failAt(c, "a negative allele range: " + quoteLine(line));
        carried.geometricParam = p;
        carried.range = range;
        return true;
      }
      case DNA: {
        if (!readRate(c, line, in, carried)) return false;
        float ratio = 0.0f;
        if (!number(c, line, in, "transition ratio", ratio)) return false;
        if (ratio < 0.0f || ratio > 1.0f) return failAt(c, "the transition ratio must lie in [0, 1]: " + quoteLine(line));
        carried.transitionRatio = ratio;
        return true;
      }
      case SNP: {
        double frequency = 0.0;
        if (!number(c, line, in, "minimum frequency", frequency)) return false;
        if (frequency < 0.0 || frequency >= 1.0) {
          return failAt(c, "the minimum frequency must lie in [0, 1): " + quoteLine(line));
        }
        carried.snpMinFrequency = frequency;
        // A SNP block counts as having set the rate, to 0, so a STANDARD block after it inherits a
        // zero mutation rate.
        carried.mutationRate = 0.0;
        carried.rateRead = true;
        return true;
      }
      case RFLP:
        return readRate(c, line, in, carried);
      default:
        // Only a chromosome whose earlier blocks set no rate fails here, for example when its
        // first block is STANDARD.
        if (!carried.rateRead) {
          return failAt(c, "a STANDARD block needs a mutation rate read on an earlier block of its chromosome: " +
                               quoteLine(line));
        }
        return true;
    }
  }

  std::string path_;
  LineSource lines_;
  std::string& error_;
};

}  // namespace

// Any value not listed is named STANDARD.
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

// A new Parser is built for each call; the error string is written only when parsing fails.
bool parseGeneticFile(const std::string& path, std::vector<ChromosomeParams>& chromosomes, std::string& error) {
  Parser parser(path, error);
  return parser.run(chromosomes);
}
