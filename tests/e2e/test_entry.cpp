// The command line of the real binary: usage, argument errors, unreadable or
// incomplete settings files, with console, log and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

using testsupport::runKestrava2;
using testsupport::ScratchDir;

const char* const kUsageStart =
    "\n***************************************************************\n\n\nSyntax for the command line KESTRAVA2 program :\n\n"
    "1)\tkestrava2 [-h]\n\toutputs this message.\n\n2)\tkestrava2 [SettingsFilename.txt]\n";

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
    EXPECT_EQ(r.output.rfind(kUsageStart, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\tfor the list of available settings.\n"
                            "\n***************************************************************\n\n\n"),
              std::string::npos);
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
      {{"missing.txt"}, "Unable to open setting file. Check its name and retry."},
      {{"--help"}, "Unable to open setting file. Check its name and retry."},
  };
  for (const auto& c : cases) {
    ScratchDir dir("argerr");
    const auto r = runKestrava2(dir.path(), c.args);
    const std::string printed = "\nFATAL ERROR: " + c.message + "\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, printed);
    EXPECT_EQ(r.log, printed);
  }
}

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

}  // namespace
