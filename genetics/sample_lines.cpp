/*
 * Reads a sample file into lines and returns false with a message in error at the first problem: a
 * bad or missing count, a count below 1, an unreadable line, a line that breaks a run rule, text
 * after the announced lines, or no sample with a gene copy. Each line is checked as soon as it is
 * read.
 */
#include "sample_lines.h"

#include "globalDefs.h"

namespace {

// Gives every line-level message the same prefix naming the line and the file.
std::string atLine(const my_string& path, int line) {
  return "line " + std::to_string(line) + " of the sample file '" + path.c_str() + "'";
}

// What the line asks of the run that no history can change; empty when
// nothing.
std::string lineProblem(const SampleLine& line, const my_string& path, bool genotypic, int layers) {
  // With genotypic data a sample of 5 copies gives 5 % 2 = 1 and is refused, since copies pair
  // into individuals.
  if (genotypic && line.size % 2 != 0) {
    AOS << " ERROR: When simulating genotypic data, each (haploid) sample size\n"
        << " must be an even number. Please correct your sample file (*.sam)." << std::endl;
    return atLine(path, line.lineNumber) + " gives sample '" + line.name.c_str() + "' an odd size (" +
           std::to_string(line.size) + ") while GenotypicData is 1";
  }
  // Layers count from 0, so with 3 layers only 0 to 2 pass.
  if (line.layer < 0 || line.layer >= layers) {
    AOS << "ERROR:[the no of deme # " << line.name << " does not exist!]" << std::endl;
    return atLine(path, line.lineNumber) + " names layer " + std::to_string(line.layer) +
           ", which the run does not have";
  }
  return std::string();
}

}  // namespace

bool readSampleLines(const my_string& path, bool genotypic, int layers, std::vector<SampleLine>& lines,
                     std::string& error) {
  // On a false result, lines keeps the lines accepted before the failing one.
  lines.clear();
  SampleFileReader reader(path);
  if (!reader.isOpen()) AOS << "\nthe .sam file has not been read\n" << std::endl;
  int count = 0;
  if (!reader.readCount(count)) {
    error = reader.problem();
    return false;
  }
  if (count < 1) {
    error = std::string("the sample file '") + path.c_str() + "' announces " + std::to_string(count) +
            " samples; at least one is needed";
    return false;
  }
  // The count is not trusted with memory: the lines are kept as they come.
  for (int i = 0; i < count; ++i) {
    SampleLine line;
    if (reader.next(line) != SampleFileReader::SAMPLE_OK) {
      error = reader.problem();
      return false;
    }
    error = lineProblem(line, path, genotypic, layers);
    if (!error.empty()) return false;
    lines.push_back(line);
  }
  // More text after the announced count of lines is an error too.
  if (!reader.endsHere()) {
    error = reader.problem();
    return false;
  }
  // Without a gene copy there is no tree to build, whatever the history.
  for (const SampleLine& line : lines) {
    if (line.size > 0) return true;
  }
  error = std::string("the sample file '") + path.c_str() + "' holds no gene copy: each of its " +
          std::to_string(lines.size()) + " samples has size 0";
  return false;
}
