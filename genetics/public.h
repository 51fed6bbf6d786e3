// Writers of the genetic output formats: the Tessarin project file, the
// NEXUS files with their PAUP command blocks, the tree files and a few
// input texts for haplotype-inference programs.
//
// Every writer takes finished trees and allele data and a std::ostream&; none
// draws a random number. The member writers of the demes, the collection and
// the tree are declared with their classes (deme.h, genealgy.h) under the
// groups "project file (locus.cpp)", "NEXUS and other formats (public.cpp)"
// and "tree writers (public.cpp)".
//
// Labels: a sampled gene copy is named number.(deme + 1) in the NEXUS matrix
// and in every tree, the number being the tip's node number and the deme its
// position among the sampled demes, so that a reader matches rows to tips.
// An allele that a tip does not hold (no sequence) prints as missing, '?', and
// so does every allele of a locus whose type the NEXUS matrix's datatype
// cannot hold.
#ifndef KESTRAVA2_GENETICS_PUBLIC_H
#define KESTRAVA2_GENETICS_PUBLIC_H

#include <ostream>
#include <vector>

#include "containers.h"
#include "mut_type.h"
#include "my_cstring.h"

class TNode;

// Likelihood model of the PAUP block. Any other value writes no model line,
// so the type holds every int.
enum Mut_Model : int {
  EQUAL_FREQ_GAMMA_RATES = 0,  // equal base frequencies, gamma rates
  EQUAL_FREQ_EQUAL_RATES = 1,  // equal base frequencies, equal rates
  GAMMA_RATES = 2,             // gamma rates
  EQUAL_RATES = 3              // equal rates
};

// The credit every output file gives its authors.
extern const char kAuthorsCredit[];

// Microsatellite alleles print as repeat numbers around this value in every
// file (project file, NEXUS matrix, PHASE input), so that steps below the
// ancestral state stay positive and the files show the same numbers.
constexpr int kMicrosatOffset = 500;

// ---- allele helpers (public.cpp) ----
// The tip's allele at the locus; false when the tip holds none there.
bool tipAllele(const TNode& tip, int locus, int& allele);
// A, G, C or T for the alleles 0 to 3; '?' for any other value.
char nucleotideLetter(int allele);

// ---- project file (locus.cpp) ----
// What the chromosome paragraph says of one linkage block: its type, its
// number of loci, the rates of its first locus and, by type, the allele
// range with its bounds (MICROSAT; `TNode::min_mic` and `TNode::max_mic`)
// or the minimum frequency (SNP).
struct TessarinBlock {
  int type = STANDARD;
  int numLoci = 0;
  double recombinationRate = 0.0;
  double mutationRate = 0.0;
  int microsatRange = 0;  // 0: no range constraint
  int minAllele = 0;
  int maxAllele = 0;
  double snpMinFrequency = 0.0;
};

// The comment header of a simulation's project file: the program line, the
// sample size of every sampled deme (in sampled-deme order) and the number
// of chromosomes.
void write_Tessarin_comment_header(std::ostream& os, const std::vector<int>& sampleSizes,
                                   const int& numChromosomes);
// The heading of chromosome c (counted from 1) with its number of blocks.
void write_Tessarin_chromosome_heading(std::ostream& os, const int& chromosome, const int& numBlocks);
// The paragraph of block k (counted from 1) of the chromosome.
void write_Tessarin_block_paragraph(std::ostream& os, const int& block, const TessarinBlock& values);

// The profile, data and samples headings.
void write_Tessarin_header(const int& numGroups, const Mut_Type& type, std::ostream& os, const int& genotypic);
// The head of one sample block; the size is in gene copies (halved for
// genotypic data).
void write_Tessarin_sample_header(const my_string& name, const int& size, std::ostream& os, const int& genotypic);
// The same, the sample being named "Sample " + number.
void write_Tessarin_sample_header(const int& number, const int& size, std::ostream& os, const int& genotypic);
void write_Tessarin_sample_footer(std::ostream& os);

// Sites are the characters of the first numCopies texts. flags[s] becomes 1
// where some copy differs from copy 0 at site s (a copy too short to have
// the site differs), else 0; the result is the number of such sites.
int findPolymorphicLoci(const MY_TArrayAsVector<my_string>& copies, const int& numCopies, std::vector<int>& flags);
// The same over the stretch of copy 0 that begins at position and ends
// before its next blank (flags index the stretch's sites); position moves
// past the stretch and its blank.
int findPolymorphicLoci(const MY_TArrayAsVector<my_string>& copies, const int& numCopies, int& position,
                        std::vector<int>& flags);
// The same two, each site of every copy rewritten as '0' (as in copy 0) or
// '1' (different).
int findPolymorphicLociAndChangeToZeroOne(MY_TArrayAsVector<my_string>& copies, const int& numCopies,
                                          std::vector<int>& flags);
int findPolymorphicLociAndChangeToZeroOne(MY_TArrayAsVector<my_string>& copies, const int& numCopies,
                                          int& position, std::vector<int>& flags);

// ---- NEXUS file (public.cpp) ----
// "#NEXUS" and the comment with the simulation conditions. The mutation
// rate printed is blockMutationRate, the per-locus rate of the genetic
// parameter file (that of the chromosome's last linkage block), as its
// wording says; the transition ratio r gives ts/tv = r / (1 - r), "inf"
// when r is 1.
void write_PAUP_opening(std::ostream& os, const int& numTaxa, const int& numLoci, const int& numDemes,
                        const double& blockMutationRate, const double& gammaShape, const double& transitionRatio);
void write_PAUP_header(std::ostream& os, const my_string& logPath);
void write_PAUP_replicate_number(const int& simulation, std::ostream& os);
// The data block's head, in a datatype that NEXUS readers know: DNA as
// "dna", microsatellites as "continuous" (repeat numbers), RFLP, STANDARD
// and SNP data as "standard" with the symbols their rows use (0 and 1, 0 to
// 3, and 0 to 2).
void write_PAUP_data_header(const int& numTaxa, const int& numChars, const Mut_Type& type, std::ostream& os);
void write_PAUP_end_matrix(std::ostream& os);
// The line that opens the trees block of a NEXUS file.
void write_PAUP_begin_trees(std::ostream& os);
// The head of the tree statement of locus l (from 0) of simulation s and
// chromosome c (both from 1); print_nodes writes the rest.
void write_PAUP_tree_name_perLoc(std::ostream& os, const int& simulation, const int& locus, const int& type,
                                 const int& chromosome);
void write_PAUP_end(std::ostream& os);
// The tree length per locus and the number of sites hit by mutations.
void write_PAUP_tree_length_comment(std::ostream& os, const double& treeLength, const int& numLoci,
                                    const int& polymorphicSites);
void write_PAUP_block(std::ostream& os, const Mut_Model& model);
void write_PAUP_footer(std::ostream& os);
// The head of a tree file.
void write_PAUP_trees_section_header(std::ostream& os);
void write_PAUP_tree_header(std::ostream& os, const int& number);
void write_PAUP_tree_name(std::ostream& os, const int& number, const int& type);

// ---- other formats (public.cpp) ----
// Per row its label, then per column ";" and the value (fixed, width 11).
void write_output_coalTimes(std::ostream& os, const std::vector<my_string>& labels, const double* const* values,
                            const int& rows, const int& cols);
// Per row from the second its label, ";     ", then per column the value
// (fixed, width 11) and ";".
void write_output_RecomStats(std::ostream& os, const std::vector<my_string>& labels, const double* const* values,
                             const int& rows, const int& cols);
// Number of individuals, number of loci and one letter per locus: "M" for
// MICROSAT, "S" for the other types.
void write_PHASE_Header(std::ostream& os, const int& numIndividuals, const int& numLoci,
                        const MY_TArrayAsVector<int>& types);

#endif
