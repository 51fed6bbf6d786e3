// The genetic parameter file, parsed once per genetic phase: per chromosome
// its linkage blocks, each with its data type, number of loci, recombination
// rate between adjacent loci and mutation parameters.
//
//   3                      number of chromosomes
//   #chromosome 1          a line holding "#chromosome"
//   2                      number of linkage blocks
//   DNA 10 0.001 2e-8 0.7  type word, loci, recombination rate, parameters
//   MICROSAT 1 0 5e-4 0 0
//   ...
//
// Blank lines are passed over. The type is the block line's first word:
// MICROSAT, DNA, SNP, RFLP or STANDARD (case-sensitive), or a number, which
// makes a STANDARD block. A STANDARD block reads no mutation parameter and
// takes the mutation rate, range and geometric parameter last read in its
// chromosome.
#ifndef KESTRAVA2_GENETICS_GENETIC_PARAMS_H
#define KESTRAVA2_GENETICS_GENETIC_PARAMS_H

#include <string>
#include <vector>

#include "mut_type.h"

struct LinkageBlock {
  Mut_Type type = STANDARD;
  int numLoci = 0;
  double recombinationRate = 0.0;
  // As the block's loci take them: the values last read in the chromosome
  // for a STANDARD block.
  double mutationRate = 0.0;
  double geometricParam = 0.0;
  double range = 0.0;
  // The SNP minimum frequency and DNA transition ratio last read in the
  // chromosome, this block included (0 before any).
  double snpMinFrequency = 0.0;
  double transitionRatio = 0.0;
  int lineNumber = 0;
};

struct ChromosomeParams {
  std::vector<LinkageBlock> blocks;
  int numLoci() const {
    int n = 0;
    for (const LinkageBlock& b : blocks) n += b.numLoci;
    return n;
  }
};

// Type name as the log and the project file write it.
const char* mutTypeName(Mut_Type type);

// Reads every chromosome of the file. false, with `error` naming the file,
// the chromosome and the line (quoting at most a few hundred characters of
// it), when the file cannot be opened, announces fewer than one chromosome,
// holds fewer or more chromosomes or blocks than it announces, holds a line
// with a word after its values or a block line whose first word is no type,
// or holds a missing, malformed or out-of-range number: a count of blocks
// below 1, a chromosome without loci, loci that add up beyond the 32-bit
// range, a negative number of loci, a mutation or recombination rate outside
// [0, 1] (each a chance per generation), a microsatellite geometric
// parameter or a SNP minimum frequency outside [0, 1), a transition ratio
// outside [0, 1]; or when a chromosome's first block is STANDARD with no
// mutation rate read before it. Nothing is sized by a count before the
// lines it announces are read.
bool parseGeneticFile(const std::string& path, std::vector<ChromosomeParams>& chromosomes, std::string& error);

#endif
