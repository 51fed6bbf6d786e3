// Broken inputs, one at a time, on the four-cell corridor of
// tests/data/corridor (with a genetic phase where a case asks for one):
// every one fails the run with exit status 1, no success line and no
// arrival report, and the console (standard output) and standard error name
// what is at fault; the log holds it too. A few inputs that look odd but are
// meant to run are in the table as well, with the warning or the log line
// they leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;

// The corridor's files as its settings name them: veg.asc, ksched.txt with
// k.txt, fsched.txt with f.txt, sources.txt and cells.col.
class Corridor {
 public:
  // Copies the corridor test data into the scratch folder, so each Corridor starts from the
  // unchanged files. Only a reference to the ScratchDir is kept, so the folder object must outlive
  // this Corridor.
  explicit Corridor(const ScratchDir& dir) : dir_(dir) { testsupport::copyTestData("corridor", dir.path()); }

  // Sets key=value in the settings, adding the line when the key is absent.
  void set(const std::string& key, const std::string& value) const {
    // The settings are read afresh on each call, so several set() calls build on one another in
    // the order they are made.
    const std::string text = readFile(dir_ / "settings.txt");
    // "(^|\n)" makes the key match only at the start of a line. Without it, a key that ends
    // another key, as "Time" ends "EndTime", would count as present.
    const std::regex line("(^|\n)" + key + "=[^\n]*");
    if (std::regex_search(text, line)) {
      // When the key is present, the rewrite is left to the shared helper. Only a missing key is
      // appended here, e.g. set("VostokFile", "climate.txt") on settings without it adds the line
      // "VostokFile=climate.txt".
      testsupport::setSettingInFile(dir_ / "settings.txt", key, value);
    } else {
      write("settings.txt", text + key + "=" + value + "\n");
    }
  }
  void drop(const std::string& key) const {
    // Each "key=value" line is removed together with its line end, so no blank line is left where
    // it stood. Later reads then find the key undefined.
    write("settings.txt", std::regex_replace(readFile(dir_ / "settings.txt"), std::regex(key + "=[^\n]*\n"), ""));
  }
  // Names are relative to the scratch folder. An existing file of that name is replaced with the
  // given text.
  void write(const std::string& name, const std::string& text) const { dir_.write(name, text); }
  // Gives paths inside the scratch folder for the std::filesystem calls that build folders,
  // symlinks and FIFOs in place of input or output files.
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  // A reference, not a copy: the tests declare the ScratchDir just before the Corridor in the same
  // scope, so it lives at least as long.
  const ScratchDir& dir_;
};

// An ASCII grid header for one row of four cells of size 1 with its lower-left corner at the
// origin. The cells' centres are at y 0.5 and x 0.5, 1.5, 2.5 and 3.5, the coordinates the cell,
// source and sample lines use. Cases append a body row to it.
const char* const kHeader = "ncols 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
// Two lines of time and value, the earlier time first. The decreasing-times case reverses this
// order in the sea-level series.
const char* const kClimate = "-70000 1\n0 2\n";
// The same value at both times of the climate series, so sea level stays constant over the run.
const char* const kSeaLevel = "-70000 -100\n0 -100\n";

// A run with the glacial-period map and its two series.
void glacial(const Corridor& c, const std::string& climate) {
  // The three settings and the two files are written together, since a glacial-period map needs
  // both series. One case drops VostokFile afterwards to leave the map without its climate series.
  c.set("LGMVegetationFile", "veg.asc");
  c.set("VostokFile", "climate.txt");
  c.set("SeaLevelFile", "sea.txt");
  c.write("climate.txt", climate);
  c.write("sea.txt", kSeaLevel);
}

// Two genetic simulations of four gene copies sampled in the western cell,
// one chromosome of three DNA loci, with every phase-wide file.
void genetic(const Corridor& c) {
  // Two simulations, so output names with "sim2" exist for the output cases. GenotypicData=0 lets
  // samples of odd size run, which the genotypic case turns to 1 to refuse.
  c.set("NumGeneticSimulations", "2");
  c.set("SampleFile", "samples.sam");
  c.set("GeneticFile", "chromosomes.par");
  c.set("GenotypicData", "0");
  c.set("MaxNumGenerations", "100000");
  c.set("GenealogiesFile", "1");
  c.set("NexusFile", "1");
  c.set("TemporalCoalescenceFile", "1");
  // One sample: name c0, 4 gene copies, layer 0, y 0.5, x 0.5, with no sixth field for a
  // generation. The sample cases alter these fields one at a time.
  c.write("samples.sam", "1\nc0 4 0 0.5 0.5\n");
  // One chromosome with one linkage block: type DNA, 3 loci, recombination rate 0 and mutation
  // rate 0.001, as the rate and locus cases show by changing those fields.
  c.write("chromosomes.par", "1\n#chromosome 1\n1\nDNA 3 0 0.001 0.5\n");
}

// A genetic run with one genetic setting changed.
std::function<void(const Corridor&)> geneticSetting(const std::string& key, const std::string& value) {
  // Key and value are captured by copy, so the returned function stays usable after the call's
  // arguments are gone. The setting is applied after genetic(), so it overrides the value
  // genetic() wrote.
  return [key, value](const Corridor& c) {
    genetic(c);
    c.set(key, value);
  };
}

// A genetic run with another sample file or genetic parameter file.
std::function<void(const Corridor&)> geneticFile(const std::string& name, const std::string& text) {
  // Writing after genetic() replaces the sample or parameter file that genetic() wrote, leaving
  // every other genetic setting in place.
  return [name, text](const Corridor& c) {
    genetic(c);
    c.write(name, text);
  };
}

// A genetic run whose output file of that name can be neither created nor
// written: a folder or a full device in its place.
std::function<void(const Corridor&)> geneticOutputBlocked(const std::string& name, bool full) {
  // Name and flag are captured by copy, like the other case builders. The output folder is made
  // before the run so that the blocking entry can be put inside it.
  return [name, full](const Corridor& c) {
    genetic(c);
    // create_directory does not throw when the folder already exists, so this also works when the
    // output folder is prepared twice.
    fs::create_directory(c / "GeneticsOutput");
    if (full) {
      // On Linux, /dev/full opens for writing but every write to it fails with "no space left on
      // device". The program can therefore create the file and fail only when it writes or flushes
      // it.
      fs::create_symlink("/dev/full", c / "GeneticsOutput" / name);
    } else {
      // A folder in the file's place makes opening the file for writing fail outright.
      fs::create_directory(c / "GeneticsOutput" / name);
    }
  };
}

// One row of the broken-input table. Each row starts from a fresh corridor and changes only what
// breakIt does.
struct Case {
  const char* name;
  std::function<void(const Corridor&)> breakIt;
  // Expected exit status: 1 for a refused input, 0 for the odd inputs that are meant to run.
  int status;
  std::vector<std::string> words;  // on the console and standard error (status 1) or in the log (status 0)
  // Compared with whether "Simulating demography" appears on the console. It is true for failures
  // that only show when outputs are written.
  bool firstGenerationRuns;        // whether the simulation started
};

// Numbers are checked whole. "4294967396" is 2^32 + 100, which would wrap to 100 in 32 bits. In
// the oversized samples case, 4 + 2000000000 + 2000000000 gives the 4000000004 gene copies that
// the message names.
std::vector<Case> cases() {
  return {
      // ---- settings: numbers read whole, documented ranges
      {"int with trailing text",
       [](const Corridor& c) { c.set("EndTime", "300abc"); },
       1,
       {"'EndTime'", "'300abc'", "not an integer", "settings.txt", "line 4"},
       false},
      {"int with a fraction",
       [](const Corridor& c) { c.set("EndTime", "300.7"); },
       1,
       {"'EndTime'", "'300.7'", "no fraction or exponent"},
       false},
      {"int with an exponent",
       [](const Corridor& c) { c.set("EndTime", "1e3"); },
       1,
       {"'EndTime'", "'1e3'", "no fraction or exponent"},
       false},
      {"int beyond 32 bits",
       [](const Corridor& c) { c.set("EndTime", "4294967396"); },
       1,
       {"'EndTime'", "'4294967396'", "32-bit"},
       false},
      {"rate NaN",
       [](const Corridor& c) { c.set("GrowthRate", "nan"); },
       1,
       {"'GrowthRate'", "'nan'", "not a finite number"},
       false},
      {"rate infinite",
       [](const Corridor& c) { c.set("MigrationRate", "inf"); },
       1,
       {"'MigrationRate'", "'inf'", "not a finite number"},
       false},
      {"negative migration rate",
       [](const Corridor& c) { c.set("MigrationRate", "-0.5"); },
       1,
       {"'MigrationRate'", "'-0.5'", "0 or more"},
       false},
      {"generation time 0",
       [](const Corridor& c) { c.set("GenerationTime", "0"); },
       1,
       {"'GenerationTime'", "'0'", "above 0"},
       false},
      {"negative genetic simulations",
       [](const Corridor& c) { c.set("NumGeneticSimulations", "-1"); },
       1,
       {"'NumGeneticSimulations'", "'-1'", "0 or more"},
       false},
      {"negative climate interval",
       [](const Corridor& c) { c.set("DynamicVegetationChangeTime", "-5"); },
       1,
       {"'DynamicVegetationChangeTime'", "'-5'", "0 or more"},
       false},
      {"coast factor NaN",
       [](const Corridor& c) { c.set("CoastCarCapChangeFactor", "NaN"); },
       1,
       {"'CoastCarCapChangeFactor'", "not a finite number"},
       false},
      {"negative river factor",
       [](const Corridor& c) { c.set("RiverFrictionChangeFactor", "-1"); },
       1,
       {"'RiverFrictionChangeFactor'", "'-1'", "0 or more"},
       false},
      {"unknown model",
       [](const Corridor& c) { c.set("ChosenDemographicModel", "4"); },
       1,
       {"'ChosenDemographicModel'", "'4'", "1, 2 or 3"},
       false},
      {"two-layer model with one layer",
       [](const Corridor& c) { c.set("ChosenDemographicModel", "21"); },
       1,
       {"'ChosenDemographicModel'", "'21'"},
       false},
      {"no arrival-cell file setting",
       [](const Corridor& c) { c.drop("ArrivalCellFile"); },
       1,
       {"The parameter 'ArrivalCellFile' is not defined in the inputfile!"},
       false},
      {"no genetic simulations setting",
       [](const Corridor& c) { c.drop("NumGeneticSimulations"); },
       1,
       {"The parameter 'NumGeneticSimulations' is not defined in the inputfile!"},
       false},

      // ---- maps
      {"missing map",
       [](const Corridor& c) { c.set("PresVegetationFile", "nowhere.asc"); },
       1,
       {"'nowhere.asc'", "does not exist"},
       false},
      {"folder as map",
       [](const Corridor& c) { c.set("PresVegetationFile", "."); },
       1,
       {"'.'", "is a directory"},
       false},
      {"misspelled header keyword",
       [](const Corridor& c) {
         c.write("veg.asc", "ncol 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 1 1 1\n");
       },
       1,
       {"veg.asc", "line 1", "unknown keyword 'ncol'"},
       false},
      {"header line missing",
       [](const Corridor& c) {
         // The nodata_value line is left out, so the sixth line is the body's first row. Its first
         // word "1" is then read where a keyword belongs.
         c.write("veg.asc", "ncols 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 1 1 1\n");
       },
       1,
       {"veg.asc", "line 6", "unknown keyword '1'"},
       false},
      {"header keyword twice",
       [](const Corridor& c) {
         c.write("veg.asc", "ncols 4\nnrows 1\nNCOLS 4\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 1 1 1\n");
       },
       1,
       {"veg.asc", "line 3", "already given on line 1"},
       false},
      {"no land",
       [](const Corridor& c) { c.write("veg.asc", std::string(kHeader) + "-9999 -9999 -9999 -9999\n"); },
       1,
       {"no position of the grid holds land", "veg.asc"},
       false},
      {"fraction in a vegetation map",
       [](const Corridor& c) { c.write("veg.asc", std::string(kHeader) + "1 1 1.5 1\n"); },
       1,
       {"row 0, column 2", "veg.asc", "not an integer"},
       false},
      {"vegetation class beyond the tables",
       [](const Corridor& c) { c.write("veg.asc", std::string(kHeader) + "1 1 10001 1\n"); }, 1,
       {"class 10001", "row 0, column 2", "'veg.asc'"}, false},
      {"map body short",
       [](const Corridor& c) { c.write("veg.asc", std::string(kHeader) + "1 1 1\n"); },
       1,
       {"veg.asc", "ends before the value of row 0, column 3"},
       false},
      {"map body long",
       [](const Corridor& c) { c.write("veg.asc", std::string(kHeader) + "1 1 1 1 1\n"); },
       1,
       {"veg.asc", "more values than the 1 rows of 4 columns"},
       false},

      // ---- tables and schedules
      {"empty K table", [](const Corridor& c) { c.write("k.txt", "\n"); }, 1, {"'k.txt'", "holds no class"}, false},
      {"K value not a number",
       [](const Corridor& c) { c.write("k.txt", "1 lots open\n"); },
       1,
       {"'k.txt'", "line 1", "'lots'", "not an integer"},
       false},
      {"K value with a fraction",
       [](const Corridor& c) { c.write("k.txt", "1 100.5 open\n"); },
       1,
       {"'k.txt'", "line 1", "'100.5'"},
       false},
      {"F value NaN",
       [](const Corridor& c) { c.write("f.txt", "1 nan open\n"); },
       1,
       {"'f.txt'", "line 1", "'nan'", "not a finite number"},
       false},
      {"empty F table", [](const Corridor& c) { c.write("f.txt", ""); }, 1, {"'f.txt'", "holds no class"}, false},
      {"schedule entry naming a folder",
       [](const Corridor& c) { c.write("ksched.txt", "1\n0 .\n"); },
       1,
       {"'ksched.txt'", "line 2", "is a directory"},
       false},
      {"schedule entry naming no file",
       [](const Corridor& c) { c.write("ksched.txt", "1\n0 none.txt\n"); },
       1,
       {"'ksched.txt'", "line 2", "'none.txt'", "does not exist"},
       false},
      {"schedule longer than its count",
       [](const Corridor& c) { c.write("ksched.txt", "1\n0 k.txt\n2 k.txt\n"); },
       1,
       {"'ksched.txt'", "line 3", "more tables than the 1"},
       false},
      {"schedule shorter than its count",
       [](const Corridor& c) { c.write("ksched.txt", "2\n0 k.txt\n"); },
       1,
       {"'ksched.txt'", "announces 2 tables"},
       false},
      {"schedule generation not an integer",
       [](const Corridor& c) { c.write("ksched.txt", "1\n0.5 k.txt\n"); },
       1,
       {"'ksched.txt'", "line 2", "'0.5'"},
       false},
      {"missing schedule",
       [](const Corridor& c) { c.set("Veg2KFile", "none.sched"); },
       1,
       {"Veg2K file", "'none.sched'", "does not exist"},
       false},
      {"later scheduled table broken",
       [](const Corridor& c) {
         // The second table is due only at generation 2. The expectation that no generation runs
         // means that every scheduled table must be read before the simulation starts.
         c.write("ksched.txt", "2\n0 k.txt\n2 k2.txt\n");
         // "abc" stands where an integer K value belongs.
         c.write("k2.txt", "1 abc open\n");
       },
       1,
       {"'k2.txt'", "line 1", "'abc'"},
       false},

      // ---- population sources
      {"source outside the world",
       [](const Corridor& c) { c.write("sources.txt", "1\nwest 100 5.5 0.5 0 0 0 0 0 0\n"); },
       1,
       {"'west'", "out of World coordinates", "sources.txt", "line 2", "y 5.5, x 0.5"},
       false},
      {"source on no land",
       [](const Corridor& c) {
         // The western cell, where the source lies, becomes nodata, i.e. water.
         c.write("veg.asc", std::string(kHeader) + "-9999 1 1 1\n");
         // The arrival cells are cut down to c1, which is on land, so the source on water is the
         // only thing wrong.
         c.write("cells.col", "1\nc1 0 0.5 1.5 0\n");
       },
       1,
       {"'west'", "is on water", "sources.txt", "line 2"},
       false},
      {"source size with trailing text",
       [](const Corridor& c) { c.write("sources.txt", "1\nwest 100abc 0.5 0.5 0 0 0 0 0 0\n"); },
       1,
       {"sources.txt", "line 2", "initial size", "'100abc'"},
       false},
      {"source size with a fraction",
       [](const Corridor& c) { c.write("sources.txt", "1\nwest 100.7 0.5 0.5 0 0 0 0 0 0\n"); },
       1,
       {"sources.txt", "'100.7'", "no fraction or exponent"},
       false},
      {"no source",
       [](const Corridor& c) { c.write("sources.txt", "0\n"); },
       1,
       {"sources.txt", "number of sources 0"},
       false},
      {"more sources than the count",
       [](const Corridor& c) {
         c.write("sources.txt", "1\nwest 100 0.5 0.5 0 0 0 0 0 0\neast 100 0.5 3.5 0 0 0 0 0 0\n");
       },
       1,
       {"sources.txt", "line 3", "'east' follows the last of the 1 sources"},
       false},
      {"source in a layer the run has not",
       [](const Corridor& c) { c.write("sources.txt", "1\nwest 100 0.5 0.5 0 0 0 0 1 0\n"); },
       1,
       {"west", "wrong deme number", "sources.txt", "line 2"},
       false},
      {"source starting at EndTime",
       [](const Corridor& c) { c.set("EndTime", "0"); },
       1,
       {"west", "expansion time outside the range"},
       false},
      {"missing source file",
       [](const Corridor& c) { c.set("PopDensityFile", "none.txt"); },
       1,
       {"'none.txt'", "does not exist"},
       false},

      // ---- the arrival-cell file
      {"missing arrival-cell file",
       [](const Corridor& c) { c.set("ArrivalCellFile", "none.col"); },
       1,
       {"'none.col'", "does not exist"},
       false},
      {"empty arrival-cell file",
       [](const Corridor& c) { c.write("cells.col", ""); },
       1,
       {"'cells.col'", "is empty"},
       false},
      {"place outside the world",
       [](const Corridor& c) { c.write("cells.col", "1\nfar 0 5.5 0.5 0\n"); },
       1,
       {"'far'", "out of World coordinates", "cells.col", "line 2"},
       false},
      {"place on no land",
       [](const Corridor& c) {
         // The eastern cell (x 3.5) becomes nodata.
         c.write("veg.asc", std::string(kHeader) + "1 1 1 -9999\n");
         // The place "sea" is put on that nodata cell. The expected word "sea'" matches the name
         // with its closing quote.
         c.write("cells.col", "1\nsea 0 0.5 3.5 0\n");
       },
       1,
       {"sea'", "uninstanciated cell", "cells.col", "line 2"},
       false},
      {"place in a layer the run has not",
       [](const Corridor& c) { c.write("cells.col", "1\nc0 1 0.5 0.5 0\n"); },
       1,
       {"c0", "does not exist", "layer 1", "cells.col"},
       false},
      {"place coordinate with trailing text",
       [](const Corridor& c) { c.write("cells.col", "1\nc0 0 0.5abc 0.5 0\n"); },
       1,
       {"cells.col", "line 2", "'0.5abc'"},
       false},
      {"more places than the count",
       [](const Corridor& c) { c.write("cells.col", "1\nc0 0 0.5 0.5 0\nc1 0 0.5 1.5 0\n"); },
       1,
       {"cells.col", "line 3", "more cell lines"},
       false},

      // ---- climate and sea level
      {"glacial map without climate series",
       [](const Corridor& c) {
         // glacial() names all three glacial inputs. Dropping VostokFile afterwards leaves the map
         // and sea level without the climate series.
         glacial(c, kClimate);
         // Removes the VostokFile line that glacial() just wrote.
         c.drop("VostokFile");
       },
       1,
       {"VostokFile is not given"},
       false},
      {"climate value NaN",
       [](const Corridor& c) { glacial(c, "-70000 1\n0 nan\n"); },
       1,
       {"'climate.txt'", "line 2", "'nan'"},
       false},
      {"sea level times decreasing",
       [](const Corridor& c) {
         // Written first so the map and the climate series stay valid; the sea-level file is then
         // overwritten.
         glacial(c, kClimate);
         c.write("sea.txt", "0 -100\n-70000 -100\n");
       },
       1,
       {"'sea.txt'", "line 2", "times do not increase"},
       false},

      // ---- outputs
      // Stopped before the settings are read: this run has no report of its own.
      {"log cannot be created",
       [](const Corridor& c) {
         // This run stops before it reads the settings, so it never gets to remove the earlier
         // report. The case removes that report itself, so the check for a left-over report does
         // not fail.
         fs::remove(c / "cells_output.txt");
         // A folder in the log's place makes creating the log fail.
         fs::create_directory(c / "kestrava2.log");
       },
       1,
       {"The log file 'kestrava2.log' cannot be created"},
       false},
      {"log cannot be written completely",
       [](const Corridor& c) { fs::create_symlink("/dev/full", c / "kestrava2.log"); },
       1,
       {"'kestrava2.log' could not be written completely"},
       true},
      {"report cannot be created",
       [](const Corridor& c) {
         // The stale report is removed first, so that a folder can take its name.
         fs::remove(c / "cells_output.txt");
         // A folder, not a regular file, so the left-over report check (which uses symlink_status)
         // does not count it as a report.
         fs::create_directory(c / "cells_output.txt");
       },
       1,
       {"'cells_output.txt' cannot be created"},
       true},
      {"report cannot be written completely",
       [](const Corridor& c) {
         // Removed first, so that a symlink can take its name.
         fs::remove(c / "cells_output.txt");
         // The symlink itself is not a regular file under symlink_status, so the left-over report
         // check ignores it.
         fs::create_symlink("/dev/full", c / "cells_output.txt");
       },
       1,
       {"'cells_output.txt' could not be written completely"},
       true},

      {"negative bottleneck duration",
       [](const Corridor& c) { c.write("sources.txt", "1\nwest 100 0.5 0.5 0 -5 0 0 0 0\n"); },
       1,
       {"Population west", "negative duration", "sources.txt", "line 2"},
       false},

      // ---- genetic settings: checked before the first generation
      {"genotypic switch 2", geneticSetting("GenotypicData", "2"), 1, {"'GenotypicData'", "'2'", "0 or 1"}, false},
      {"NEXUS switch 2", geneticSetting("NexusFile", "2"), 1, {"'NexusFile'", "'2'", "0 or 1"}, false},
      {"node-table switch -1", geneticSetting("GenealogiesFile", "-1"), 1, {"'GenealogiesFile'", "0 or 1"}, false},
      {"immigrant switch 3", geneticSetting("ImmigDistrFile", "3"), 1, {"'ImmigDistrFile'", "0 or 1"}, false},
      {"proportion switch 2", geneticSetting("PropFile", "2"), 1, {"'PropFile'", "0 or 1"}, false},
      {"coalescence-time switch 3", geneticSetting("TemporalCoalescenceFile", "3"), 1,
       {"'TemporalCoalescenceFile'", "'3'", "0, 1 or 2"}, false},
      {"no backward generation", geneticSetting("MaxNumGenerations", "0"), 1,
       {"'MaxNumGenerations'", "'0'", "1 or more"}, false},
      {"negative tau", geneticSetting("TauValue", "-1"), 1, {"'TauValue'", "'-1'", "0 or more"}, false},
      {"no backward-generation bound",
       [](const Corridor& c) {
         // Built on the genetic settings, so that only the missing bound is wrong.
         genetic(c);
         // Removes the bound that genetic() set, leaving it undefined.
         c.drop("MaxNumGenerations");
       },
       1, {"The parameter 'MaxNumGenerations' is not defined in the inputfile!"}, false},

      // ---- the genetic parameter file
      {"missing genetic parameter file", geneticSetting("GeneticFile", "none.par"), 1,
       {"'none.par'", "cannot be opened"}, false},
      {"chromosome count as a word", geneticFile("chromosomes.par", "two\n#chromosome\n1\nDNA 3 0 0.001 0.5\n"), 1,
       {"chromosomes.par", "line 1", "'two'", "not an integer"}, false},
      {"chromosome count of 2^31 - 1",
       geneticFile("chromosomes.par", "2147483647\n#chromosome\n1\nDNA 3 0 0.001 0.5\n"), 1,
       {"chromosomes.par", "holds 1 of the 2147483647 chromosomes"}, false},
      {"more chromosomes than announced",
       geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 3 0 0.001 0.5\n#chromosome\n1\nDNA 3 0 0.001 0.5\n"),
       1, {"chromosomes.par", "line 5", "follows the last of the 1 chromosomes"}, false},
      {"more blocks than announced",
       geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 3 0 0.001 0.5\nDNA 3 0 0.001 0.5\n"), 1,
       {"chromosomes.par", "line 5", "follows the last of the 1 chromosomes"}, false},
      {"a word after a block's parameters",
       geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 3 0 0.001 0.5 0.2\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "the word '0.2'"}, false},
      {"a typo for a block type", geneticFile("chromosomes.par", "1\n#chromosome\n1\nMICRO 3 0 0.001 0.5 0\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "'MICRO'"}, false},
      {"a chromosome without blocks", geneticFile("chromosomes.par", "1\n#chromosome\n0\n"), 1,
       {"chromosomes.par", "chromosome 1, line 3", "at least one linkage block"}, false},
      {"a chromosome without loci", geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 0 0 0.001 0.5\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "has no locus"}, false},
      {"SNP minimum frequency 1", geneticFile("chromosomes.par", "1\n#chromosome\n1\nSNP 3 0 1\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "[0, 1)"}, false},
      {"mutation rate 1e38", geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 3 0 1e38 0.5\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "mutation rate", "cannot exceed 1"}, false},
      {"recombination rate 1.5", geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 3 1.5 0.001 0.5\n"), 1,
       {"chromosomes.par", "chromosome 1, line 4", "recombination rate", "cannot exceed 1"}, false},
      {"two blocks of 2e9 loci",
       geneticFile("chromosomes.par", "1\n#chromosome\n2\nDNA 2000000000 0 0.001 0.5\nDNA 2000000000 0 0.001 0.5\n"),
       1, {"chromosomes.par", "chromosome 1, line 5", "more than 2147483647 loci"}, false},
      {"2^31 - 1 loci", geneticFile("chromosomes.par", "1\n#chromosome\n1\nDNA 2147483647 0 0.001 0.5\n"), 1,
       {"chromosome 1 of the genetic parameter file 'chromosomes.par' (line 4)", "more than this machine's memory"},
       false},

      // ---- the sample file
      {"missing sample file", geneticSetting("SampleFile", "none.sam"), 1, {"'none.sam'", "cannot be opened"}, false},
      {"sample count with a fraction", geneticFile("samples.sam", "5.5\nc0 4 0 0.5 0.5\n"), 1,
       {"samples.sam", "line 1", "'5.5'"}, false},
      {"sample size with trailing text", geneticFile("samples.sam", "1\nc0 5abc 0 0.5 0.5\n"), 1,
       {"samples.sam", "line 2", "size is not a whole number"}, false},
      {"generation with trailing text", geneticFile("samples.sam", "1\nc0 4 0 0.5 0.5 150abc\n"), 1,
       {"samples.sam", "line 2", "'150abc'"}, false},
      {"generation with a fraction", geneticFile("samples.sam", "1\nc0 4 0 0.5 0.5 150.7\n"), 1,
       {"samples.sam", "line 2", "'150.7'"}, false},
      {"generation as a word", geneticFile("samples.sam", "1\nc0 4 0 0.5 0.5 abc\n"), 1,
       {"samples.sam", "line 2", "'abc'"}, false},
      {"more sample lines than the count", geneticFile("samples.sam", "1\nc0 4 0 0.5 0.5\nc1 4 0 0.5 1.5\n"), 1,
       {"samples.sam", "line 3", "follows the last of the 1 samples"}, false},
      {"a word after a sample's generation", geneticFile("samples.sam", "1\nc0 4 0 0.5 0.5 2 old\n"), 1,
       {"samples.sam", "line 2", "'old'"}, false},
      {"a double quote in a sample name", geneticFile("samples.sam", "1\nc\"0 4 0 0.5 0.5\n"), 1,
       {"samples.sam", "line 2", "double quote"}, false},
      {"a sample in a layer the run has not", geneticFile("samples.sam", "1\nc0 4 1 0.5 0.5\n"), 1,
       {"samples.sam", "line 2", "names layer 1"}, false},
      {"no gene copy in any sample", geneticFile("samples.sam", "2\nc0 0 0 0.5 0.5\nc1 0 0 0.5 1.5\n"), 1,
       {"the sample file 'samples.sam' holds no gene copy"}, false},
      {"samples too large for any tree",
       geneticFile("samples.sam", "3\nc0 4 0 0.5 0.5\nbig 2000000000 0 0.5 1.5\nc2 2000000000 0 0.5 2.5\n"), 1,
       {"the sample file 'samples.sam' asks for 4000000004 gene copies (sample 'big' on line 3",
        "even for a single locus"}, false},
      {"odd sample with genotypic data",
       [](const Corridor& c) {
         // Built on the genetic settings before the switch and sample are changed.
         genetic(c);
         // With genotypic data, gene copies are taken as whole individuals, so the size must be
         // even.
         c.set("GenotypicData", "1");
         // Size 3 is odd.
         c.write("samples.sam", "1\nc0 3 0 0.5 0.5\n");
       },
       1, {"samples.sam", "line 2", "odd size"}, false},

      // ---- genetic outputs: every failure names its file
      {"NEXUS file on a full device", geneticOutputBlocked("settings_samples_sim2_chrom1.pau", true), 1,
       {"'GeneticsOutput/settings_samples_sim2_chrom1.pau' could not be written completely"}, true},
      {"batch file on a full device", geneticOutputBlocked("settings_samples.bat", true), 1,
       {"'GeneticsOutput/settings_samples.bat' could not be written completely"}, true},
      {"coalescence-time file on a full device", geneticOutputBlocked("settings_samples.coal", true), 1,
       {"'GeneticsOutput/settings_samples.coal' could not be written completely"}, true},
      {"tree file on a full device", geneticOutputBlocked("settings_samples_mut_trees.trees", true), 1,
       {"'GeneticsOutput/settings_samples_mut_trees.trees' could not be written completely"}, true},
      {"tree file cannot be created", geneticOutputBlocked("settings_samples_true_trees.trees", false), 1,
       {"'GeneticsOutput/settings_samples_true_trees.trees' cannot be created"}, true},
      {"node table cannot be created", geneticOutputBlocked("settings_samples_tree_sim1_chrom1.tri", false), 1,
       {"'GeneticsOutput/settings_samples_tree_sim1_chrom1.tri' cannot be written"}, true},
      {"immigrant file cannot be created",
       [](const Corridor& c) {
         // The builder is called at once on this corridor, and its output folder entry stays in
         // place for the run.
         geneticOutputBlocked("settings_samples_Immigrants_0_P1.nm", false)(c);
         // The immigrant file is written only with ImmigDistrFile on, so the switch is turned on
         // after genetic(), which leaves it as in the corridor.
         c.set("ImmigDistrFile", "1");
       },
       1, {"'GeneticsOutput/settings_samples_Immigrants_0_P1.nm' cannot be created"}, true},
      {"immigrant file on a full device",
       [](const Corridor& c) {
         // Same as the case above, but with /dev/full in the file's place, so the file is created
         // and the writes fail.
         geneticOutputBlocked("settings_samples_Immigrants_0_P1.nm", true)(c);
         // Turns on the immigrant output, so that the blocked file is actually written.
         c.set("ImmigDistrFile", "1");
       },
       1, {"'GeneticsOutput/settings_samples_Immigrants_0_P1.nm' could not be written completely"}, true},

      // ---- meant to run
      {"migration rate above 1",
       [](const Corridor& c) { c.set("MigrationRate", "1.5"); },
       0,
       {"End of Program!!"},
       true},
      {"layer switch other than 1",
       [](const Corridor& c) { c.set("DoublePopulationMode", "2"); },
       0,
       {"Date of entire colonization, layer 0 : 3"},
       true},
      {"header in another order and case",
       [](const Corridor& c) {
         // Keywords are in another order and in mixed case, one is separated by a tab, and nodata
         // is written as -9999.0. All of it is expected to be read as the usual header.
         c.write("veg.asc", "NROWS 1\nCellSize 1\nxllcorner 0\nNCOLS\t4\nyllcorner 0\nNODATA_VALUE -9999.0\n1 1 1 1\n");
       },
       0,
       {"Date of entire colonization, layer 0 : 3"},
       true},
      {"class listed twice",
       [](const Corridor& c) { c.write("k.txt", "1 50 open\n1 100 open\n"); },
       0,
       {"the class 1 is listed twice in the K table 'k.txt', on lines 1 and 2"},
       true},
      {"genetic run",
       genetic,
       0,
       {"Genetic simulation done."},
       true},
      {"blank lines in the genetic files",
       [](const Corridor& c) {
         // genetic() runs first so that both genetic files exist before they are rewritten.
         genetic(c);
         // Blank lines before, between and after the count and the sample line.
         c.write("samples.sam", "\n1\n\nc0 4 0 0.5 0.5\n\n");
         // Blank lines between every line of the parameter file.
         c.write("chromosomes.par", "1\n\n#chromosome 1\n\n1\n\nDNA 3 0 0.001 0.5\n\n");
       },
       0,
       {"Genetic simulation done."},
       true},
      {"a number for a STANDARD block",
       [](const Corridor& c) {
         // genetic() runs first so that the settings point at chromosomes.par.
         genetic(c);
         // The second block starts with the number 0 in place of a type name. The run accepts it
         // and logs it as STANDARD.
         c.write("chromosomes.par", "1\n#chromosome 1\n2\nDNA 3 0 0.001 0.5\n0 2 0\n");
       },
       0,
       {"Number of partially linked STANDARD, recombination and mutation rates: 2 0 0.001"},
       true},
      {"two-column F table",
       [](const Corridor& c) { c.write("f.txt", "1 0.5\n"); },
       0,
       {"line 1 of the F table 'f.txt' has no column after its values"},
       true},
  };
}

// An empty word is found in any text, so a case with no expected message passes this check.
bool holds(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// Where the run's own report goes: ArrivalCellFile up to ".col", then
// "_output.txt"; empty when the settings name no arrival-cell file.
fs::path reportOf(const fs::path& dir) {
  // Match groups: m[1] is the line start or a line end, m[2] the value after '='.
  std::smatch m;
  const std::string text = readFile(dir / "settings.txt");
  // An empty path means the run has no report name, so the caller skips the left-over report
  // check.
  if (!std::regex_search(text, m, std::regex("(^|\n)ArrivalCellFile=([^\n]*)"))) return fs::path();
  const std::string value = m[2];
  // find returns npos when ".col" is absent, and substr then keeps the whole value. E.g.
  // "cells.col" gives "cells_output.txt".
  return dir / (value.substr(0, value.find(".col")) + "_output.txt");
}

TEST(BrokenInputs, EachFailsTheRunAndNamesWhatIsAtFault) {
  // Each case gets its own scratch folder and corridor, so no change carries over to the next
  // case.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("broken");
    const Corridor corridor(dir);
    // An earlier run's report, which a failed run must not leave behind.
    dir.write("cells_output.txt", "TIMES OF ARRIVAL\nc0 : 0\nc1 : 1\nc2 : 2\nc3 : 3\n");
    // Runs after the stale report is written, so the cases that remove or replace cells_output.txt
    // act on it.
    c.breakIt(corridor);
    // The result holds the exit status, the console text, standard error and the log's content,
    // all of which the checks below use.
    const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    // Whether the simulation began is told only by this console line.
    EXPECT_EQ(holds(r.output, "Simulating demography"), c.firstGenerationRuns) << r.output;
    // Runs meant to succeed must end with the success line and nothing on standard error. Their
    // words are warnings or log lines, so only the log is searched.
    if (c.status == 0) {
      EXPECT_TRUE(holds(r.output, "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!"));
      EXPECT_EQ(r.errors, "");
      for (const std::string& w : c.words) EXPECT_TRUE(holds(r.log, w)) << "'" << w << "' not logged:\n" << r.log;
      // Skips the failure checks below.
      continue;
    }
    EXPECT_FALSE(holds(r.output, "SUCCESSFULLY TERMINATED"));
    // reportOf reads the settings after breakIt, so a case that renames the arrival-cell file
    // moves the report path with it.
    const fs::path report = reportOf(dir.path());
    // symlink_status does not follow links, so a folder or a /dev/full symlink placed by a case
    // does not count as a report left behind.
    if (!report.empty() && fs::is_regular_file(fs::symlink_status(report))) {
      ADD_FAILURE() << "a report is left:\n" << readFile(report);
    }
    // Every expected word must reach both the console and standard error.
    for (const std::string& w : c.words) {
      EXPECT_TRUE(holds(r.output, w)) << "'" << w << "' not on the console:\n" << r.output;
      EXPECT_TRUE(holds(r.errors, w)) << "'" << w << "' not on standard error:\n" << r.errors;
      // The log is checked only when it has content, as in the cases where the log cannot be
      // created.
      if (!r.log.empty()) {
        EXPECT_TRUE(holds(r.log, w)) << "'" << w << "' not logged:\n" << r.log;
      }
    }
  }
}

// The warning that a two-column F table ends the table reaches the console.
TEST(BrokenInputs, TwoColumnFTableWarnsOnTheConsole) {
  // Checks the console directly, because the table's success cases look for their words only in
  // the log.
  ScratchDir dir("broken");
  const Corridor corridor(dir);
  corridor.write("f.txt", "1 0.5\n");
  const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(holds(r.output, "WARNING: line 1 of the F table 'f.txt' has no column after its values")) << r.output;
}

// ---------------------------------------------------------------------------
// Lines that cannot be read whole
// ---------------------------------------------------------------------------

// The longest line an input file may hold.
constexpr std::size_t kLineLimit = 2500000;

// One input file with a line that cannot be read whole: where `bad` stands
// in the text, either a run of blanks that makes the line one character too
// long (such a line was cut silently, an ancient sample read without its
// generation), or a NUL byte (which ended a line or a value).
struct UnreadableLine {
  // Short name of the reader, used in the trace label.
  const char* reader;
  // Runs before the broken file is written, so its files (the series or the genetic files) exist
  // to be replaced.
  std::function<void(const Corridor&)> setUp;  // the run that reads the file, if not the corridor's own
  const char* file;
  // Ends where the bad bytes go. For the sample file this comes before the generation "2", so a
  // cut line would lose it.
  std::string before;  // the text up to the bad bytes
  std::string after;   // the text after them
  // The line number that the refusal must name. For the settings it is 14, as
  // NumGeneticSimulations is the 14th line of that text.
  int line;            // the line they stand on
};

std::vector<UnreadableLine> unreadableLines() {
  // For the corridor's own files, which need no extra setup.
  const auto none = [](const Corridor&) {};
  // Names the two glacial series so that they are read and can be broken.
  const auto glacialRun = [](const Corridor& c) { glacial(c, kClimate); };
  // Each file is rewritten whole from before + bad bytes + after.
  return {
      {"settings", none, "settings.txt", "DoublePopulationMode=0\nEndTime=3\nGenerationTime=25\nRealBPTime=-1000\n"
       "ChosenDemographicModel=1\nGrowthRate=0\nMigrationRate=0.5\nPresVegetationFile=veg.asc\nVeg2KFile=ksched.txt\n"
       "Veg2FFile=fsched.txt\nFrictionChoice=0\nPopDensityFile=sources.txt\nArrivalCellFile=cells.col\n"
       "NumGeneticSimulations=0", "junk\n", 14},
      {"map header", none, "veg.asc", "ncols 4\nnrows 1", "\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
       "nodata_value -9999\n1 1 1 1\n", 2},
      {"K table", none, "k.txt", "1 100", " open\n", 1},
      {"F table", none, "f.txt", "1 0.5", " open\n", 1},
      {"K schedule", none, "ksched.txt", "1\n0 k.txt", "\n", 2},
      {"sources", none, "sources.txt", "1\nwest 100 0.5 0.5 0 0 0 0 0 0", "\n", 2},
      {"arrival cells", none, "cells.col", "4\nc0 0 0.5 0.5 0\nc1 0 0.5 1.5 0", "\nc2 0 0.5 2.5 0\nc3 0 0.5 3.5 0\n",
       3},
      {"climate series", glacialRun, "climate.txt", "-70000 1\n0 2", "\n", 2},
      {"sea-level series", glacialRun, "sea.txt", "-70000 -100\n0 -100", "\n", 2},
      {"sample file", genetic, "samples.sam", "1\nc0 4 0 0.5 0.5", "2\n", 2},
      {"genetic parameter file", genetic, "chromosomes.par", "1\n#chromosome 1\n1\nDNA 3 0 0.001 0.5", "\n", 4},
  };
}

// Every reader of a run refuses a line it cannot read whole, before the
// first generation, naming the file and the line; none cuts it or reads it
// as two.
TEST(BrokenInputs, LinesThatCannotBeReadWholeAreRefused) {
  // A line of this many blanks plus its other characters is longer than the limit, e.g. "1 100"
  // plus 2500000 blanks plus " open" makes 2500010 characters.
  const std::string tooLong(kLineLimit, ' ');
  // Built with a count, since a std::string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  for (const UnreadableLine& u : unreadableLines()) {
    // Each file is tested twice: once with the over-long line and once with the NUL byte.
    for (const bool nulByte : {false, true}) {
      SCOPED_TRACE(std::string(u.reader) + (nulByte ? ", NUL byte" : ", line too long"));
      ScratchDir dir("unreadable");
      const Corridor corridor(dir);
      // Setup comes first, so the broken text replaces the file the setup wrote.
      u.setUp(corridor);
      corridor.write(u.file, u.before + (nulByte ? nul : tooLong) + u.after);
      const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_FALSE(holds(r.output, "Simulating demography")) << r.output;
      // The expected words are the file name, the line number, and either "NUL byte" or the limit
      // itself.
      const std::string words[] = {u.file, "line " + std::to_string(u.line), nulByte ? "NUL byte" : "2500000"};
      for (const std::string& w : words) {
        // Both standard error and the log must carry each word.
        EXPECT_TRUE(holds(r.errors, w)) << "'" << w << "' not on standard error:\n" << r.errors;
        EXPECT_TRUE(holds(r.log, w)) << "'" << w << "' not logged:\n" << r.log;
      }
    }
  }
}

// A map body is read by words, whatever its lines: a long line of values is
// read whole, a word beyond the limit and a NUL byte are refused with their
// line.
TEST(BrokenInputs, MapBodiesAreReadByWords) {
  // One map body with its expected exit status and the text expected on standard error.
  struct Body {
    std::string text;
    int status;
    std::string words;
  };
  const Body bodies[] = {
      {"1 1 1" + std::string(kLineLimit, ' ') + "1\n", 0, ""},
      {"1 1\n1 " + std::string(kLineLimit, '0') + "1\n", 1, "line 8 of the map 'veg.asc' holds a word longer than"},
      {"1 1\n1 " + std::string(1, '\0') + "1\n", 1, "row 0, column 3 of the map 'veg.asc' (line 8) holds a NUL byte"},
  };
  for (const Body& b : bodies) {
    ScratchDir dir("mapbody");
    const Corridor corridor(dir);
    // kHeader (a const char*) plus a std::string gives a std::string holding the whole map.
    corridor.write("veg.asc", kHeader + b.text);
    const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, b.status) << r.output << r.errors;
    // For the body that runs, the expected text is empty and therefore always found.
    EXPECT_TRUE(holds(r.errors, b.words)) << r.errors;
  }
}

// Runs the binary with its settings in dir through the shell, its standard
// streams as `redirections` leave them; the exit status.
int runWith(const fs::path& dir, const std::string& redirections) {
  // The paths are put in single quotes for the shell. timeout ends a hung run after 120 seconds,
  // with exit status 124.
  const std::string command = "cd '" + dir.string() + "' && timeout 120 '" + KESTRAVA2_BINARY + "' settings.txt " +
                              redirections;
  // std::system gives the raw wait status, which the WIF macros decode.
  const int raw = std::system(command.c_str());
  // A run killed by a signal has no exit status and gives -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Fills a FIFO from another process, which ends with the reader: once with
// the text (as a shell's process substitution does), or for ever with
// `endless` as the shell command that writes.
void feedFifo(const fs::path& fifo, const std::string& text, const std::string& endless = "") {
  // The text is kept in a sibling file for the background writer to read.
  const fs::path source = fifo.string() + ".text";
  { std::ofstream(source, std::ios::binary) << text; }
  // Opening a FIFO for writing blocks until a reader opens it, so the writer waits for the
  // program.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string writer = endless.empty() ? "cat '" + source.string() + "'" : endless;
  // The trailing '&' puts the writer in the background, so system returns 0 at once. When the
  // reader closes, the writer ends through a broken pipe; failing that, timeout ends it.
  const std::string command = "timeout 120 sh -c \"" + writer + " > '" + fifo.string() + "'\" >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// An endless input ends the run at its first line, at once: one of NUL
// bytes, one without a line end.
TEST(BrokenInputs, EndlessInputsEndTheRunAtTheirFirstLine) {
  // One endless input: the setting that names it, the path, and how it is fed.
  struct Endless {
    const char* key;
    const char* file;
    std::string endless;  // writer of a FIFO; empty: the file itself
    const char* words;
  };
  // /dev/zero is read directly, with no FIFO, and gives NULs without end.
  const Endless inputs[] = {
      {"GeneticFile", "/dev/zero", "", "line 1 of the genetic parameter file '/dev/zero' holds a NUL byte"},
      {"SampleFile", "/dev/zero", "", "line 1 of the sample file '/dev/zero' holds a NUL byte"},
      {"GeneticFile", "endless.par", "tr '\\\\0' x </dev/zero", "is longer than the limit of 2500000 characters"},
  };
  for (const Endless& e : inputs) {
    SCOPED_TRACE(std::string(e.key) + " " + e.file);
    ScratchDir dir("endless");
    const Corridor corridor(dir);
    genetic(corridor);
    corridor.set(e.key, e.file);
    // Only the FIFO case needs a writer. The text file it writes is empty and unused, since the
    // shell command does the writing.
    if (!e.endless.empty()) feedFifo(dir / e.file, "", e.endless);
    const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(holds(r.errors, e.words)) << r.errors;
  }
}

// Each genetic input is read once, before the first generation: a FIFO that
// gives its content once runs to the end.
TEST(BrokenInputs, GeneticInputsGivenOnceThroughAFifoRun) {
  // Each name is copied from its literal into a std::string.
  for (const std::string file : {"samples.sam", "chromosomes.par"}) {
    SCOPED_TRACE(file);
    ScratchDir dir("fifo");
    const Corridor corridor(dir);
    genetic(corridor);
    // The content genetic() wrote is kept, so the FIFO can give the same text.
    const std::string text = readFile(dir / file);
    // The regular file must go before mkfifo can create a FIFO at its path.
    fs::remove(dir / file);
    // The writer gives the text through one open only, so reading the file a second time would
    // find no writer.
    feedFifo(dir / file, text);
    const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(holds(r.log, "Genetic simulation done.")) << r.log;
  }
}

// Started with its standard streams closed, the program keeps its console
// lines out of its log: the log is the one a run with them open writes.
TEST(BrokenInputs, ClosedStandardStreamsStayOutOfTheLog) {
  ScratchDir dir("closed");
  const Corridor corridor(dir);
  genetic(corridor);
  // Removes the number after "lidum=", so logs that differ only there compare equal.
  const auto withoutSeed = [](const std::string& log) {
    return std::regex_replace(log, std::regex("lidum=-?[0-9]+"), "lidum=");
  };
  // The reference run has all three streams open, pointed at /dev/null.
  ASSERT_EQ(runWith(dir.path(), "</dev/null >/dev/null 2>/dev/null"), 0);
  // The same folder serves all three runs, so each comparison expects the run to write the log
  // afresh.
  const std::string open = withoutSeed(readFile(dir / "kestrava2.log"));
  // First only standard output is closed, then all three streams.
  for (const char* closed : {">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    ASSERT_EQ(runWith(dir.path(), closed), 0);
    EXPECT_EQ(withoutSeed(readFile(dir / "kestrava2.log")), open);
  }
}

}  // namespace
