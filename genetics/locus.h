// The allele texts of one chromosome for the sample tips of one deme: one text
// per gene copy, in the deme's sample-tip order, each allele followed by one
// blank. The project file prints a gene copy's row from the texts of every
// chromosome of the simulation, dropping the blanks when its profile declares
// loci without separator.
//
// The texts lie one after the other in one buffer, which a deme keeps from
// simulation to simulation: after the first simulations they are written
// without any allocation.
#ifndef KESTRAVA2_GENETICS_LOCUS_H
#define KESTRAVA2_GENETICS_LOCUS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TLocus {
 public:
  // Empties the texts; their room stays.
  void clear() {
    chars.clear();
    ends.clear();
    numTexts = 0;
  }
  void add(std::string_view text) {
    chars.append(text);
    endText();
  }
  // Ends the text whose characters were appended to `chars` since the last
  // text ended.
  void endText() {
    ends.push_back(chars.size());
    numTexts = static_cast<int>(ends.size());
  }
  std::string_view text(int copy) const {
    const std::size_t at = static_cast<std::size_t>(copy);
    const std::size_t begin = at > 0 ? ends[at - 1] : 0;
    return std::string_view(chars).substr(begin, ends[at] - begin);
  }

  std::string chars;               // the texts, one after the other
  std::vector<std::size_t> ends;   // where each text ends in chars
  int numTexts = 0;
};

#endif
