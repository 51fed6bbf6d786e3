// The allele texts of one chromosome for the sample tips of one deme: one text
// per gene copy, in the deme's sample-tip order, each allele followed by one
// blank. The project file prints a gene copy's row from the texts of every
// chromosome of the simulation, dropping the blanks when its profile declares
// loci without separator.
#ifndef KESTRAVA2_GENETICS_LOCUS_H
#define KESTRAVA2_GENETICS_LOCUS_H

#include "containers.h"
#include "my_cstring.h"

class TLocus {
 public:
  TLocus() : texts(10, 10), numTexts(0) {}
  TLocus(const TLocus& other) = default;
  TLocus& operator=(const TLocus& other) = default;
  ~TLocus() = default;

  void add(const my_string& text) {
    texts.Add(text);
    numTexts = texts.count;
  }
  const my_string& text(int copy) const { return texts[copy]; }

  MY_TArrayAsVector<my_string> texts;
  int numTexts;
};

#endif
