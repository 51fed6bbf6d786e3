// The command line of the real binary: usage, argument errors, unreadable or
// incomplete settings files, with console, log and exit status.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.h"

namespace {

using testsupport::runKestrava2;
using testsupport::ScratchDir;

// Opening of the help text; each usage case requires the console output to begin with exactly
// this, and the closing lines are checked separately below.
const char* const kUsageStart =
    "\n***************************************************************\n\n\nSyntax for the command line KESTRAVA2 program :\n\n"
    "1)\tkestrava2 [-h]\n\toutputs this message.\n\n2)\tkestrava2 [SettingsFilename.txt]\n";

// Each case runs in its own scratch directory: no argument gives status 1 whether standard input
// is empty or holds a number, while "-h" or "-H" gives status 0 even with input waiting.
TEST(EntryCommandLine, UsageTable) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {{}, "", 1},       // no argument, standard input closed
      {{}, "7\n", 1},    // no argument, a number typed
      {{"-h"}, "", 0},   // help asked for
      {{"-H"}, "3", 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir("usage");
    const auto r = runKestrava2(dir.path(), c.args, c.input);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    // rfind with start position 0 can only match at the very beginning, so this checks that the
    // output starts with kUsageStart.
    EXPECT_EQ(r.output.rfind(kUsageStart, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\tfor the list of available settings.\n"
                            "\n***************************************************************\n\n\n"),
              std::string::npos);
    // The usage path creates the log file but writes nothing to it, so both its emptiness and its
    // existence are checked.
    EXPECT_EQ(r.log, "") << "the log exists and stays empty";
    EXPECT_TRUE(std::filesystem::exists(dir / "kestrava2.log"));
  }
}

TEST(EntryCommandLine, FatalArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"a.txt", "b.txt"}, "Wrong number of parameters. Type kestrava2 -h for usage."},
      {{"missing.txt"},
       "Unable to open setting file. Check its name and retry. (file 'missing.txt' does not exist or cannot be read)"},
      {{"--help"},
       "Unable to open setting file. Check its name and retry. (file '--help' does not exist or cannot be read)"},
      {{"."}, "Unable to open setting file. Check its name and retry. (file '.' is a directory, not a file)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir("argerr");
    const auto r = runKestrava2(dir.path(), c.args);
    // Console and log both get the message preceded by an empty line; only standard error omits
    // it.
    const std::string printed = "\nFATAL ERROR: " + c.message + "\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, printed);
    EXPECT_EQ(r.log, printed);
    // Standard error holds the error line, without the empty line before it.
    EXPECT_EQ(r.errors, "FATAL ERROR: " + c.message + "\n");
  }
}

// A missing key must stop the run while the settings are read: the console starts with the reading
// line, "Building World" never appears, and the log never reaches "End of Program!!".
TEST(EntryCommandLine, MissingRequiredSettingIsFatal) {
  struct Case {
    std::string settings;
    std::string key;
  } cases[] = {
      {"EndTime=10\n", "DoublePopulationMode"},
      // With two layers the model number is needed before the world is built.
      {"DoublePopulationMode=1\nEndTime=10\n", "ChosenDemographicModel"},
  };
  for (const auto& c : cases) {
    ScratchDir dir("missing");
    dir.write("settings.txt", c.settings);
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    const std::string fatal = "\nFATAL ERROR: The parameter '" + c.key + "' is not defined in the inputfile!\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("Reading inputfile 'settings.txt' .....\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(fatal), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Building World"), std::string::npos);
    EXPECT_NE(r.log.find(fatal), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("End of Program!!"), std::string::npos);
  }
}

// The colonisation summaries of a run's log, one line each.
std::string summaries(const std::string& log) {
  std::string lines;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    // A last line without a newline has end == npos, so substr takes the rest of the log and the
    // loop then breaks.
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("Date of ", 0) == 0 || line.rfind("Mean ", 0) == 0) lines += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// With two layers only 5 and 6 name a competition model; every other
// number, 22 itself included, is the model without competition.
TEST(EntryCommandLine, TwoLayerModelNumbersOtherThanFiveAndSixRunTheModelWithoutCompetition) {
  ScratchDir dir("models");
  testsupport::copyTestData("twolayer", dir.path());
  const std::pair<const char*, const char*> rates[] = {
      {"EndTime", "40"}, {"GrowthRate", "0.8"}, {"GrowthRate_P2", "1.2"}, {"MigrationRate", "0.9"},
      {"MigrationRate_P2", "1"}};
  // The rates are written once before the loop, so between runs only ChosenDemographicModel
  // changes in the shared settings file.
  for (const auto& [key, value] : rates) testsupport::setSettingInFile(dir / "settings.txt", key, value);

  std::vector<std::string> logged;
  for (const char* model : {"1", "22", "3", "5"}) {
    SCOPED_TRACE(model);
    testsupport::setSettingInFile(dir / "settings.txt", "ChosenDemographicModel", model);
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, 0) << r.log;
    logged.push_back(summaries(r.log));
    // ASSERT ends the test if a run lacks the layer 1 summary, so the comparisons below always see
    // all four entries.
    ASSERT_NE(logged.back().find("Mean number of migrants, layer 1 : "), std::string::npos) << r.log;
  }
  // logged[0] is model 1; models 22 and 3 must give identical summaries, and model 5 must differ.
  EXPECT_EQ(logged[1], logged[0]);
  EXPECT_EQ(logged[2], logged[0]);
  EXPECT_NE(logged[3], logged[0]);
}

}  // namespace
