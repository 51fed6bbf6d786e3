// The sample file read whole and checked for everything that needs no
// recorded history: what the run checks before its first generation, and
// what the genetic phase then judges, sample by sample, against the history.
#ifndef KESTRAVA2_GENETICS_SAMPLE_LINES_H
#define KESTRAVA2_GENETICS_SAMPLE_LINES_H

#include <string>
#include <vector>

#include "my_cstring.h"
#include "sampleFile.h"

// Every sample line of the file at path, in file order. false, with `error`
// naming the file (and the line where there is one), when the file cannot
// be opened, its count or a line is malformed (SampleFileReader), it
// announces fewer than one sample, holds fewer or more lines than it
// announces, a line names a layer outside 0 .. layers - 1, with genotypic
// data a sample size is odd, or every sample has size 0. The two last also leave their
// historical lines in the log.
bool readSampleLines(const my_string& path, bool genotypic, int layers, std::vector<SampleLine>& lines,
                     std::string& error);

#endif
