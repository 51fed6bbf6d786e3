// The project file of a simulation in the Tessarin text format, and the
// allele texts of the sampled gene copies from which its sample data are
// printed.
//
// After every completed chromosome each sampled deme keeps one `TLocus`: the
// text of every gene copy for that chromosome. The sample blocks print a gene
// copy's row from its texts of every chromosome of the simulation, so a row
// holds the chromosomes in the order they were simulated.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iomanip>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deme.h"
#include "genealgy.h"
#include "globalDefs.h"
#include "locus.h"
#include "public.h"

namespace {

int typeOfLocus(const MY_TArrayAsVector<int>& types, int locus) {
  return locus < types.count ? types[locus] : STANDARD;
}

// A whole number as a stream writes it by default.
void appendNumber(std::string& out, int value) {
  char digits[16];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// The allele of a tip at a locus in the project file's convention: a DNA
// letter, a digit state, or a repeat number around 500; '?' when the tip
// holds none.
void appendTessarinAllele(std::string& out, const TNode& tip, int locus, int type) {
  int a = 0;
  if (!tipAllele(tip, locus, a)) {
    out.push_back('?');
  } else if (type == DNA) {
    out.push_back(nucleotideLetter(a));
  } else if (type == MICROSAT) {
    appendNumber(out, a + kMicrosatOffset);
  } else {
    appendNumber(out, a);
  }
}

// The text a deme keeps for one gene copy and chromosome: every allele
// followed by one blank. Whether the rows keep the blanks depends on what
// the profile declares, which is known only once every chromosome of the
// simulation has been described (`appendRowText`).
template <class TypeOf>
void keepText(TLocus& locus, const TNode& tip, int L, TypeOf typeOf) {
  for (int l = 0; l < L; ++l) {
    appendTessarinAllele(locus.chars, tip, l, typeOf(l));
    locus.chars.push_back(' ');
  }
  locus.endText();
}

// Allele text of one tip with one type for every locus, sites first to
// first + count - 1, for the earlier sample writers: DNA letters and digit
// states run together, a repeat number takes a blank after it.
std::string oneTypeText(const TNode& tip, int type, int first, int count) {
  std::string text;
  for (int l = first; l < first + count; ++l) {
    appendTessarinAllele(text, tip, l, type);
    if (type == MICROSAT) text.push_back(' ');
  }
  return text;
}

// Whether the rows of a project file of this run type hold their loci
// without separator: DNA letters and RFLP states are one character each.
// Every other run type (MICROSAT, SNP, and STANDARD, which a run of several
// types declares) separates its alleles by blanks.
bool lociRunTogether(const Mut_Type& type) { return type == DNA || type == RFLP; }

// A kept text as a row shows it: as kept where loci are blank-separated,
// without its blanks where the profile declares no separator.
void appendRowText(std::string& row, std::string_view text, bool runTogether) {
  if (!runTogether) {
    row.append(text);
    return;
  }
  for (const char c : text) {
    if (c != ' ') row.push_back(c);
  }
}

int hitsAt(int site) { return site < TNode::hits.count ? TNode::hits[site] : 0; }

// "#Number of mutation hits per site" with the listed sites and their hits.
void writeHitsHeader(std::ostream& os, const std::vector<int>& sites, const std::vector<int>& hits) {
  os << "#Number of mutation hits per site\n";
  os << "#Sites ";
  for (int s : sites) os << std::setw(4) << s << " ";
  os << "\n#Hits  ";
  for (int h : hits) os << std::setw(4) << h << " ";
  os << "\n";
}

const char* dataTypeName(const Mut_Type& type) {
  switch (type) {
    case MICROSAT:
      return "MICROSAT";
    case DNA:
      return "DNA";
    case RFLP:
    case SNP:
      return "RFLP";
    default:
      return "STANDARD";
  }
}

void writeBlockTypeLine(std::ostream& os, const TessarinBlock& b) {
  switch (b.type) {
    case MICROSAT:
      os << "#MICROSAT";
      if (b.microsatRange != 0) {
        os << " (Range constraint : " << b.microsatRange << " [" << b.minAllele + kMicrosatOffset << ";"
           << b.maxAllele + kMicrosatOffset << "])\n";
      } else {
        os << " (No range constraint)\n";
      }
      break;
    case RFLP:
      os << "#RFLP\n";
      break;
    case DNA:
      os << "#DNA\n";
      break;
    case SNP:
      os << "#SNP" << " Minimum Frequency = " << b.snpMinFrequency << "\n";
      break;
    default:
      os << "#STANDARD\n";
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Comment header and chromosome paragraphs
// ---------------------------------------------------------------------------

void write_Tessarin_comment_header(std::ostream& os, const std::vector<int>& sampleSizes,
                                   const int& numChromosomes) {
  os << "#Tessarin input file written by the simulation program KESTRAVA ver2 (" << kAuthorsCredit << " 2010)\n\n";
  os << "#Simulation parameters:\n";
  os << "#======================\n";
  os << "\n#Deme sizes\n";
  os << "\n#Sample sizes (in number of genes)\n";
  for (std::size_t k = 0; k < sampleSizes.size(); ++k) os << "#Deme #" << k + 1 << "\t" << sampleSizes[k] << "\n";
  os << "\n#Number of chromosome        : " << numChromosomes << "\n\n";
}

void write_Tessarin_chromosome_heading(std::ostream& os, const int& chromosome, const int& numBlocks) {
  os << "\n#Chromosome no " << chromosome << "\n";
  os << "#---------------\n";
  os << "#Num Linkage Blocks: " << numBlocks << "\n";
}

void write_Tessarin_block_paragraph(std::ostream& os, const int& block, const TessarinBlock& values) {
  os << "\n#Blocks n " << block << "\n";
  writeBlockTypeLine(os, values);
  os << "#Num linked loci      : " << values.numLoci << "\n";
  os << "#Recombination rate per generation      : " << values.recombinationRate << "\n";
  os << "#Mutation rate per generation      : " << values.mutationRate << "\n";
}

// ---------------------------------------------------------------------------
// Tessarin sections
// ---------------------------------------------------------------------------

void write_Tessarin_header(const int& numGroups, const Mut_Type& type, std::ostream& os, const int& genotypic) {
  os << "\n[Profile]\n";
  os << "\tTitle=\"A series of simulated samples\"\n";
  os << "\tNbSamples=" << numGroups << "\n";
  if (genotypic != 0) {
    os << "\tGenotypicData=1\n\tGameticPhase=0\n";
  } else {
    os << "\tGenotypicData=0\n\tGameticPhase=1\n";
  }
  os << "\tRecessiveData=0\n";
  os << "\tDataType=" << dataTypeName(type) << "\n";
  os << "\tLocusSeparator=" << (lociRunTogether(type) ? "NONE" : "WHITESPACE") << "\n";
  os << "\tMissingData='?'\n";
  os << "\n[Data]\n";
  os << "\t[[Samples]]\n\n";
}

void write_Tessarin_sample_header(const my_string& name, const int& size, std::ostream& os, const int& genotypic) {
  const int m = genotypic != 0 ? size / 2 : size;
  os << "\t\tSampleName=\"" << name << "\"\n";
  os << "\t\tSampleSize=" << m << "\n\t\tSampleData= {\n";
}

void write_Tessarin_sample_header(const int& number, const int& size, std::ostream& os, const int& genotypic) {
  my_string name;
  name = ("Sample " + std::to_string(number)).c_str();
  write_Tessarin_sample_header(name, size, os, genotypic);
}

void write_Tessarin_sample_footer(std::ostream& os) { os << "\n}\n"; }

// ---------------------------------------------------------------------------
// Polymorphic sites of allele texts
// ---------------------------------------------------------------------------

namespace {

// Flags the sites first .. first + count - 1 of the texts. With rewritten,
// it also receives every copy's text with those sites as '0' (as in copy 0)
// or '1' (different).
int markSites(const MY_TArrayAsVector<my_string>& copies, int numCopies, int first, int count,
              std::vector<int>& flags, std::vector<std::string>* rewritten) {
  flags.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
  if (numCopies <= 0) return 0;
  std::vector<std::string> texts;
  for (int c = 0; c < numCopies; ++c) texts.emplace_back(copies[c].c_str());
  const std::string reference = texts[0];
  int polymorphic = 0;
  for (int s = 0; s < count; ++s) {
    const std::size_t site = static_cast<std::size_t>(first + s);
    for (std::string& t : texts) {
      const bool differs = site >= t.size() || t[site] != reference[site];
      if (differs) flags[static_cast<std::size_t>(s)] = 1;
      if (site < t.size()) t[site] = differs ? '1' : '0';
    }
    polymorphic += flags[static_cast<std::size_t>(s)];
  }
  if (rewritten != nullptr) *rewritten = std::move(texts);
  return polymorphic;
}

// The stretch of copy 0 from position to its next blank; position moves
// past it and its blank.
int markStretch(const MY_TArrayAsVector<my_string>& copies, int numCopies, int& position, std::vector<int>& flags,
                std::vector<std::string>* rewritten) {
  if (numCopies <= 0 || position < 0 || position >= copies[0].size()) {
    flags.clear();
    return 0;
  }
  int end = position;
  while (end < copies[0].size() && copies[0][end] != ' ') ++end;
  const int polymorphic = markSites(copies, numCopies, position, end - position, flags, rewritten);
  position = end + 1;
  return polymorphic;
}

void assignTexts(MY_TArrayAsVector<my_string>& copies, const std::vector<std::string>& texts) {
  for (std::size_t c = 0; c < texts.size(); ++c) copies[static_cast<int>(c)] = texts[c].c_str();
}

}  // namespace

int findPolymorphicLoci(const MY_TArrayAsVector<my_string>& copies, const int& numCopies, std::vector<int>& flags) {
  return markSites(copies, numCopies, 0, numCopies > 0 ? copies[0].size() : 0, flags, nullptr);
}

int findPolymorphicLoci(const MY_TArrayAsVector<my_string>& copies, const int& numCopies, int& position,
                        std::vector<int>& flags) {
  return markStretch(copies, numCopies, position, flags, nullptr);
}

int findPolymorphicLociAndChangeToZeroOne(MY_TArrayAsVector<my_string>& copies, const int& numCopies,
                                          std::vector<int>& flags) {
  std::vector<std::string> texts;
  const int polymorphic = markSites(copies, numCopies, 0, numCopies > 0 ? copies[0].size() : 0, flags, &texts);
  assignTexts(copies, texts);
  return polymorphic;
}

int findPolymorphicLociAndChangeToZeroOne(MY_TArrayAsVector<my_string>& copies, const int& numCopies,
                                          int& position, std::vector<int>& flags) {
  std::vector<std::string> texts;
  const int polymorphic = markStretch(copies, numCopies, position, flags, &texts);
  assignTexts(copies, texts);
  return polymorphic;
}

// ---------------------------------------------------------------------------
// TDeme: allele texts and sample rows
// ---------------------------------------------------------------------------

void TDeme::print_haplotypes_to_locus(const MY_TArrayAsVector<int>& types) {
  const int L = TNode::num_linked_loci;
  TLocus& locus = keepNextLocus();
  for (const TNode* tip : sampleNodes) keepText(locus, *tip, L, [&types](int l) { return typeOfLocus(types, l); });
}

void TDeme::print_haplotypes_to_locus(const Mut_Type& type) {
  const int L = TNode::num_linked_loci;
  TLocus& locus = keepNextLocus();
  for (const TNode* tip : sampleNodes) keepText(locus, *tip, L, [&type](int) { return static_cast<int>(type); });
}

void TDeme::print_loci_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type,
                                    const int& genotypic, const int& group, const int& groupSize) const {
  const bool runTogether = lociRunTogether(type);
  int first = 0;
  for (int g = 0; g < group && static_cast<std::size_t>(g) < groups.size(); ++g) first += groups[g].first;
  // Each row is put together here and written whole; the buffer keeps its
  // room from row to row and from file to file.
  static std::string row;
  int individual = 0;
  for (int p = first; p < first + groupSize; ++p) {
    row.clear();
    if (genotypic == 0 || (p + 1) % 2 == 1) {
      appendNumber(row, sampleIndex + 1);
      row.push_back('_');
      appendNumber(row, genotypic == 0 ? p + 1 : ++individual);
      row.append("\t1\t");
    } else {
      row.append("\t\t");
    }
    for (int c = 0; c < lociKept; ++c) {
      const TLocus& chromosome = loci[static_cast<std::size_t>(c)];
      if (p < chromosome.numTexts) {
        appendRowText(row, chromosome.text(p), runTogether);
      } else {
        row.push_back('?');
      }
      row.push_back('\t');
    }
    row.push_back('\n');
    os.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

void TDeme::print_haplotypes_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type) const {
  const int L = TNode::num_linked_loci;
  std::vector<int> sites;
  std::vector<int> hits;
  for (int s = 0; s < L; ++s) {
    sites.push_back(s);
    hits.push_back(hitsAt(s));
  }
  writeHitsHeader(os, sites, hits);
  for (std::size_t p = 0; p < sampleNodes.size(); ++p) {
    os << sampleIndex << "_" << p << " 1 " << oneTypeText(*sampleNodes[p], type, 0, L) << "\n";
  }
}

void TDeme::print_First_Locus_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type) const {
  writeHitsHeader(os, {0}, {hitsAt(0)});
  for (std::size_t p = 0; p < sampleNodes.size(); ++p) {
    os << sampleIndex << "_" << p << " 1 " << oneTypeText(*sampleNodes[p], type, 0, 1) << "\n";
  }
}

namespace {

// The columns of the collection's haplotype matrix: locus l of independent
// locus i is column i x numLoci + l.
void writeMatrixColumns(std::ostream& os, const TDeme& deme, const TDemeCollection& demes, int sampleIndex,
                        const std::vector<int>& columns) {
  std::vector<int> hits;
  for (int c : columns) hits.push_back(demes.haplotypeMatrix[0][c]);
  writeHitsHeader(os, columns, hits);
  for (std::size_t p = 0; p < deme.sampleNodes.size(); ++p) {
    const int row = deme.sampleNodes[p]->treeIndex + 1;
    os << sampleIndex << "_" << p << " 1 ";
    for (int c : columns) os << demes.haplotypeMatrix[row][c] << " ";
    os << "\n";
  }
}

std::vector<int> haplotypeColumns(const TDemeCollection& demes, bool firstSitesOnly) {
  std::vector<int> columns;
  for (int i = 0; i < demes.numIndepLoci; ++i) {
    for (int l = 0; l < (firstSitesOnly ? std::min(demes.numLoci, 1) : demes.numLoci); ++l) {
      columns.push_back(i * demes.numLoci + l);
    }
  }
  return columns;
}

}  // namespace

void TDeme::print_all_haplotypes_for_Tessarin_Multi(std::ostream& os, const int& sampleIndex) const {
  if (numExtraGroups > 0) {
    AOS << "ERROR:Multiple samples in one deme not implemented for multiple independent loci!!!" << std::endl;
    return;
  }
  if (_Demes == nullptr || _Demes->haplotypeMatrix == nullptr) return;
  writeMatrixColumns(os, *this, *_Demes, sampleIndex, haplotypeColumns(*_Demes, false));
}

void TDeme::print_some_haplotypes_for_Tessarin_Multi(std::ostream& os, const int& sampleIndex) const {
  if (_Demes == nullptr || _Demes->haplotypeMatrix == nullptr) return;
  writeMatrixColumns(os, *this, *_Demes, sampleIndex, haplotypeColumns(*_Demes, true));
}

// ---------------------------------------------------------------------------
// TDemeCollection: allele texts and the sections of the project file
// ---------------------------------------------------------------------------

TDeme* TDemeCollection::sampledDeme(int k) const {
  if (k < 0 || k >= numSampledDemes || static_cast<std::size_t>(k) >= sampledDemeList.size()) return nullptr;
  const DemeSlot& slot = sampledDemeList[static_cast<std::size_t>(k)];
  return deme(slot.cellIndex, slot.layer);
}

std::vector<int> TDemeCollection::sampledDemeSizes() const {
  std::vector<int> sizes;
  for (int k = 0; k < numSampledDemes; ++k) {
    const TDeme* d = sampledDeme(k);
    sizes.push_back(d != nullptr ? d->sampleSize : 0);
  }
  return sizes;
}

void TDemeCollection::write_locus_data_to_array(const MY_TArrayAsVector<int>& types) {
  for (int k = 0; k < numSampledDemes; ++k) {
    TDeme* d = sampledDeme(k);
    if (d != nullptr && d->sampleSize > 0) d->print_haplotypes_to_locus(types);
  }
}

void TDemeCollection::write_locus_data_to_array(const Mut_Type& type) {
  for (int k = 0; k < numSampledDemes; ++k) {
    TDeme* d = sampledDeme(k);
    if (d != nullptr && d->sampleSize > 0) d->print_haplotypes_to_locus(type);
  }
}

namespace {

// The deme and group of accepted sample i when its deme holds gene copies
// (a sample of a deme without any is not printed, but keeps its number).
const TDeme* printedSample(const TDemeCollection& demes, std::size_t i, int& group) {
  const auto [demeNumber, g] = demes.samples[i];
  const TDeme* d = demes.sampledDeme(demeNumber);
  if (d == nullptr || d->sampleSize <= 0 || g < 0 || static_cast<std::size_t>(g) >= d->groups.size()) {
    return nullptr;
  }
  group = g;
  return d;
}

}  // namespace

void TDemeCollection::write_loci_to_Tessarin_file(std::ostream& os, const Mut_Type& type, const int& genotypic) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int g = 0;
    const TDeme* d = printedSample(*this, i, g);
    if (d == nullptr) continue;
    const int size = d->groups[static_cast<std::size_t>(g)].first;
    write_Tessarin_sample_header(d->sampleNames[static_cast<std::size_t>(g) + 1], size, os, genotypic);
    d->print_loci_for_Tessarin(os, static_cast<int>(i), type, genotypic, g, size);
    write_Tessarin_sample_footer(os);
  }
}

void TDemeCollection::write_group_section_to_Tessarin_file(std::ostream& os) {
  os << "\n[[Structure]]\n";
  os << "\n\tStructureName=\"Simulated data\"";
  os << "\n\tNbGroups=1";
  os << "\n\tGroup={";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int g = 0;
    const TDeme* d = printedSample(*this, i, g);
    if (d != nullptr) os << "\n\t   \"" << d->sampleNames[static_cast<std::size_t>(g) + 1] << "\"";
  }
  os << "\n\t}\n";
}

namespace {

int demesWithCopies(const TDemeCollection& demes) {
  int count = 0;
  for (int k = 0; k < demes.numSampledDemes; ++k) {
    const TDeme* d = demes.sampledDeme(k);
    if (d != nullptr && d->sampleSize > 0) ++count;
  }
  return count;
}

}  // namespace

void TDemeCollection::write_samples_to_Tessarin_file(std::ostream& os, const Mut_Type& type) {
  for (int k = 0; k < numSampledDemes; ++k) {
    const TDeme* d = sampledDeme(k);
    if (d == nullptr || d->sampleSize <= 0) continue;
    write_Tessarin_sample_header(k + 1, d->sampleSize, os, isGenotypic);
    d->print_haplotypes_for_Tessarin(os, k + 1, type);
    write_Tessarin_sample_footer(os);
  }
}

void TDemeCollection::write_samples_with_first_locus_to_Tessarin_file(std::ostream& os, const Mut_Type& type) {
  for (int k = 0; k < numSampledDemes; ++k) {
    const TDeme* d = sampledDeme(k);
    if (d == nullptr || d->sampleSize <= 0) continue;
    write_Tessarin_sample_header(k + 1, d->sampleSize, os, isGenotypic);
    d->print_First_Locus_for_Tessarin(os, k + 1, type);
    write_Tessarin_sample_footer(os);
  }
}

// Two files from the haplotype matrix: base + "_all_sites.tsq" with every
// site of every independent locus, base + "_first_sites.tsq" with the first
// site of each.
void TDemeCollection::write_samples_to_Tessarin_files(const my_string& base, const Mut_Type& type) {
  const char* const endings[2] = {"_all_sites.tsq", "_first_sites.tsq"};
  for (int f = 0; f < 2; ++f) {
    std::ofstream os(std::string(base.c_str()) + endings[f], std::ios::out | std::ios::trunc);
    write_Tessarin_header(demesWithCopies(*this), type, os, isGenotypic);
    for (int k = 0; k < numSampledDemes; ++k) {
      const TDeme* d = sampledDeme(k);
      if (d == nullptr || d->sampleSize <= 0) continue;
      write_Tessarin_sample_header(k + 1, d->sampleSize, os, isGenotypic);
      if (f == 0) d->print_all_haplotypes_for_Tessarin_Multi(os, k + 1);
      else d->print_some_haplotypes_for_Tessarin_Multi(os, k + 1);
      write_Tessarin_sample_footer(os);
    }
  }
}

void TDemeCollection::store_haplotypes(const int& independentLocus) {
  if (haplotypeMatrix == nullptr || independentLocus < 0 || independentLocus >= numIndepLoci) return;
  const int first = independentLocus * numLoci;
  for (int l = 0; l < numLoci; ++l) haplotypeMatrix[0][first + l] = hitsAt(l);
  const int tips = std::min(numTaxa, tree.nodeCount());
  for (int k = 0; k < tips; ++k) {
    const TNode& tip = *tree.nodeAt(k);
    for (int l = 0; l < numLoci; ++l) {
      int a = 0;
      haplotypeMatrix[k + 1][first + l] = tipAllele(tip, l, a) ? a : 0;
    }
  }
}
