// Conversion tables, their schedules, and K and F of the cells.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TException.h"
#include "globalDefs.h"
#include "importExportUtils.h"
#include "settings.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

using testsupport::ScratchDir;

using testsupport::LogCapture;
using testsupport::WorldGlobals;

// Copies the exception's message into a std::string so that EXPECT_EQ compares text rather than
// pointers.
std::string message(const TException& e) { return e.getMessage().c_str(); }

// ------------------------------------------------------------ table readers

constexpr const char* K_PREFIX = "ImportExportUtils::readConversionTable_for_K() : ";
// The two readers begin every log line with these prefixes. The expected logs below are built from
// them, so a reader that writes a line of its own changes the whole expected text.
constexpr const char* F_PREFIX = "ImportExportUtils::readConversionTable_for_F() : ";

// A table with one guard entry on each side, so that a write outside the
// 10001 classes shows.
template <class T>
struct GuardedTable {
  // Makes room for every class plus one cell on each side and fills it all with the unset value,
  // so that any class no line names can be seen as unchanged.
  explicit GuardedTable(T unset) : cells(NUM_VEGETATION_CLASSES + 2, unset), unset(unset) {
    cells.front() = sentinel();
    cells.back() = sentinel();
  }
  // The guard value differs from the unset values the tests pass (-1 and -1.0f). If a guard no
  // longer holds it, the reader wrote one place before class 0 or one place after the last class.
  static T sentinel() { return static_cast<T>(-777); }
  // The reader gets a pointer one past the front guard, so its index -1 falls on the front guard
  // and its index NUM_VEGETATION_CLASSES on the back guard.
  T* table() { return cells.data() + 1; }
  // Reads class c through the same shift as table(). For example, at(0) reads cells[1], and
  // at(10000) reads the cell just before the back guard.
  T at(int c) const { return cells[c + 1]; }
  bool guardsIntact() const { return cells.front() == sentinel() && cells.back() == sentinel(); }
  std::vector<T> cells;
  T unset;
};

// Each test gets a fresh scratch folder, log capture, utils object and settings, so the log checks
// see only that test's output.
class TableReaders : public ::testing::Test {
 protected:
  ScratchDir dir{"tables-readers"};
  LogCapture log;
  ImportExportUtils utils;
  TExtendedSettings settings;

  // Writes the text to k.txt in the scratch folder, replacing any earlier text of that name, and
  // reads it into the guarded table. The result is the reader's return value: 1 for a table that
  // was read and 0 for a failure.
  int readK(const std::string& text, GuardedTable<int>& t) {
    return utils.readConversionTable_for_K(dir.write("k.txt", text).c_str(), nullptr, settings, t.table(), 0);
  }
  // Same as readK, but for f.txt and the F reader. That reader takes no settings.
  int readF(const std::string& text, GuardedTable<float>& t) {
    return utils.readConversionTable_for_F(dir.write("f.txt", text).c_str(), nullptr, t.table());
  }
};

struct KCase {
  const char* name;
  const char* text;
  // Only the listed classes are checked. Every other class is expected to keep the unset value
  // only through the guard and error checks.
  std::vector<std::pair<int, int>> expected;  // class, stored value
};

// Each case must read with no log output at all, since the log is checked once after the loop.
TEST_F(TableReaders, KLinesStoreTheWordAfterTheClass) {
  const std::vector<KCase> cases = {
      {"with a class name", "12 150 Forest\n", {{12, 150}}},
      {"two columns", "12 150\n", {{12, 150}}},
      {"negative value", "7 -3 Ice\n", {{7, -3}}},
      {"largest int", "7 2147483647 a\n", {{7, std::numeric_limits<int>::max()}}},
      {"tab-separated", "7\t45\tTundra\n", {{7, 45}}},
      {"carriage returns", "3 30 a\r\n4 40\r\n", {{3, 30}, {4, 40}}},
      {"empty lines skipped", "\n\n3 30 a\n\n  \n4 40 b\n", {{3, 30}, {4, 40}}},
      {"lowest and highest class", "0 5 low\n10000 6 high\n", {{0, 5}, {10000, 6}}},
      {"last line without line end", "3 30 a\n4 40", {{3, 30}, {4, 40}}},
  };
  for (const KCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, so a value stored by an earlier case cannot satisfy a later
    // one.
    GuardedTable<int> t(-1);
    EXPECT_EQ(readK(c.text, t), 1);
    for (const auto& [cls, value] : c.expected) EXPECT_EQ(t.at(cls), value) << "class " << cls;
    EXPECT_TRUE(t.guardsIntact());
  }
  EXPECT_EQ(log.text(), "");
}

// A K table is read whole or not at all: a line it cannot read fails it,
// naming the file and the line; the lines before stay stored.
TEST_F(TableReaders, KLinesThatCannotBeReadFailTheTableWithFileAndLine) {
  struct Case {
    const char* name;
    const char* text;
    // When the failure is about the table as a whole (empty, or blank lines only), the expected
    // location text leaves out ", line N".
    int line;  // 0: the message names no line
    const char* what;
  } cases[] = {
      {"decimal", "3 30 a\n7 120.9 Steppe\n", 2,
       "the carrying capacity '120.9' is not an integer (no fraction or exponent)"},
      {"exponent", "7 1e3 Steppe\n", 1, "the carrying capacity '1e3' is not an integer (no fraction or exponent)"},
      {"word", "7 abc Steppe\n", 1, "the carrying capacity 'abc' is not an integer"},
      {"trailing text", "7 300abc Steppe\n", 1, "the carrying capacity '300abc' is not an integer"},
      {"beyond 32 bits", "7 4294967396 a\n", 1,
       "the carrying capacity '4294967396' is beyond the 32-bit integer range"},
      {"only a class", "3 30 a\n4\n5 50 c\n", 2, "the class 4 has no carrying capacity"},
      {"class followed by blanks", "3 30 a\n4   \n", 2, "the class 4 has no carrying capacity"},
      {"column header", "class K name\n3 30 a\n", 1, "the class 'class' is not an integer"},
      {"class with a fraction", "3.0 30 a\n", 1, "the class '3.0' is not an integer (no fraction or exponent)"},
      {"empty file", "", 0, "the K table holds no class"},
      {"blank lines only", "\n  \n\t\n", 0, "the K table holds no class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case because every case compares the full log text, which holds
    // the specific error followed by the generic error line.
    log.clear();
    GuardedTable<int> t(-1);
    EXPECT_EQ(readK(c.text, t), 0);
    EXPECT_TRUE(t.guardsIntact());
    const std::string where = " (file '" + (dir / "k.txt").string() + "'" +
                              (c.line > 0 ? ", line " + std::to_string(c.line) : std::string()) + ")";
    EXPECT_EQ(log.text(), std::string(K_PREFIX) + "ERROR: " + c.what + where + "\n" + K_PREFIX +
                              "Problems with adding K values in vector\n");
  }
  GuardedTable<int> t(-1);
  EXPECT_EQ(readK("3 30 a\n7 120.9 Steppe\n", t), 0);
  EXPECT_EQ(t.at(3), 30);
}

TEST_F(TableReaders, AClassListedTwiceIsWarnedAboutNamingBothLines) {
  GuardedTable<int> k(-1);
  EXPECT_EQ(readK("3 30 a\n4 40 b\n\n3 35 c\n", k), 1);
  EXPECT_EQ(k.at(3), 35);
  EXPECT_EQ(log.text(), std::string(K_PREFIX) + "WARNING: the class 3 is listed twice in the K table '" +
                            (dir / "k.txt").string() + "', on lines 1 and 4: the value of line 4 is used\n");
  log.clear();
  // The F reader must also warn about the duplicate, keep the later value (0.4 over 0.3), and name
  // the F table and both lines. Only that part of its log is checked.
  GuardedTable<float> f(-1.0f);
  EXPECT_EQ(readF("3 0.3 a\n3 0.4 a\n", f), 1);
  EXPECT_FLOAT_EQ(f.at(3), 0.4f);
  EXPECT_NE(log.text().find("WARNING: the class 3 is listed twice in the F table '" + (dir / "f.txt").string() +
                            "', on lines 1 and 2"),
            std::string::npos)
      << log.text();
}

TEST_F(TableReaders, KClassAbove10000FailsAfterKeepingTheLinesBefore) {
  GuardedTable<int> t(-1);
  EXPECT_EQ(readK("3 30 a\n10001 5 b\n4 40 c\n", t), 0);
  EXPECT_EQ(t.at(3), 30);
  EXPECT_EQ(t.at(4), -1);
  EXPECT_TRUE(t.guardsIntact());
  EXPECT_EQ(log.text(), std::string(K_PREFIX) + "ERROR: one of the vegetation ID is greater than 10000 (file '" +
                            (dir / "k.txt").string() + "', line 2)\n" + K_PREFIX +
                            "Problems with adding K values in vector\n");
}

TEST_F(TableReaders, KNegativeClassFailsWithoutWritingOutsideTheTable) {
  GuardedTable<int> t(-1);
  EXPECT_EQ(readK("3 30 a\n-1 5 b\n4 40 c\n", t), 0);
  EXPECT_EQ(t.at(3), 30);
  EXPECT_EQ(t.at(4), -1);
  EXPECT_TRUE(t.guardsIntact());
  EXPECT_NE(log.text().find("Problems with adding K values in vector"), std::string::npos);
}

// Covers a missing file for both readers and a folder given as the F table. Each failure must add
// exactly one log line and must not add the generic "Problems with adding" line.
TEST_F(TableReaders, UnreadableTablesFail) {
  GuardedTable<int> k(-1);
  GuardedTable<float> f(-1.0f);
  const std::string none = (dir / "none.txt").string();
  EXPECT_EQ(utils.readConversionTable_for_K(none.c_str(), nullptr, settings, k.table(), 0), 0);
  EXPECT_EQ(utils.readConversionTable_for_F(none.c_str(), nullptr, f.table()), 0);
  // Passes the scratch folder itself as the table path, so the reader must tell a folder apart
  // from a file it cannot open.
  EXPECT_EQ(utils.readConversionTable_for_F(dir.path().c_str(), nullptr, f.table()), 0);
  EXPECT_EQ(log.text(), std::string(K_PREFIX) + "Cannot read the conversion Table for K (file '" + none +
                            "' does not exist or cannot be read)\n" + F_PREFIX +
                            "Cannot read one of the conversion Tables (file '" + none +
                            "' does not exist or cannot be read)\n" + F_PREFIX +
                            "Cannot read one of the conversion Tables (file '" + dir.path().string() +
                            "' is a directory, not a file)\n");
}

struct FCase {
  const char* name;
  const char* text;
  std::vector<std::pair<int, float>> expected;
  // The expected log and console text depend on this value. When it is 1, the reader must also
  // report that no F value was stored.
  int endsAtLine;  // line of the two-column line that ends the table; 0 for none
};

// A line of an F table needs a column after the friction: the first one
// without ends the table, with a warning (also on the console) naming it.
TEST_F(TableReaders, FLinesNeedAThirdColumn) {
  const std::vector<FCase> cases = {
      {"with a class name", "12 0.8 Forest\n", {{12, 0.8f}}, 0},
      {"two columns store nothing", "12 0.8\n13 0.9\n", {{12, -1.0f}, {13, -1.0f}}, 1},
      {"two-column line ends the table", "3 0.3 a\n4 0.4\n5 0.5 c\n", {{3, 0.3f}, {4, -1.0f}, {5, -1.0f}}, 2},
      {"lowest and highest class", "0 0.1 low\n10000 0.2 high\n", {{0, 0.1f}, {10000, 0.2f}}, 0},
      {"last line without line end", "3 0.3 a\n4 0.4 b", {{3, 0.3f}, {4, 0.4f}}, 0},
      {"carriage returns", "3 0.3 a\r\n4 0.4 b\r\n", {{3, 0.3f}, {4, 0.4f}}, 0},
  };
  for (const FCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The warning must also go to stdout, so stdout is captured around the read and checked
    // separately from the log.
    testing::internal::CaptureStdout();
    GuardedTable<float> t(-1.0f);
    EXPECT_EQ(readF(c.text, t), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    for (const auto& [cls, value] : c.expected) EXPECT_FLOAT_EQ(t.at(cls), value) << "class " << cls;
    EXPECT_TRUE(t.guardsIntact());
    if (c.endsAtLine == 0) {
      EXPECT_EQ(log.text(), "");
      EXPECT_EQ(console, "");
      continue;
    }
    const std::string warning = "WARNING: line " + std::to_string(c.endsAtLine) + " of the F table '" +
                                (dir / "f.txt").string() +
                                "' has no column after its values (such as a class name): the table ends there";
    // rfind with position 0 asks whether the log starts with the prefixed warning. Anything the
    // reader adds after the warning is not checked here.
    EXPECT_EQ(log.text().rfind(std::string(F_PREFIX) + warning, 0), 0u) << log.text();
    EXPECT_EQ(console.rfind(warning, 0), 0u) << console;
    // The "no F value was stored" line must appear only when the table ended at its first line,
    // which is when nothing at all was stored.
    const bool nothingStored = log.text().find("no F value was stored") != std::string::npos;
    EXPECT_EQ(nothingStored, c.endsAtLine == 1);
  }
}

TEST_F(TableReaders, FLinesThatCannotBeReadFailTheTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* what;
  } cases[] = {
      {"friction not a number", "3 0.3 a\n4 high b\n", "the friction 'high' is not a number (file '%', line 2)"},
      {"friction NaN", "4 nan b\n", "the friction 'nan' is not a finite number (file '%', line 1)"},
      {"friction infinite", "4 -inf b\n", "the friction '-inf' is not a finite number (file '%', line 1)"},
      {"column header", "class F name\n3 0.3 a\n", "the class 'class' is not an integer (file '%', line 1)"},
      {"only a class", "3\n", "the class 3 has no F value (file '%', line 1)"},
      {"empty file", "\n\n", "the F table holds no class (file '%')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    GuardedTable<float> t(-1.0f);
    EXPECT_EQ(readF(c.text, t), 0);
    std::string what = c.what;
    // Each message holds one '%', which is replaced by the path of f.txt before the full log is
    // compared.
    what.replace(what.find('%'), 1, (dir / "f.txt").string());
    EXPECT_EQ(log.text(),
              std::string(F_PREFIX) + "ERROR: " + what + "\n" + F_PREFIX + "Problems with adding F values in vector\n");
  }
}

TEST_F(TableReaders, FClassesOutsideTheTableAreSkippedAndReadingGoesOn) {
  GuardedTable<float> t(-1.0f);
  EXPECT_EQ(readF("3 0.3 a\n10001 0.9 b\n-2 0.7 c\n4 0.4 d\n", t), 1);
  EXPECT_FLOAT_EQ(t.at(3), 0.3f);
  EXPECT_FLOAT_EQ(t.at(4), 0.4f);
  EXPECT_TRUE(t.guardsIntact());
  const std::string text = log.text();
  EXPECT_NE(text.find(std::string(F_PREFIX) + "WARNING: one of the vegetation ID is greater than 10000 (file '" +
                      (dir / "f.txt").string() + "', line 2)\n"),
            std::string::npos);
  EXPECT_NE(text.find(std::string(F_PREFIX) + "WARNING: one of the vegetation ID is negative"), std::string::npos);
  // Skipped lines must not count as the table ending early, so the "nothing stored" note must be
  // absent.
  EXPECT_EQ(text.find("no F value was stored"), std::string::npos);
}

// Neither reader clears the table first. A second table that lists only class 2 overwrites class 2
// and leaves class 1 as the first table set it.
TEST_F(TableReaders, ReadingOverATableKeepsTheClassesNotListed) {
  GuardedTable<int> k(-1);
  ASSERT_EQ(readK("1 10 a\n2 20 b\n", k), 1);
  ASSERT_EQ(readK("2 25 b\n", k), 1);
  EXPECT_EQ(k.at(1), 10);
  EXPECT_EQ(k.at(2), 25);

  GuardedTable<float> f(-1.0f);
  ASSERT_EQ(readF("1 0.1 a\n2 0.2 b\n", f), 1);
  ASSERT_EQ(readF("2 0.25 b\n", f), 1);
  EXPECT_FLOAT_EQ(f.at(1), 0.1f);
  EXPECT_FLOAT_EQ(f.at(2), 0.25f);
}

TEST_F(TableReaders, SAndMRowsAreStoredPerClass) {
  // Every class gets its own row of floats (3 for S, 4 for m), all set to -1 so untouched rows can
  // be seen.
  std::vector<std::vector<float>> sRows(NUM_VEGETATION_CLASSES, std::vector<float>(3, -1.0f));
  std::vector<std::vector<float>> mRows(NUM_VEGETATION_CLASSES, std::vector<float>(4, -1.0f));
  // The readers take an array of row pointers, one per class, built here from the row vectors. The
  // row vectors must outlive the reads, since the readers write through these pointers.
  std::vector<float*> s, m;
  for (auto& r : sRows) s.push_back(r.data());
  for (auto& r : mRows) m.push_back(r.data());

  // The middle line names class 10001. S must warn and skip it, then go on to store class 6 from
  // the third line.
  EXPECT_EQ(utils.readConversionTable_for_S(dir.write("s.txt", "5 1 0.5 0.25 a\n10001 1 1 1 b\n6 0 2 3 c\n").c_str(),
                                            nullptr, s.data()),
            1);
  EXPECT_EQ(sRows[5], (std::vector<float>{1.0f, 0.5f, 0.25f}));
  EXPECT_EQ(sRows[6], (std::vector<float>{0.0f, 2.0f, 3.0f}));

  // The second m line has no column after its four values. The test expects it to store nothing,
  // so row 6 keeps -1.
  EXPECT_EQ(utils.readConversionTable_for_m(dir.write("m.txt", "5 1 2 3 4 a\n6 5 6 7 8\n").c_str(), nullptr,
                                            m.data()),
            1);
  EXPECT_EQ(mRows[5], (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(mRows[6], (std::vector<float>{-1.0f, -1.0f, -1.0f, -1.0f}));

  const std::string text = log.text();
  EXPECT_NE(text.find("ImportExportUtils::readConversionTable_for_S() : WARNING: one of the vegetation ID is "
                      "greater than 10000"),
            std::string::npos);
}

// ------------------------------------------------------------ a hand-made world

struct CellPlan {
  // Class index into the tables when the present-day vegetation is used.
  int presentClass;
  // Class index used instead when settings.useLGMVegetation is set.
  int lgmClass;
  // The friction tests take its absolute value. For example, -3.0 gives 3.0.
  float roughness;
  // Marks a cell that the coast factors apply to.
  bool coast;
  // Nonzero marks a cell that the river factors apply to.
  int river;
};

// A World whose grid, cell list and tables are set up by hand: one row of
// cells (null plans leave the position empty).
class TablesWorld : public ::testing::Test {
 protected:
  ScratchDir dir{"tables-world"};
  LogCapture log;
  // The lambda is passed as it stands to the global setup helper. Nothing in these tests reads its
  // value.
  WorldGlobals globals{[] { return -4242L; }};
  // Rebuilt by makeWorld, so a test can make a fresh world for each case of a loop.
  std::unique_ptr<World> world;

  // Destroys the World in TearDown, while the globals, the log capture and the scratch folder
  // still exist.
  void TearDown() override { world.reset(); }

  // Builds a one-row grid by hand, bypassing the map readers. A null plan leaves that grid
  // position null and out of instantiatedCells, so only the planned cells are visited.
  void makeWorld(int layers, const std::vector<const CellPlan*>& plans) {
    // The global number of layers is set before the World is made and before the tables are
    // created, because the tables get one slot per layer.
    NbDemePerCell = layers;
    world = std::make_unique<World>();
    World& w = *world;
    w.nrows = 1;
    w.ncols = static_cast<int>(plans.size());
    w.WorldMatrix.make(1, w.ncols);
    for (int j = 0; j < w.ncols; ++j) {
      if (plans[j] == nullptr) continue;
      cell* c = new cell();
      c->row = 0;
      c->column = j;
      c->presentVegetation = plans[j]->presentClass;
      c->lgmVegetation = plans[j]->lgmClass;
      c->roughness = plans[j]->roughness;
      c->isCoast = plans[j]->coast;
      c->river = plans[j]->river;
      w.WorldMatrix[0][j] = c;
      w.instantiatedCells.Add(c);
    }
    // Creates the K, F and m tables for every layer. The tests below expect them to start filled
    // with -1.
    for (int l = 0; l < layers; ++l) {
      w.create_Veg2K(l);
      w.create_Veg2F(l);
      w.create_Veg2m(l);
    }
  }

  // Cell at column j of the only row. It is null for a position that was given no plan.
  cell* at(int j) { return world->WorldMatrix[0][j]; }
  // State of one layer of cell j. It must only be used on a column that has a cell.
  State& st(int j, int layer = 0) { return at(j)->states[layer]; }

  // Sets a file path both in the settings dictionary and in its fast slot. Tests read back both
  // through fileSetting and dictionary to see what the world changed.
  void setFile(const char* key, int slot, const std::string& value) {
    world->settings.setParameter(key, value.c_str());
    world->settings.setParameterFast(slot, value.c_str());
  }
  // Same pairing for an int setting. The dictionary gets the decimal text and the fast slot gets
  // the number.
  void setInt(const char* key, int slot, int value) {
    world->settings.setParameter(key, std::to_string(value).c_str());
    world->settings.setIntParameterFast(slot, value);
  }
  // Same pairing for a double setting. The dictionary gets std::to_string text, for example
  // "0.500000".
  void setDouble(const char* key, int slot, double value) {
    world->settings.setParameter(key, std::to_string(value).c_str());
    world->settings.setdoubleParameterFast(slot, value);
  }
  std::string fileSetting(int slot) const { return world->settings.getParameterFast(slot, false).c_str(); }
  std::string dictionary(const char* key) const { return world->settings.getParameter(key, false).c_str(); }
  std::string path(const char* name) const { return (dir / name).string(); }
};

// Present class 1, glacial class 2, roughness -3, not coast, no river. The friction cases below
// rely on these values.
const CellPlan plain{1, 2, -3.0f, false, 0};

// ------------------------------------------------------------ schedules

TEST_F(TablesWorld, ScheduleEntriesAreReadAndTheSettingNamesTheFirstTable) {
  makeWorld(1, {&plain});
  for (const char* table : {"k0.txt", "k1.txt", "k2.txt"}) dir.write(table, "1 10 a\n");
  // Each entry line is a generation and a table path. Text after the path (" second table") must
  // be ignored, while the line still counts as an entry.
  dir.write("k.sched", "3\n0 " + path("k0.txt") + "\n500 " + path("k1.txt") + "  second table\n900 " +
                           path("k2.txt") + "\n");
  setFile("Veg2KFile", STR_Veg2KFile, path("k.sched"));
  ASSERT_EQ(world->readTimeAndPathArrays(), 1);
  EXPECT_EQ(world->numTimes[SCHEDULE_K], 3);
  EXPECT_EQ(world->timeArray[SCHEDULE_K], (std::vector<int>{0, 500, 900}));
  EXPECT_EQ(std::string(world->pathArray[SCHEDULE_K][1].c_str()), path("k1.txt"));
  // After the schedule is read, both the fast slot and the dictionary must name the first
  // scheduled table (k0.txt) instead of the schedule file.
  EXPECT_EQ(fileSetting(STR_Veg2KFile), path("k0.txt"));
  EXPECT_EQ(dictionary("Veg2KFile"), path("k0.txt"));
  // Schedules with no setting stay at zero entries. Only the K schedule was named.
  EXPECT_EQ(world->numTimes[SCHEDULE_F], 0);
  EXPECT_EQ(world->numTimes[SCHEDULE_M], 0);
}

TEST_F(TablesWorld, ScheduleHoldsAnyNumberOfEntries) {
  makeWorld(1, {&plain});
  dir.write("k.txt", "1 10 a\n");
  std::string text = "250\n";
  // Generations 0, 2, …, 498. The last entry is i = 249, so 249 × 2 = 498.
  for (int i = 0; i < 250; ++i) text += std::to_string(i * 2) + " " + path("k.txt") + "\n";
  dir.write("k.sched", text);
  setFile("Veg2KFile", STR_Veg2KFile, path("k.sched"));
  ASSERT_EQ(world->readTimeAndPathArrays(), 1);
  EXPECT_EQ(world->numTimes[SCHEDULE_K], 250);
  EXPECT_EQ(world->timeArray[SCHEDULE_K].back(), 498);
}

struct ScheduleError {
  const char* name;
  // Expanded by the expand lambda below, in both the schedule text and the expected detail.
  const char* text;  // '%' stands for the folder of the test's files
  const char* message;
  const char* detail;  // after " (file '<schedule>'"
};

// Every fault of a schedule is fatal and named: the fixed message, then the
// schedule file, the line and what is wrong there.
TEST_F(TablesWorld, BadKSchedulesAreFatal) {
  const char* const add = "Problems with adding K values in vector";
  // An order fault carries its own message, while every other fault uses the generic "Problems
  // with adding K values" text.
  const char* const order = "Error: the generations in the corresponding table for K are not in an increasing order!";
  const std::vector<ScheduleError> cases = {
      {"equal generations", "2\n10 %/a.txt\n10 %/b.txt\n", order, ", line 3: generation 10 after generation 10)"},
      {"decreasing generations", "2\n20 %/a.txt\n10 %/b.txt\n", order, ", line 3: generation 10 after generation 20)"},
      {"fewer lines than the count", "3\n0 %/a.txt\n10 %/b.txt\n", add,
       ": its first line announces 3 tables, the file lists 2)"},
      {"a huge count", "2000000000\n0 %/a.txt\n", add,
       ": its first line announces 2000000000 tables, the file lists 1)"},
      {"more lines than the count", "1\n0 %/a.txt\n10 %/b.txt\n", add,
       ", line 3: more tables than the 1 its first line announces)"},
      {"an entry without a path", "2\n0 %/a.txt\n10\n", add, ", line 3: the generation is not followed by a table)"},
      {"an entry naming a folder", "1\n0 %\n", add, ", line 2: the table '%' is a directory, not a file)"},
      {"an entry naming no file", "1\n0 %/none.txt\n", add,
       ", line 2: the table '%/none.txt' does not exist or cannot be read)"},
      {"a generation with a fraction", "1\n0.5 %/a.txt\n", add,
       ", line 2: the generation '0.5' is not an integer (no fraction or exponent))"},
      {"a generation that is a word", "1\nstart %/a.txt\n", add, ", line 2: the generation 'start' is not an integer)"},
      {"count 0", "0\n", add, ", line 1: the number of tables must be 1 or more)"},
      {"count with trailing text", "2 tables\n0 %/a.txt\n10 %/b.txt\n", add,
       ", line 1: the first line must hold only the number of tables)"},
      {"count beyond 32 bits", "4294967297\n0 %/a.txt\n", add,
       ", line 1: the number of tables '4294967297' is beyond the 32-bit integer range)"},
      {"empty file", "\n\n", add, ": the file is empty)"},
  };
  dir.write("a.txt", "1 10 a\n");
  dir.write("b.txt", "1 20 a\n");
  const std::string folder = dir.path().string();
  // Replaces each '%' with the folder path. The next search starts after the inserted path, so a
  // '%' that happens to be inside the folder path is not expanded again.
  const auto expand = [&folder](std::string text) {
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at + folder.size())) {
      text.replace(at, 1, folder);
    }
    return text;
  };
  for (const ScheduleError& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case, so the arrays read by an earlier case cannot hide a later
    // failure.
    makeWorld(1, {&plain});
    dir.write("k.sched", expand(c.text));
    setFile("Veg2KFile", STR_Veg2KFile, path("k.sched"));
    try {
      world->readTimeAndPathArrays();
      ADD_FAILURE() << "no exception";
    } catch (const TException& e) {
      EXPECT_EQ(message(e), std::string(c.message) + " (file '" + path("k.sched") + "'" + expand(c.detail));
      // Every bad schedule must throw a fatal TException with the full message. A call that
      // returns instead is recorded as a failure.
      EXPECT_EQ(e.getKind(), EXC_FATAL);
    }
  }
}

TEST_F(TablesWorld, ScheduleMessagesNameTheirSchedule) {
  struct Case {
    const char* key;
    int slot;
    int layers;
    const char* shortMessage;
    const char* orderMessage;
    const char* openMessage;
  };
  // Each other schedule setting must name itself in its messages. The two "_P2_" keys run with two
  // layers, because they belong to the second layer.
  const std::vector<Case> cases = {
      {"Veg2FFile", STR_Veg2FFile, 1, "Problems with adding F values in vector",
       "Error: the generations in the corresponding table for F are not in an increasing order!",
       "Unable to open the dynamic conversion table Veg2F file. Check its name in the settings file and retry."},
      {"Veg2mFile", STR_Veg2mFile, 1, "Problems with adding m values in vector",
       "Error: the generations in the corresponding table for m are not in an increasing order!",
       "Unable to open the dynamic conversion table Veg2m file. Check its name in the settings file and retry."},
      {"Veg2K_P2_File", STR_Veg2K_P2_File, 2, "Problems with adding K values in vector P2",
       "Error: the generations in the corresponding table for K of P2 are not in an increasing order!",
       "Unable to open the dynamic conversion table Veg2K file for POP2. Check its name in the settings file and "
       "retry."},
      {"Veg2F_P2_File", STR_Veg2F_P2_File, 2, "Problems with adding F values in vector for P2",
       "Error: the generations in the corresponding table for F of P2 are not in an increasing order!",
       "Unable to open the dynamic conversion table Veg2F file for P2. Check its name in the settings file and "
       "retry."},
  };
  dir.write("a.txt", "1 10 a\n");
  dir.write("good.sched", "1\n0 " + path("a.txt") + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Three bad files for each key. "1\n" announces one table and lists none. The second file
    // repeats generation 5, which the order rule forbids. The empty text is never written, so
    // missing.sched does not exist.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"1\n", std::string(c.shortMessage) + " (file '" + path("bad.sched") + "': its first line announces 1 tables"},
        {"2\n5 " + path("a.txt") + "\n5 " + path("a.txt") + "\n",
         std::string(c.orderMessage) + " (file '" + path("bad.sched") + "', line 3"},
        {"",
         std::string(c.openMessage) + " (file '" + path("missing.sched") + "': it does not exist or cannot be read)"}};
    for (const auto& [text, expected] : files) {
      makeWorld(c.layers, {&plain});
      // The K schedule of layer 0, and of layer 1 when there are two layers, is given a valid
      // file, so the only fault left is the one in the key under test.
      setFile("Veg2KFile", STR_Veg2KFile, path("good.sched"));
      if (c.layers == 2) setFile("Veg2K_P2_File", STR_Veg2K_P2_File, path("good.sched"));
      const std::string name = text.empty() ? "missing.sched" : "bad.sched";
      if (!text.empty()) dir.write(name, text);
      setFile(c.key, c.slot, path(name.c_str()));
      try {
        world->readTimeAndPathArrays();
        ADD_FAILURE() << "no exception for " << expected;
      } catch (const TException& e) {
        // Only the start of the message is compared. The detail after the announced count or the
        // line number is covered for K by the test above.
        EXPECT_EQ(message(e).rfind(expected, 0), 0u) << message(e);
      }
    }
  }
}

TEST_F(TablesWorld, MissingKScheduleFileIsFatal) {
  makeWorld(1, {&plain});
  setFile("Veg2KFile", STR_Veg2KFile, path("nowhere.sched"));
  try {
    world->readTimeAndPathArrays();
    ADD_FAILURE() << "no exception";
  } catch (const TException& e) {
    EXPECT_EQ(message(e),
              "Unable to open the dynamic conversion table Veg2K file. Check its name in the settings file and retry. "
              "(file '" +
                  path("nowhere.sched") + "': it does not exist or cannot be read)");
  }
}

// Each schedule lists one entry, at generation 700 or 500 and not 0. Its table must still be in
// force right after ReadConversionTables, and layer 1 must get its own tables (300 and 0.6).
TEST_F(TablesWorld, FirstTableOfEachScheduleIsInForceFromTheStart) {
  makeWorld(2, {&plain});
  dir.write("k0.txt", "1 100 grass\n");
  dir.write("f0.txt", "1 0.4 grass\n");
  dir.write("k1.txt", "1 300 grass\n");
  dir.write("f1.txt", "1 0.6 grass\n");
  dir.write("k.sched", "1\n500 " + path("k0.txt") + "\n");
  dir.write("f.sched", "1\n500 " + path("f0.txt") + "\n");
  dir.write("k2.sched", "1\n700 " + path("k1.txt") + "\n");
  dir.write("f2.sched", "1\n700 " + path("f1.txt") + "\n");
  setFile("Veg2KFile", STR_Veg2KFile, path("k.sched"));
  setFile("Veg2FFile", STR_Veg2FFile, path("f.sched"));
  setFile("Veg2K_P2_File", STR_Veg2K_P2_File, path("k2.sched"));
  setFile("Veg2F_P2_File", STR_Veg2F_P2_File, path("f2.sched"));
  ASSERT_EQ(world->readTimeAndPathArrays(), 1);
  ASSERT_TRUE(world->ReadConversionTables());
  EXPECT_EQ(world->Veg2K[0][1], 100);
  EXPECT_FLOAT_EQ(world->Veg2F[0][1], 0.4f);
  EXPECT_EQ(world->Veg2K[1][1], 300);
  EXPECT_FLOAT_EQ(world->Veg2F[1][1], 0.6f);
  // Class 2 is named by no table, so it keeps -1.
  EXPECT_EQ(world->Veg2K[0][2], -1);

  // A one-entry schedule never loads anything later.
  int next[4] = {1, 1, 1, 1};
  // The counters start at 1, the index of the entry after the first. With one entry per schedule,
  // no step up to 1000 may load anything or move a counter.
  for (int t = 1; t <= 1000; ++t) ASSERT_EQ(world->LoadScheduledTables(t, next), 1);
  EXPECT_EQ(std::vector<int>(next, next + 4), (std::vector<int>{1, 1, 1, 1}));
}

// The K table file is missing, so the reading fails as a whole. The F table named after it must
// still be read.
TEST_F(TablesWorld, EveryTableReaderRunsEvenAfterAFailure) {
  makeWorld(1, {&plain});
  dir.write("f0.txt", "1 0.4 grass\n");
  setFile("Veg2KFile", STR_Veg2KFile, path("missing-k.txt"));
  setFile("Veg2FFile", STR_Veg2FFile, path("f0.txt"));
  EXPECT_FALSE(world->ReadConversionTables());
  EXPECT_FLOAT_EQ(world->Veg2F[0][1], 0.4f);
}

// ------------------------------------------------------------ K and F

TEST_F(TablesWorld, KComesFromTheTableClassOfEachCell) {
  const CellPlan a{1, 2, 0.0f, false, 0};
  const CellPlan b{3, 1, 0.0f, false, 0};
  // Two cells around an empty column. With present classes, cell a takes class 1's K (10), and
  // cell b's class 3 is in no table, so it gets -1.
  makeWorld(1, {&a, nullptr, &b});
  world->Veg2K[0][1] = 10;
  world->Veg2K[0][2] = 20;
  ASSERT_EQ(world->computeInitialKNonStochastic(0), 1);
  EXPECT_EQ(st(0).K, 10);
  EXPECT_EQ(st(2).K, -1);  // class 3 is not listed
  // With the glacial map, cell a uses class 2 (20) and cell b uses class 1 (10).
  world->settings.useLGMVegetation = 1;
  ASSERT_EQ(world->computeInitialKNonStochastic(0), 1);
  EXPECT_EQ(st(0).K, 20);
  EXPECT_EQ(st(2).K, 10);
}

struct FrictionCase {
  const char* name;
  bool hasChoice;
  int choice;
  bool roughnessFile;
  bool frictionFile;
  const char* error;  // nullptr: F is computed
  float expectedF;
};

TEST_F(TablesWorld, FrictionChoiceMatrix) {
  // The expected texts must match the thrown messages exactly, including "needs" and the double
  // space in badValue.
  const char* noChoice =
      "FrictionChoice has not been defined in the settings file, but at least one of the friction files "
      "(RoughnessTopoFile and/or Veg2FFile) has been defined";
  const char* choice0 =
      "FrictionChoice=0 has been defined in the settings file so that Veg2FFile needs to be defined, but the latter "
      "is not";
  const char* choice1 =
      "FrictionChoice=1 has been defined in the settings file so that RoughnessTopoFile needs to be defined, but the "
      "latter is not";
  const char* choice2 =
      "FrictionChoice=2 has been defined in the settings file so that RoughnessTopoFile AND Veg2FFile needs to be "
      "defined, but at least one of the latter is not defined";
  const char* badValue = "The value for FrictionChoice is not allowed. It should be  0, 1 or 2";
  // The table gives class 1 a friction of 1.0; the cell's roughness is -3.0.
  const std::vector<FrictionCase> cases = {
      {"nothing given", false, 0, false, false, nullptr, 0.5f},
      {"roughness without choice", false, 0, true, false, noChoice, 0},
      {"table without choice", false, 0, false, true, noChoice, 0},
      {"choice 0 without table", true, 0, true, false, choice0, 0},
      {"choice 0", true, 0, false, true, nullptr, 1.0f},
      {"choice 1 without roughness", true, 1, false, true, choice1, 0},
      {"choice 1", true, 1, true, false, nullptr, 3.0f},
      {"choice 2 without table", true, 2, true, false, choice2, 0},
      {"choice 2 without roughness", true, 2, false, true, choice2, 0},
      {"choice 2", true, 2, true, true, nullptr, 2.0f},
      {"choice 3", true, 3, true, true, badValue, 0},
      {"choice -1", true, -1, true, true, badValue, 0},
      {"choice 3 without files", true, 3, false, false, badValue, 0},
  };
  for (const FrictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two layers, each with class 1 set to 1.0, so layer 1 gives the same F as layer 0 and no
    // missing-table warning arises. The null second column checks that empty positions are
    // skipped.
    makeWorld(2, {&plain, nullptr});
    world->Veg2F[0][1] = 1.0f;
    world->Veg2F[1][1] = 1.0f;
    if (c.hasChoice) setInt("FrictionChoice", INT_FrictionChoice, c.choice);
    // Only the presence of a name is tested. The friction is computed without opening these files,
    // so their names need not exist.
    if (c.roughnessFile) setFile("RoughnessTopoFile", STR_RoughnessTopoFile, "rough.asc");
    if (c.frictionFile) setFile("Veg2FFile", STR_Veg2FFile, "f.sched");
    for (int layer = 0; layer < 2; ++layer) {
      if (c.error != nullptr) {
        try {
          world->computeInitialFNonStochastic(layer);
          ADD_FAILURE() << "no exception";
        } catch (const TException& e) {
          EXPECT_EQ(message(e), c.error);
          EXPECT_EQ(e.getKind(), EXC_FATAL);
        }
      } else {
        EXPECT_EQ(world->computeInitialFNonStochastic(layer), 1);
        EXPECT_FLOAT_EQ(st(0, layer).F, c.expectedF);
      }
    }
    // Without settings.useLGMVegetation, no case may keep a roughness grid, whether it computed F
    // or threw.
    EXPECT_EQ(world->roughnessGrid, nullptr);  // kept only with the glacial-period map
  }
}

TEST_F(TablesWorld, LayerOneWithoutItsFrictionTableIsWarned) {
  // For choice 0, layer 1's table holds -1, so F is -1. For choice 2, F is (-1 + |−3|) / 2 = 1.0,
  // as the tail of each warning states.
  const std::pair<int, std::string> cases[] = {{0, "-1 and population 2 will not disperse\n"},
                                               {2, "(-1 + |roughness|) / 2\n"}};
  for (const auto& [choice, tail] : cases) {
    SCOPED_TRACE(choice);
    makeWorld(2, {&plain});
    log.clear();
    // Only layer 0's table gets class 1 set. Layer 1 keeps -1, and with no Veg2F_P2_File set, the
    // test expects a warning for layer 1.
    world->Veg2F[0][1] = 1.0f;
    setInt("FrictionChoice", INT_FrictionChoice, choice);
    setFile("RoughnessTopoFile", STR_RoughnessTopoFile, "rough.asc");
    setFile("Veg2FFile", STR_Veg2FFile, "f.sched");
    ASSERT_EQ(world->computeInitialFNonStochastic(0), 1);
    // Layer 0 has its own table named, so computing it must stay silent. The warning belongs to
    // layer 1 only.
    EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
    ASSERT_EQ(world->computeInitialFNonStochastic(1), 1);
    EXPECT_EQ(log.text(), "WARNING: FrictionChoice=" + std::to_string(choice) +
                              " takes the friction of population 2 from Veg2F_P2_File, which is not defined: "
                              "every cell of layer 1 gets the friction " +
                              tail);
    EXPECT_FLOAT_EQ(st(0, 1).F, choice == 0 ? -1.0f : 1.0f);  // (-1 + 3) / 2 with roughness -3

    // With its own table named, nothing is said.
    log.clear();
    // Naming a file for layer 1 is enough to silence the warning. Its table is not read, so F is
    // not checked again.
    setFile("Veg2F_P2_File", STR_Veg2F_P2_File, "f2.sched");
    ASSERT_EQ(world->computeInitialFNonStochastic(1), 1);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(TablesWorld, RoughnessGridStaysWithTheGlacialMap) {
  // Cell a has glacial class 4 and roughness -2.5. The plain cell is in column 2, with glacial
  // class 2 and roughness -3, and column 1 is empty.
  const CellPlan a{1, 4, -2.5f, false, 0};
  makeWorld(1, {&a, nullptr, &plain});
  world->settings.useLGMVegetation = 1;
  world->Veg2F[0][4] = 0.5f;
  world->Veg2F[0][2] = 1.0f;
  setInt("FrictionChoice", INT_FrictionChoice, 2);
  setFile("RoughnessTopoFile", STR_RoughnessTopoFile, "rough.asc");
  setFile("Veg2FFile", STR_Veg2FFile, "f.sched");
  ASSERT_EQ(world->computeInitialFNonStochastic(0), 1);
  ASSERT_NE(world->roughnessGrid, nullptr);
  // The grid holds each cell's absolute roughness at its own row and column: 2.5 for column 0 and
  // 3.0 for column 2.
  EXPECT_FLOAT_EQ(world->roughnessGrid[0][0], 2.5f);
  EXPECT_FLOAT_EQ(world->roughnessGrid[0][2], 3.0f);
  EXPECT_FLOAT_EQ(st(0).F, 1.5f);  // (0.5 + 2.5) / 2 from the glacial class 4
  // Plain cell: (Veg2F[0][2] 1.0 + 3.0) / 2 = 2.0.
  EXPECT_FLOAT_EQ(st(2).F, 2.0f);
  // Made anew, not leaked, on a second computation.
  ASSERT_EQ(world->computeInitialFNonStochastic(0), 1);
  // A second run must give the same grid values.
  EXPECT_FLOAT_EQ(world->roughnessGrid[0][0], 2.5f);
}

// ------------------------------------------------------------ coast and river

// Cells: coast only, river only, river on the coast, neither.
const CellPlan coastCell{1, 1, 0.0f, true, 0};
// The three factor-bearing cells share class 1, so any difference between them comes from the
// coast and river flags alone.
const CellPlan riverCell{1, 1, 0.0f, false, 1};
const CellPlan riverOnCoast{1, 1, 0.0f, true, 1};
const CellPlan inland{1, 1, 0.0f, false, 0};

class CoastAndRiver : public TablesWorld {
 protected:
  // Every cell starts at F 2.0 and K 101, so each expected value below is a plain product of
  // these.
  void SetUp() override {
    makeWorld(1, {&coastCell, &riverCell, &riverOnCoast, &inland});
    for (int j = 0; j < 4; ++j) {
      st(j).F = 2.0f;
      st(j).K = 101;
    }
  }
};

TEST_F(CoastAndRiver, FactorsScaleTheirCellsOnly) {
  setDouble("CoastFrictionChangeFactor", DBL_CoastFrictionChangeFactor, 0.5);
  setDouble("CoastCarCapChangeFactor", DBL_CoastCarCapChangeFactor, 0.5);
  setDouble("RiverFrictionChangeFactor", DBL_RiverFrictionChangeFactor, 0.25);
  setDouble("RiverCarCapChangeFactor", DBL_RiverCarCapChangeFactor, 3.0);
  // Coast is applied before river, and the expected values show that a river cell on the coast
  // gets the coast factors only.
  ASSERT_EQ(world->SetKandFValuesForCoast(0), 1);
  ASSERT_EQ(world->SetKandFValuesForRiver(0), 1);
  // Coast: F 2 × 0.5 = 1.0, and K 101 × 0.5 = 50.5, truncated to 50. River: F 2 × 0.25 = 0.5, and
  // K 101 × 3 = 303. River on the coast: the coast values alone. Inland: unchanged.
  const std::vector<std::pair<float, int>> expected = {{1.0f, 50}, {0.5f, 303}, {1.0f, 50}, {2.0f, 101}};
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    EXPECT_FLOAT_EQ(st(j).F, expected[j].first);
    EXPECT_EQ(st(j).K, expected[j].second);
  }
}

TEST_F(CoastAndRiver, MissingFactorsChangeNothing) {
  // Only the coast K factor is set. The unset factors must leave F and the river cell alone, and
  // must not be taken as 0.
  setDouble("CoastCarCapChangeFactor", DBL_CoastCarCapChangeFactor, 0.5);
  ASSERT_EQ(world->SetKandFValuesForCoast(0), 1);
  ASSERT_EQ(world->SetKandFValuesForRiver(0), 1);
  EXPECT_FLOAT_EQ(st(0).F, 2.0f);
  EXPECT_EQ(st(0).K, 50);
  EXPECT_FLOAT_EQ(st(1).F, 2.0f);
  EXPECT_EQ(st(1).K, 101);
}

TEST_F(CoastAndRiver, ChangeGlobalKScalesEmergedCells) {
  // Cell 1 is marked not emerged, so scaling must skip it. Cell 0 gets 101 × 1.5 = 151.5,
  // truncated to 151.
  at(1)->emerged = false;
  ASSERT_EQ(world->ChangeGlobalK(1.5f, 0), 1);
  EXPECT_EQ(st(0).K, 151);
  EXPECT_EQ(st(1).K, 101);
}

// ------------------------------------------------------------ loading scheduled tables

class ScheduledLoading : public TablesWorld {
 protected:
  // Classes 1 (coast cell) and 2 (inland cell).
  CellPlan coast1{1, 1, 0.0f, true, 0};
  // Cell 1 has class 2 in both maps and lies inland. Its values come from the tables alone.
  CellPlan inland2{2, 2, 0.0f, false, 0};

  // Runs the usual start-up order: read the schedules, read the first tables, compute F and then K
  // for each layer, then apply the coast and river factors. After prepare(1), coast cell 0 has K
  // 100 × 0.5 = 50 and F 1.0 × 0.5 = 0.5.
  void prepare(int layers) {
    makeWorld(layers, {&coast1, &inland2});
    dir.write("k0.txt", "1 100 a\n2 200 b\n");
    dir.write("k1.txt", "1 150 a\n");
    dir.write("f0.txt", "1 1.0 a\n2 2.0 b\n");
    dir.write("f1.txt", "2 4.0 b\n");
    // Present when the schedule is read, gone by the time it is due.
    dir.write("gone.txt", "1 100 a\n");
    // Entries at generations 0, 10 and 20. The entry at 20 names gone.txt, which is removed once
    // the schedule has been read.
    dir.write("k.sched", "3\n0 " + path("k0.txt") + "\n10 " + path("k1.txt") + "\n20 " + path("gone.txt") + "\n");
    dir.write("f.sched", "2\n0 " + path("f0.txt") + "\n15 " + path("f1.txt") + "\n");
    setFile("Veg2KFile", STR_Veg2KFile, path("k.sched"));
    setFile("Veg2FFile", STR_Veg2FFile, path("f.sched"));
    setInt("FrictionChoice", INT_FrictionChoice, 0);
    setDouble("CoastFrictionChangeFactor", DBL_CoastFrictionChangeFactor, 0.5);
    setDouble("CoastCarCapChangeFactor", DBL_CoastCarCapChangeFactor, 0.5);
    if (layers == 2) {
      dir.write("k2.sched", "2\n0 " + path("k0.txt") + "\n5 " + path("k1.txt") + "\n");
      setFile("Veg2K_P2_File", STR_Veg2K_P2_File, path("k2.sched"));
    }
    ASSERT_EQ(world->readTimeAndPathArrays(), 1);
    // Removing the file only after readTimeAndPathArrays lets the schedule pass its check that
    // each table exists, so the failure can only show when that entry falls due.
    std::filesystem::remove(dir / "gone.txt");
    ASSERT_TRUE(world->ReadConversionTables());
    for (int l = 0; l < layers; ++l) {
      ASSERT_EQ(world->computeInitialFNonStochastic(l), 1);
      ASSERT_EQ(world->computeInitialKNonStochastic(l), 1);
      ASSERT_EQ(world->SetKandFValuesForCoast(l), 1);
      ASSERT_EQ(world->SetKandFValuesForRiver(l), 1);
    }
  }
};

TEST_F(ScheduledLoading, KTableLoadsAtTheStepAfterItsGeneration) {
  prepare(1);
  EXPECT_EQ(st(0).K, 50);
  EXPECT_FLOAT_EQ(st(0).F, 0.5f);
  int next[4] = {1, 1, 1, 1};
  // Steps 1 to 10 load nothing. The entry for generation 10 must wait for step 11, so the first K
  // counter stays at 1.
  for (int t = 1; t <= 10; ++t) ASSERT_EQ(world->LoadScheduledTables(t, next), 1);
  EXPECT_EQ(next[0], 1);
  EXPECT_EQ(st(0).K, 50);

  ASSERT_EQ(world->LoadScheduledTables(11, next), 1);
  EXPECT_EQ(next[0], 2);
  // The new table gives class 1 the value 150, and the coast factor makes it 150 × 0.5 = 75.
  EXPECT_EQ(st(0).K, 75);           // new value with the coast factor
  EXPECT_EQ(st(1).K, 200);          // class 2 keeps the value of the earlier table
  // Only K is recomputed when a K table loads. F keeps 0.5 instead of being halved again to 0.25.
  EXPECT_FLOAT_EQ(st(0).F, 0.5f);   // the coast friction factor is not applied again
  EXPECT_EQ(fileSetting(STR_Veg2KFile), path("k1.txt"));
  EXPECT_EQ(dictionary("Veg2KFile"), path("k1.txt"));
  EXPECT_NE(log.text().find("Recomputing K in generation 10\n"), std::string::npos);
}

TEST_F(ScheduledLoading, FTableRecomputesFrictionOnly) {
  prepare(1);
  int next[4] = {1, 1, 1, 1};
  // K of cell 1 is set to a value no table gives, to show that loading an F table leaves K alone.
  st(1).K = 999;
  // Step 16 follows the F entry at 15. f1 lists only class 2, so cell 1 gets 4.0, and class 1
  // keeps 1.0, which the coast factor halves to 0.5.
  ASSERT_EQ(world->LoadScheduledTables(16, next), 1);
  EXPECT_EQ(next[1], 2);
  EXPECT_FLOAT_EQ(st(0).F, 0.5f);  // class 1 kept 1.0, then the coast factor
  EXPECT_FLOAT_EQ(st(1).F, 4.0f);
  EXPECT_EQ(st(1).K, 999);
  EXPECT_EQ(st(0).K, 50);
  EXPECT_EQ(log.text().find("Recomputing K"), std::string::npos);
}

TEST_F(ScheduledLoading, AnEntryWhoseGenerationIsPassedStopsItsSchedule) {
  prepare(1);
  int next[4] = {1, 1, 1, 1};
  // Step 12 already passes the step after generation 10. The test expects that entry never to
  // load, and the counter to stay at 1 so that the entry at 20 is not reached at step 21 either.
  ASSERT_EQ(world->LoadScheduledTables(12, next), 1);
  ASSERT_EQ(world->LoadScheduledTables(21, next), 1);
  EXPECT_EQ(next[0], 1);
  EXPECT_EQ(st(1).K, 200);
}

TEST_F(ScheduledLoading, UnreadableTableFailsTheLoading) {
  prepare(1);
  int next[4] = {1, 1, 1, 1};
  // Step 11 loads the entry for generation 10 and moves the counter to 2. Step 21 then tries
  // gone.txt, which no longer exists, and must return 0.
  ASSERT_EQ(world->LoadScheduledTables(11, next), 1);
  EXPECT_EQ(world->LoadScheduledTables(21, next), 0);
  EXPECT_NE(log.text().find("Cannot read the conversion Table for K"), std::string::npos);
}

TEST_F(ScheduledLoading, SecondLayerSchedulesLoadIntoTheirOwnTables) {
  prepare(2);
  EXPECT_EQ(st(0, 1).K, 50);
  int next[4] = {1, 1, 1, 1};
  // Layer 1's K schedule has an entry at 5, so step 6 loads k1 for that layer. The third counter
  // moves to 2, and the others stay at 1.
  ASSERT_EQ(world->LoadScheduledTables(6, next), 1);
  EXPECT_EQ(std::vector<int>(next, next + 4), (std::vector<int>{1, 1, 2, 1}));
  // Layer 1's coast cell gets 150 × 0.5 = 75. Layer 0 keeps 50 and its table keeps 100, so the
  // load went into layer 1's table alone.
  EXPECT_EQ(st(0, 1).K, 75);
  EXPECT_EQ(st(0, 0).K, 50);
  EXPECT_EQ(world->Veg2K[0][1], 100);
  EXPECT_EQ(fileSetting(STR_Veg2K_P2_File), path("k1.txt"));
  EXPECT_EQ(log.text().find("Recomputing K"), std::string::npos);  // written for layer 0 only
}

// ------------------------------------------------------------ through the world build

// The 4 x 5 landscape of tests/data/maps: coast cells around the sea at row 1,
// column 2; rivers at row 2, columns 1 and 2 (on the coast) and row 3,
// column 4 (inland).
class BuiltWorld : public ::testing::Test {
 protected:
  // Builds a complete world from a written settings file and the shared test maps, instead of a
  // hand-made grid.
  ScratchDir dir{"tables-build"};
  LogCapture log;
  WorldGlobals globals{[] { return -4242L; }};
  std::unique_ptr<World> world;

  void TearDown() override { world.reset(); }

  // The K schedule switches tables at generation 3 and the F schedule holds one table. The
  // settings enable the coast and river factors, so BuildWorld must apply the tables and the
  // factors together.
  World& build() {
    const std::string data = KESTRAVA2_TEST_DATA;
    const std::string tables = data + "/tables/";
    dir.write("k.sched", "2\n0 " + tables + "veg2k_4x5.txt\n3 " + tables + "veg2k_later_4x5.txt\n");
    dir.write("f.sched", "1\n0 " + tables + "veg2f_4x5.txt\n");
    const std::string settings =
        "DoublePopulationMode=0\nEndTime=5\nGenerationTime=25\nRealBPTime=-1000\n"
        "PresVegetationFile=" + data + "/maps/vegetation_4x5.asc\n"
        "HydroFile=" + data + "/maps/hydro_4x5.asc\n"
        "Veg2KFile=" + (dir / "k.sched").string() + "\n"
        "Veg2FFile=" + (dir / "f.sched").string() + "\n"
        "FrictionChoice=0\n"
        "CoastFrictionChangeFactor=0.5\nCoastCarCapChangeFactor=0.5\n"
        "RiverFrictionChangeFactor=0.25\nRiverCarCapChangeFactor=2\n";
    world = std::make_unique<World>();
    // The settings file is written into the scratch folder and loaded before BuildWorld runs.
    testsupport::loadRun(world->settings, dir.write("settings.txt", settings));
    EXPECT_EQ(world->BuildWorld(), 1);
    return *world;
  }
};

TEST_F(BuiltWorld, CellsTakeKAndFFromTheFirstTablesWithCoastAndRiverFactors) {
  World& w = build();
  ASSERT_NE(w.WorldMatrix, nullptr);
  struct Expected {
    int row, column, K;
    float F;
  };
  // Worked values come from the first tables. Class 2 on the coast gives 21 × 0.5 = 10.5,
  // truncated to 10. River cells on the coast get the coast factors only. The inland river cell of
  // class 18 gets the river factors.
  const std::vector<Expected> cells = {
      {0, 0, 11, 0.1f},     // class 1, inland
      {0, 1, 10, 0.1f},     // class 2, coast: 21 x 0.5 truncated
      {2, 1, 55, 0.55f},    // class 11, river on the coast: coast factors only
      {2, 2, 60, 0.6f},     // class 12, river on the coast
      {3, 4, 362, 0.45f},   // class 18, river inland
  };
  for (const Expected& e : cells) {
    SCOPED_TRACE(::testing::Message() << e.row << ";" << e.column);
    const cell* c = w.WorldMatrix[e.row][e.column];
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->states[0].K, e.K);
    EXPECT_FLOAT_EQ(c->states[0].F, e.F);
  }
  // After the build, the fast slot names the first table of the K schedule instead of the schedule
  // file.
  EXPECT_EQ(std::string(w.settings.getParameterFast(STR_Veg2KFile, true).c_str()),
            std::string(KESTRAVA2_TEST_DATA) + "/tables/veg2k_4x5.txt");

  // The second K table falls due at the step after generation 3.
  int next[4] = {1, 1, 1, 1};
  // Steps 1 to 3 load nothing, so cell (0,0) keeps 11.
  for (int t = 1; t <= 3; ++t) ASSERT_EQ(w.LoadScheduledTables(t, next), 1);
  EXPECT_EQ(w.WorldMatrix[0][0]->states[0].K, 11);
  // Step 4 follows generation 3, so the later table loads. Cell (2,2) on the coast gets K 250 and
  // keeps F 0.6, since loading K does not recompute F.
  ASSERT_EQ(w.LoadScheduledTables(4, next), 1);
  EXPECT_EQ(w.WorldMatrix[0][0]->states[0].K, 500);
  EXPECT_EQ(w.WorldMatrix[2][2]->states[0].K, 250);
  EXPECT_FLOAT_EQ(w.WorldMatrix[2][2]->states[0].F, 0.6f);
  // The later table leaves class 18 untouched, so cell (3,4) keeps its value of 362.
  EXPECT_EQ(w.WorldMatrix[3][4]->states[0].K, 362);  // class 18 kept its value
  EXPECT_NE(log.text().find("Recomputing K in generation 3\n"), std::string::npos);
}

// ------------------------------------------------------------ table storage

TEST_F(TablesWorld, TablesStartUnsetAndReleaseSafely) {
  // With two layers, every created table starts at -1 for classes 0 through 10000, including the
  // last column of an m row.
  makeWorld(2, {&plain});
  EXPECT_EQ(world->tablesLayers, 2);
  EXPECT_EQ(world->Veg2K[1][0], -1);
  EXPECT_EQ(world->Veg2K[1][10000], -1);
  EXPECT_FLOAT_EQ(world->Veg2F[1][10000], -1.0f);
  EXPECT_FLOAT_EQ(world->Veg2m[1][10000][3], -1.0f);
  // The S table is created on its own call, apart from makeWorld.
  world->create_Veg2S();
  EXPECT_FLOAT_EQ(world->Veg2S[10000][2], -1.0f);

  // Frees the K, F and m tables and sets the layer count to 0. A second call must find nothing to
  // free and do nothing.
  world->deleteVeg2K_Veg2F_previous();
  EXPECT_EQ(world->Veg2K, nullptr);
  EXPECT_EQ(world->Veg2m, nullptr);
  EXPECT_EQ(world->tablesLayers, 0);
  world->deleteVeg2K_Veg2F_previous();  // nothing left: no effect
  // Frees the S table as well, and must also be harmless when repeated.
  world->deleteVeg2K_Veg2F();
  EXPECT_EQ(world->Veg2S, nullptr);
  world->deleteVeg2K_Veg2F();
}

TEST_F(TablesWorld, SValuesGoToTheCellsLayers) {
  CellPlan s = plain;
  makeWorld(1, {&s});
  // The S values are looked up by the cell's selectionId (7), not by its vegetation classes.
  at(0)->selectionId = 7;
  world->create_Veg2S();
  world->Veg2S[7][0] = 1.0f;
  world->Veg2S[7][1] = 0.25f;
  world->Veg2S[7][2] = 0.5f;
  // Column 0 of row 7 (1.0) must turn on the flag. Columns 1 and 2 become S_value1 (0.25) and
  // S_value2 (0.5).
  ASSERT_EQ(world->computeInitialS(), 1);
  EXPECT_TRUE(st(0).S_flag);
  EXPECT_FLOAT_EQ(st(0).S_value1, 0.25f);
  EXPECT_FLOAT_EQ(st(0).S_value2, 0.5f);
}

}  // namespace
