// Reports drawn from the recorded demographic history: the arrival-time
// report of the cells named in the arrival-cell file, the per-generation
// immigrant counts of a sampled cell, and a family of checks and switches
// that no step of a run calls.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "globalDefs.h"
#include "gridHeader.h"
#include "importExportUtils_text.h"
#include "sampleFile.h"
#include "world.h"

namespace {

// Cumulative person-generations that a colonised place needs before it
// leaves an archaeological trace.
constexpr std::int64_t kLatencyThreshold = 100000;

// The report sits next to the arrival-cell file: its name up to the first
// ".col", then "_output.txt"; a name without ".col" (or starting with it)
// gives "_output.txt" in the working directory.
std::string arrivalReportPath(const my_string& arrivalCellFile) {
  const int cut = arrivalCellFile.rfind(my_string(".col"));
  if (cut <= 0) return "_output.txt";
  return std::string(arrivalCellFile.c_str(), static_cast<std::size_t>(cut)) + "_output.txt";
}

// One cell line of the arrival-cell file. `rest` holds what follows the
// flag, for the readers that give it a meaning.
struct ArrivalCellLine {
  my_string name;
  int layer = 0;
  float y = 0.0f;
  float x = 0.0f;
  int flag = 0;
  bool hasFlag = false;
  int lineNumber = 0;
  std::istringstream rest;
};

// Reads the arrival-cell file: a count, then one cell per line (blank lines
// are passed over). Every number is read whole; a file that ends before its
// count, or a line without a name, a layer, a y and an x, is reported with
// its line number in the caller's name, never read as values the line did
// not give.
class ArrivalCellFileReader {
 public:
  ArrivalCellFileReader(const my_string& path, const char* caller)
      : openProblem(openInputFile(in, path.c_str())), lines(in), fileName(path), who(caller) {}

  bool isOpen() const { return openProblem.empty(); }
  // Why the file cannot be read: "is a directory, not a file", ...
  const std::string& whyNotOpen() const { return openProblem; }

  // The count of the first line; false (after a log line) when there is
  // none or it is not an integer of 0 or more.
  bool readCount(int& count) {
    std::vector<std::string> words;
    if (!lines.nextWords(words)) {
      return lines.failed() ? reportUnread() : reportFile("is empty: its first line must give the number of cells");
    }
    const std::string fault = readIntWord(words[0], "number of cells", count);
    if (!fault.empty()) return report(fault);
    if (words.size() > 1) return report("the first line must hold only the number of cells");
    if (count < 0) return report("the number of cells must be 0 or more");
    return true;
  }

  // The next cell line; false (after a log line) when the file has ended or
  // the line lacks a name, layer, y or x, or one of them (or the flag, when
  // there is one) is not a number of its kind.
  bool readCellLine(ArrivalCellLine& line, int announced) {
    std::vector<std::string> words;
    if (!lines.nextWords(words)) {
      if (lines.failed()) return reportUnread();
      return reportFile("ends after line " + std::to_string(lines.lineNumber()) + ", before its " +
                        std::to_string(announced) + " announced cells");
    }
    line.lineNumber = lines.lineNumber();
    const std::string fault = parseCellWords(words, line);
    return fault.empty() || report(fault);
  }

  // False (after a log line) when a cell line follows the announced ones.
  bool atEnd(int announced) {
    std::vector<std::string> words;
    if (!lines.nextWords(words)) return !lines.failed() || reportUnread();
    return report("more cell lines than the " + std::to_string(announced) + " that the first line announces");
  }

  // "line n of the arrival-cell file 'path'" for the line read last.
  std::string lastLine() const {
    return "line " + std::to_string(lines.lineNumber()) + " of the arrival-cell file '" + fileName.c_str() + "'";
  }

 private:
  // The fields of a cell line; an empty text when they are all there and
  // right, else what is wrong with the first that is not.
  static std::string parseCellWords(const std::vector<std::string>& words, ArrivalCellLine& line) {
    if (words.size() < 4) {
      std::string text;
      for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
      return "a cell line needs a name, a layer, a y and an x: '" + text + "'";
    }
    line.name = words[0].c_str();
    std::string fault = readIntWord(words[1], "layer", line.layer);
    if (fault.empty()) fault = readFloatWord(words[2], "y", line.y);
    if (fault.empty()) fault = readFloatWord(words[3], "x", line.x);
    line.hasFlag = words.size() > 4;
    line.flag = 0;
    if (fault.empty() && line.hasFlag) fault = readIntWord(words[4], "flag", line.flag);
    if (!fault.empty()) return fault + " (cell '" + words[0] + "')";
    std::string rest;
    for (std::size_t k = 5; k < words.size(); ++k) rest += words[k] + " ";
    line.rest.clear();
    line.rest.str(rest);
    return std::string();
  }

  bool report(const std::string& what) {
    AOS << "ERROR: {" << who << "} [" << lastLine() << ": " << what << "]" << std::endl;
    return false;
  }

  // A line that cannot be read whole, which ends the reading.
  bool reportUnread() {
    AOS << "ERROR: {" << who << "} [" << lastLine() << " " << lines.faultReason() << "]" << std::endl;
    return false;
  }

  bool reportFile(const std::string& what) {
    AOS << "ERROR: {" << who << "} [the arrival-cell file '" << fileName << "' " << what << "]" << std::endl;
    return false;
  }

  std::ifstream in;
  std::string openProblem;
  LineReader lines;
  my_string fileName;
  const char* who;
};

// The cell that holds the point by the one coordinates-to-cell rule. Sets
// inWorld; null when the point is outside the world or on a position
// without a cell.
cell* cellAtPoint(const World& w, float x, float y, bool& inWorld) {
  int row = -1;
  int col = -1;
  inWorld = coordinatesToCell(w.settings.gridHeader, x, y, row, col);
  if (!inWorld || w.WorldMatrix == nullptr || row >= w.nrows || col >= w.ncols) return nullptr;
  return w.WorldMatrix[row][col];
}

bool isLayerOfRun(int layer) { return layer >= 0 && layer < NbDemePerCell; }

// The outcome of handling one line by the readers of the arrival report.
enum class LineOutcome { written, skipped, stop };

// Checks shared by the report and its silent variant: a bad layer or a
// missing cell stops the reading; the caller decides on a point outside the
// world (reported by `outside`).
LineOutcome locateArrivalCell(const World& w, const ArrivalCellLine& line, cell*& found,
                              bool& outside) {
  bool inWorld = false;
  found = cellAtPoint(w, line.x, line.y, inWorld);
  outside = !inWorld;
  if (outside) return LineOutcome::skipped;
  if (!isLayerOfRun(line.layer)) {
    AOS << "ERROR:{DemeCollection::ReadAndWriteArrivalCell()}:[the no of deme # " << line.name
        << " does not exist!] (line " << line.lineNumber << " of '"
        << w.settings.getParameterFast(STR_ArrivalCellFile, false) << "': layer " << line.layer << "; the run has "
        << (NbDemePerCell == 2 ? "the layers 0 and 1)" : "only the layer 0)") << std::endl;
    return LineOutcome::stop;
  }
  if (found == nullptr) {
    AOS << "ERROR:{DemeCollection::ReadAndWriteArrivalCell()}:[the cell named " << line.name
        << "' falls on a uninstanciated cell!] (line " << line.lineNumber << " of '"
        << w.settings.getParameterFast(STR_ArrivalCellFile, false) << "': y " << line.y << ", x " << line.x
        << " is a position without land)" << std::endl;
    return LineOutcome::stop;
  }
  return LineOutcome::written;
}

// Closes a written file and tells the log when it did not take every line.
bool closeWritten(std::ofstream& out, const std::string& path, const char* who) {
  out.close();
  if (!out.fail()) return true;
  AOS << "ERROR: {" << who << "} [the file '" << path << "' could not be written completely]"
      << std::endl;
  return false;
}

// Failure messages of the colonisation check go to the log and the console.
void tellFailure(const std::string& message) {
  AOS << message << std::endl;
  std::cout << message << std::endl;
}

}  // namespace

int World::CheckArrivalCellFile() {
  static const char* const who = "World::CheckArrivalCellFile()";
  const my_string arrivalFile = settings.getParameterFast(STR_ArrivalCellFile, true);
  ArrivalCellFileReader reader(arrivalFile, who);
  if (!reader.isOpen()) {
    AOS << "ERROR: {" << who << "} [the arrival-cell file '" << arrivalFile << "' " << reader.whyNotOpen() << "]"
        << std::endl;
    return 0;
  }
  int count = 0;
  if (!reader.readCount(count)) return 0;
  ArrivalCellLine line;
  for (int i = 0; i < count; ++i) {
    if (!reader.readCellLine(line, count)) return 0;
    cell* found = nullptr;
    bool outside = false;
    const LineOutcome outcome = locateArrivalCell(*this, line, found, outside);
    if (outside) {
      const TGridHeader& h = settings.gridHeader;
      AOS << " ERROR: {TDemeCollection::ReadAndWriteArrivalCell()} [the cell '" << line.name
          << "' is out of World coordinates!] (" << reader.lastLine() << ": y " << line.y << ", x " << line.x
          << "; the world spans x " << h.xllcorner << " to " << h.xurcorner << " and y " << h.yllcorner << " to "
          << h.yurcorner << ", its northern and eastern edges excluded)" << std::endl;
      return 0;
    }
    if (outcome == LineOutcome::stop) return 0;
  }
  return reader.atEnd(count) ? 1 : 0;
}

void World::RemoveArrivalReport() {
  // The typed slot may not be filled yet when the settings were refused.
  my_string arrivalFile = settings.getParameterFast(STR_ArrivalCellFile, false);
  if (arrivalFile == UNSET_FILE_PARAMETER_READ) {
    const auto given = settings.parameters.find(my_string("ArrivalCellFile"));
    if (given == settings.parameters.end()) return;
    arrivalFile = given->second;
  }
  const std::string path = arrivalReportPath(arrivalFile);
  // Only a plain file can be a report of ours; a device or a folder there
  // is left alone.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  const std::string heading = "TIMES OF ARRIVAL\n";
  std::string start(heading.size(), '\0');
  {
    std::ifstream report(path, std::ios::binary);
    if (!report.read(&start[0], static_cast<std::streamsize>(start.size())) || start != heading) return;
  }
  std::remove(path.c_str());
}

int World::ReadAndWriteArrivalCell() {
  static const char* const who = "World::ReadAndWriteArrivalCell()";
  const my_string arrivalFile = settings.getParameterFast(STR_ArrivalCellFile, true);
  const std::string reportPath = arrivalReportPath(arrivalFile);

  std::ofstream report(reportPath, std::ios::out | std::ios::trunc);
  // Without a report the file is still read, so that its faulty lines are
  // logged; nothing is written and the result is 0.
  const bool created = report.is_open();
  if (!created) {
    AOS << "ERROR: {" << who << "} [the arrival-time report '" << reportPath
        << "' cannot be created]" << std::endl;
  }
  report << "TIMES OF ARRIVAL\n";
  auto finish = [&](int result) {
    if (!created) return 0;
    return closeWritten(report, reportPath, who) ? result : 0;
  };

  ArrivalCellFileReader reader(arrivalFile, who);
  if (!reader.isOpen()) {
    AOS << "\nthe .col file has not been read\n" << std::flush;
    return finish(1);
  }
  int count = 0;
  if (!reader.readCount(count)) return finish(0);

  int result = 1;
  ArrivalCellLine line;
  for (int i = 0; i < count; ++i) {
    if (!reader.readCellLine(line, count)) {
      result = 0;
      break;
    }
    cell* found = nullptr;
    bool outside = false;
    const LineOutcome outcome = locateArrivalCell(*this, line, found, outside);
    if (outside) {
      AOS << " ERROR: {TDemeCollection::ReadAndWriteArrivalCell()} [the cell '" << line.name
          << "' is out of World coordinates!]" << std::endl;
      continue;
    }
    if (outcome == LineOutcome::stop) {
      result = 0;
      break;
    }
    report << line.name << " : " << found->findDateOfColonization(line.layer) << '\n';
  }
  return finish(result);
}

int World::CountAndWriteImmigrants(const int& row, const int& column, const int& layer) {
  static const char* const who = "World::CountAndWriteImmigrants()";
  const bool inMatrix =
      WorldMatrix != nullptr && row >= 0 && row < nrows && column >= 0 && column < ncols;
  const cell* c = inMatrix ? WorldMatrix[row][column] : nullptr;
  if (c == nullptr || c->history == nullptr || !isLayerOfRun(layer)) {
    AOS << "ERROR: {" << who << "} [no recorded cell at row " << row << ", column " << column
        << ", layer " << layer << "]" << std::endl;
    return 0;
  }
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  const std::string path = std::string(geneticOutputDir.c_str()) + geneticOutputPrefix.c_str() +
                           "_Immigrants_" + std::to_string(c->dbIndex) +
                           (layer == 0 ? "_P1.nm" : "_P2.nm");

  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    AOS << "ERROR: {" << who << "} [the immigrant file '" << path << "' cannot be created]"
        << std::endl;
    return 0;
  }
  out << "Generation Immigrants" << std::endl;
  for (int g = 1; g <= endTime; ++g) {
    // Summed in 64 bits: four large 32-bit counts must not wrap.
    const std::int64_t arrivals = static_cast<std::int64_t>(c->getmN(g, layer)) +
                                  c->getmS(g, layer) + c->getmE(g, layer) + c->getmW(g, layer);
    out << g << ' ' << arrivals << std::endl;
  }
  return closeWritten(out, path, who) ? 1 : 0;
}

int World::ReadAndWriteTimeOfArrivalOfCellsAsStats() {
  static const char* const who = "World::ReadAndWriteTimeOfArrivalOfCellsAsStats()";
  const my_string arrivalFile = settings.getParameterFast(STR_ArrivalCellFile, true);
  ArrivalCellFileReader reader(arrivalFile, who);
  if (!reader.isOpen()) {
    AOS << "\nthe .col file has not been read\n" << std::flush;
    return 1;
  }
  int count = 0;
  if (!reader.readCount(count)) return 0;

  char formatted[150];
  ArrivalCellLine line;
  for (int i = 0; i < count; ++i) {
    if (!reader.readCellLine(line, count)) return 0;
    cell* found = nullptr;
    bool outside = false;
    const LineOutcome outcome = locateArrivalCell(*this, line, found, outside);
    if (outside) {
      AOS << " ERROR: {" << who << "} [the cell '" << line.name
          << "' is out of World coordinates!]" << std::endl;
      return 0;
    }
    if (outcome == LineOutcome::stop) return 0;
    std::snprintf(formatted, sizeof formatted, "%d", found->findDateOfColonization(line.layer));
  }
  return 1;
}

bool World::CheckArcheoLatencyPeriod(cell* c, my_string siteName, int a, int b, int layer) {
  const int e = c->findDateOfColonization(layer);
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  if (e < 0) {
    AOS << "Not OK. The site '" << siteName << "' was never colonized" << std::endl;
    return false;
  }
  if (e >= lo && e <= hi) {
    AOS << "OK. The colonization time of the site '" << siteName
        << "' is in the range of uncertainty of the site date\n";
    return true;
  }
  if (e > hi) {
    AOS << "Not OK. The colonization time of the site '" << siteName << "' is younger "
        << "(by " << (e - hi) << " generations) that the upper range of uncertainty of the site date\n";
    return false;
  }
  // Colonised before the site's dates: acceptable while too few people have
  // lived there since to leave a trace. The history ends at EndTime.
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  const int last = lo < endTime ? lo : endTime;
  std::int64_t lived = 0;
  for (int g = e; g <= last; ++g) lived += c->getN(g, layer);
  if (lived > kLatencyThreshold) {
    AOS << "Not OK. The colonization time of the site '" << siteName
        << "' is older than the site date (corrected for the latency period, with "
        << kLatencyThreshold << " cummulative person/year)\n";
    return false;
  }
  const int K = c->states[layer].K;
  const int shift =
      K > 0 ? static_cast<int>(std::trunc(static_cast<float>(lived) / static_cast<float>(K))) : 0;
  AOS << "OK. The colonization time of the site '" << siteName
      << "' satisfied the latency period (computed with " << kLatencyThreshold
      << " cummulative person/year). Col. of the site: " << e
      << ", lower bound without latency: " << lo
      << ", with latency (approximately): " << (lo - shift) << "\n";
  return true;
}

namespace {

// Judges one arrival cell with its flag and optional imposed generations t1
// and t2 (-9999 where the line gives none); true, after the failure lines,
// when the cell's colonisation is not the one the line asks for. A
// satisfied latency test excuses only the imposed time of its own line.
bool arrivalCellFails(World& w, cell* c, const ArrivalCellLine& line, int t1, int t2) {
  const std::string name = line.name.c_str();
  const int H = c->findDateOfColonization(line.layer);
  bool lineFailed = false;
  if (line.flag == 0) {
    if (H < 0) {
      tellFailure("Arrival cell '" + name + "' was not colonized at the end of the simulation!");
      lineFailed = true;
    }
    if (t1 != -9999 && t1 < H) {
      tellFailure("Arrival cell '" + name + "' was not colonized at imposed time=" + std::to_string(t1));
      lineFailed = true;
    }
    if (t1 != -9999 && t2 != -9999 && H >= 0 && w.CheckArcheoLatencyPeriod(c, line.name, t1, t2, line.layer)) {
      lineFailed = false;
    }
  } else if (H >= 0) {
    if (t1 == -9999) {
      tellFailure("Arrival cell '" + name + "' was colonized at the end of the simulation but should NOT have !");
      lineFailed = true;
    } else if (t1 >= H) {
      tellFailure("Arrival cell '" + name + "' was colonized and should have NOT at imposed time=" +
                  std::to_string(t1));
      lineFailed = true;
    }
  }
  return lineFailed;
}

// The arrival cells of the arrival-cell file, each judged on its own; true
// when at least one failed.
bool arrivalCellsFail(World& w, const char* who) {
  ArrivalCellFileReader reader(w.settings.getParameterFast(STR_ArrivalCellFile, true), who);
  int count = 0;
  if (!reader.isOpen()) {
    AOS << "\nthe .col file has not been read" << std::endl;
  } else if (!reader.readCount(count)) {
    count = 0;
  }
  bool failed = false;
  ArrivalCellLine line;
  for (int i = 0; i < count; ++i) {
    if (!reader.readCellLine(line, count) || !line.hasFlag || line.flag == -9999) break;
    // Optional imposed generations; -9999 where the line gives none.
    int t1 = -9999;
    int t2 = -9999;
    int value = 0;
    if (line.rest >> value) {
      t1 = value;
      if (line.rest >> value) t2 = value;
    }
    bool inWorld = false;
    cell* c = cellAtPoint(w, line.x, line.y, inWorld);
    if (c == nullptr) continue;
    if (!isLayerOfRun(line.layer)) {
      AOS << "ERROR: {" << who << "} [the layer " << line.layer << " of the cell '" << line.name
          << "' does not exist]" << std::endl;
      continue;
    }
    failed = arrivalCellFails(w, c, line, t1, t2) || failed;
  }
  return failed;
}

// 1 when a sample of the sample file lies in a cell its layer never
// reached; 0 otherwise, also when the file cannot be read (after a log
// line). A line that is not a sample ends the reading.
int sampledCellsFail(const World& w, const char* who) {
  SampleFileReader samples(w.settings.getParameterFast(STR_SampleFile, true));
  if (!samples.isOpen()) {
    AOS << "\nthe .sam or the .col file has not been read" << std::endl;
    return 0;
  }
  int numSamples = 0;
  if (!samples.readCount(numSamples)) {
    AOS << "ERROR: {" << who << "} [" << samples.problem() << "]" << std::endl;
    return 0;
  }
  bool failed = false;
  SampleLine line;
  for (int i = 0; i < numSamples; ++i) {
    if (samples.next(line) != SampleFileReader::SAMPLE_OK) {
      AOS << "ERROR: {" << who << "} [" << samples.problem() << "]" << std::endl;
      break;
    }
    bool inWorld = false;
    const cell* c = cellAtPoint(w, line.x, line.y, inWorld);
    if (c == nullptr || !isLayerOfRun(line.layer)) continue;
    if (c->findDateOfColonization(line.layer) == -1) {
      tellFailure(std::string("Sample '") + line.name.c_str() + "' was not colonized at the end of the simulation!");
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int World::Check_Notdesired_situation() {
  static const char* const who = "World::Check_Notdesired_situation()";
  if (arrivalCellsFail(*this, who)) return 1;
  return sampledCellsFail(*this, who);
}

int World::ExtractNumSamples() {
  SampleFileReader samples(settings.getParameterFast(STR_SampleFile, true));
  if (!samples.isOpen()) {
    AOS << "\nError: World::ExtractNumSamples: the .sam file has not been read\n" << std::flush;
    return 0;
  }
  int numSamples = 0;
  if (!samples.readCount(numSamples)) {
    AOS << "ERROR: {World::ExtractNumSamples()} [" << samples.problem() << "]" << std::endl;
    return 0;
  }
  return numSamples;
}

std::int64_t World::ComputeCumulativeDensity(int t, const int& layer) {
  if (t > settings.getIntParameterFast(INT_EndTime, true) || !isLayerOfRun(layer)) return 0;
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    const cell* c = instantiatedCells.data[i];
    if (c == nullptr) continue;
    for (int g = 0; g < t; ++g) sum += c->getN(g, layer);
  }
  return sum;
}

int World::SetCoastalAdaptation() {
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    cell* c = instantiatedCells.data[i];
    if (c != nullptr && !c->isCoast) c->accessible = false;
  }
  return 1;
}

int World::RelaxAdaptations() {
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    cell* c = instantiatedCells.data[i];
    if (c != nullptr) c->accessible = true;
  }
  return 1;
}

int World::ResetVisitedCoastCells() {
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    cell* c = instantiatedCells.data[i];
    if (c != nullptr && c->isCoast) c->visited = false;
  }
  return 1;
}

int World::callTessarinStructureScript(const my_string& a, const my_string& b) {
  // The structure analysis is left to the user: the command is composed,
  // no process is started.
  try {
    std::cout << "Looking for Tessarin script ... \n";
    const my_string command = my_string("tzr_structure_script.sh") + " " + a + " " + b;
    static_cast<void>(command);
  } catch (...) {
    AOS << "Problem with launching the tzr_structure_script.sh!" << std::endl;
  }
  return 1;
}
