// Loading a run from its settings file: what the program, the tests and the
// benchmark all go through before a World is built.
#include <gtest/gtest.h>

#include <string>

#include "TException.h"
#include "globalDefs.h"
#include "run_setup.h"
#include "settings.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"

namespace {

class RunSetup : public ::testing::Test {
 protected:
  // Every call writes to the same settings.txt, so a loop of cases relies on each write replacing
  // the text of the case before. The path comes back as a my_string, ready for loadRunSettings.
  my_string write(const std::string& text) { return dir.write("settings.txt", text).string().c_str(); }

  testsupport::ScratchDir dir{"run-setup"};
  testsupport::LogCapture log;
  testsupport::WorldGlobals globals;
};

// With two layers the loader maps file model 5 to 22 and 6 to 23, and turns every other number
// here (1, 22, 23, -3) into 21. With one layer the number is kept. The run's value is read through
// the fast slot and by name, so the two views must agree.
TEST_F(RunSetup, TwoLayerModelNumbersAreMappedAndOneLayerNumbersKept) {
  struct Case {
    int layers;
    int file;
    int run;
  };
  // Traced: {2, 5, 22} writes DoublePopulationMode=1 and ChosenDemographicModel=5, and the loaded
  // settings must report 22 with NbDemePerCell at 2.
  const Case cases[] = {{2, 5, 22},  {2, 6, 23},  {2, 1, 21}, {2, 22, 21},
                        {2, 23, 21}, {2, -3, 21}, {1, 1, 1},  {1, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layers << " layer(s), model " << c.file);
    TExtendedSettings settings;
    const my_string path = write("DoublePopulationMode=" + std::string(c.layers == 2 ? "1" : "0") +
                                 "\nChosenDemographicModel=" + std::to_string(c.file) + "\nEndTime=7\n");
    loadRunSettings(settings, path);
    EXPECT_EQ(NbDemePerCell, c.layers);
    EXPECT_EQ(settings.getIntParameterFast(INT_ChosenDemographicModel, true), c.run);
    EXPECT_EQ(settings.getIntParameter("ChosenDemographicModel", true), c.run);
    EXPECT_EQ(settings.getIntParameterFast(INT_EndTime, true), 7);
    // The loader also records which file it read.
    EXPECT_EQ(std::string(settings.settingsFileName.c_str()), std::string(path.c_str()));
  }
}

// Loading starts from empty slots, not from what the object held. TauValue set to 77 reads back 0
// and the string slot gives "false_return" when the file omits them. GrowthRate, which the file
// gives, replaces 0.9 with 0.25.
TEST_F(RunSetup, SlotsSetBeforeTheLoadAreUnsetUnlessTheFileGivesThem) {
  TExtendedSettings settings;
  settings.setIntParameterFast(INT_TauValue, 77);
  settings.setdoubleParameterFast(DBL_GrowthRate, 0.9);
  settings.setParameterFast(STR_SampleFile, "old.sam");
  loadRunSettings(settings, write("DoublePopulationMode=0\nGrowthRate=0.25\n"));
  EXPECT_EQ(settings.getIntParameterFast(INT_TauValue, false), 0);
  EXPECT_EQ(settings.getdoubleParameterFast(DBL_GrowthRate, true), 0.25);
  EXPECT_EQ(std::string(settings.getParameterFast(STR_SampleFile, false).c_str()), "false_return");
}

// Checks run in order. The file must open first. DoublePopulationMode is checked before the model:
// the text "EndTime=3" lacks both, yet only DoublePopulationMode is named. With two layers the
// model is required. Every case must raise an EXC_FATAL TException with the exact message.
TEST_F(RunSetup, MissingFileOrRequiredKeyIsFatal) {
  struct Case {
    const char* text;  // null: no file
    std::string message;
  };
  const Case cases[] = {
      {nullptr,
       "Inputfile '" + (dir / "absent.txt").string() + "' could not be opened! (it does not exist or cannot be read)"},
      {"EndTime=3\n", "The parameter 'DoublePopulationMode' is not defined in the inputfile!"},
      {"DoublePopulationMode=1\n", "The parameter 'ChosenDemographicModel' is not defined in the inputfile!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TExtendedSettings settings;
    // A null text leaves absent.txt unwritten, so the loader meets a missing file.
    const my_string path = c.text == nullptr ? my_string((dir / "absent.txt").string().c_str()) : write(c.text);
    try {
      loadRunSettings(settings, path);
      // ADD_FAILURE marks the case failed but lets the loop go on to the other cases.
      ADD_FAILURE() << "no TException";
    } catch (const TException& e) {
      EXPECT_EQ(std::string(e.getMessage().c_str()), c.message);
      EXPECT_EQ(e.getKind(), EXC_FATAL);
    }
  }
}

// The documented ranges, for the values the file gives; what the models
// deal with on purpose (a migration rate above 1, a layer switch other than
// 1) passes.
TEST_F(RunSetup, ValuesOutsideTheirRangeAreFatalWithKeyValueAndLine) {
  // In the range test the files never give ChosenDemographicModel, and the accepted cases still
  // load. So with one layer the model is optional.
  struct Case {
    const char* line;
    const char* key;  // null: accepted
    const char* range;
  } cases[] = {
      {"GenerationTime=0", "GenerationTime", "above 0"},
      {"GenerationTime=-25", "GenerationTime", "above 0"},
      {"NumGeneticSimulations=-1", "NumGeneticSimulations", "0 or more"},
      {"DynamicVegetationChangeTime=-1", "DynamicVegetationChangeTime", "0 or more"},
      {"MigrationRate=-0.1", "MigrationRate", "0 or more"},
      {"GrowthRate=-0.5", "GrowthRate", "0 or more"},
      {"MigrRate_P2_to_P1=-1", "MigrRate_P2_to_P1", "0 or more"},
      {"CoastCarCapChangeFactor=-1", "CoastCarCapChangeFactor", "0 or more"},
      {"RiverFrictionChangeFactor=-0.5", "RiverFrictionChangeFactor", "0 or more"},
      {"ChosenDemographicModel=4", "ChosenDemographicModel", "1, 2 or 3 with one layer"},
      {"ChosenDemographicModel=21", "ChosenDemographicModel", "1, 2 or 3 with one layer"},
      {"GenotypicData=2", "GenotypicData", "0 or 1"},
      {"NexusFile=-1", "NexusFile", "0 or 1"},
      {"GenealogiesFile=2", "GenealogiesFile", "0 or 1"},
      {"ImmigDistrFile=5", "ImmigDistrFile", "0 or 1"},
      {"PropFile=2", "PropFile", "0 or 1"},
      {"TemporalCoalescenceFile=3", "TemporalCoalescenceFile", "0, 1 or 2"},
      {"TemporalCoalescenceFile=-1", "TemporalCoalescenceFile", "0, 1 or 2"},
      {"MaxNumGenerations=0", "MaxNumGenerations", "1 or more"},
      {"TauValue=-1", "TauValue", "0 or more"},
      {"MigrationRate=1.5", nullptr, nullptr},
      {"TemporalCoalescenceFile=2", nullptr, nullptr},
      {"MaxNumGenerations=1", nullptr, nullptr},
      {"TauValue=0", nullptr, nullptr},
      {"DoublePopulationMode=2", nullptr, nullptr},
      {"DynamicVegetationChangeTime=0", nullptr, nullptr},
      {"NumGeneticSimulations=0", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TExtendedSettings settings;
    const my_string path = write(std::string("DoublePopulationMode=0\nEndTime=7\n") + c.line + "\n");
    // This sentinel lets accepted and refused cases share one string comparison.
    std::string message = "<no exception>";
    try {
      loadRunSettings(settings, path);
    } catch (const TException& e) {
      message = e.getMessage().c_str();
    }
    if (c.key == nullptr) {
      EXPECT_EQ(message, "<no exception>");
      continue;
    }
    const std::string line = c.line;
    EXPECT_EQ(message, std::string("The setting '") + c.key + "' has the value '" + line.substr(line.find('=') + 1) +
                           "', which is outside its range: it must be " + c.range + " (file '" + path.c_str() +
                           "', line 3)");
  }
}

}  // namespace
