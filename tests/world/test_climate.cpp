// Climate and sea-level forcing: the step-function series, the two series
// files, the K and F interpolation by the climate index and the emerged state
// of the cells under the sea level.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "support/cell_block.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "timesto.h"
#include "world.h"

namespace {

struct Point {
  int time;
  float value;
};

void fill(TimeStoInt<float>& series, const std::vector<Point>& points) {
  for (const Point& p : points) series.addReading(p.time, p.value);
}

// What a value series means, written the plain way: the value of the last
// change point at or before t; before the first or after the last change
// point, the last value.
float naiveLookup(const std::vector<Point>& points, int t) {
  if (t < points.front().time || t > points.back().time) return points.back().value;
  float v = points.front().value;
  for (const Point& p : points) {
    if (p.time <= t) v = p.value;
  }
  return v;
}

float freshLookup(const std::vector<Point>& points, int t) {
  TimeStoInt<float> fresh;
  fill(fresh, points);
  return fresh[t];
}

// ------------------------------------------------------------ TimeStoInt

TEST(TimeStoIntTest, LookupTableOfTwoChangePoints) {
  const std::vector<Point> points = {{-700, 5.0f}, {-600, 3.0f}};
  struct Case {
    int t;
    float expected;
  };
  // -800 lies before the first change point and still gives the last value.
  const std::vector<Case> cases = {{-650, 5.0f}, {-600, 3.0f}, {-500, 3.0f}, {-800, 3.0f},
                                   {-700, 5.0f}, {-601, 5.0f}, {-699, 5.0f}};
  TimeStoInt<float> series;
  fill(series, points);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(series[c.t], c.expected);
    EXPECT_EQ(freshLookup(points, c.t), c.expected);
  }
}

TEST(TimeStoIntTest, RepeatedValuesKeepOnlyTheFirstOfEachRun) {
  TimeStoInt<float> series;
  fill(series, {{-700, 5.0f}, {-650, 5.0f}, {-600, 3.0f}, {-550, 3.0f}, {-500, 7.0f}});
  ASSERT_EQ(series.numPoints(), 3);
  EXPECT_EQ(series.times[0], -700);
  EXPECT_EQ(series.times[1], -600);
  EXPECT_EQ(series.times[2], -500);
  EXPECT_EQ(series.min, 3.0f);
  EXPECT_EQ(series.max, 7.0f);
  // The run of 5 holds until -600, not only until -650.
  EXPECT_EQ(series[-620], 5.0f);
  EXPECT_EQ(series[-550], 3.0f);
}

TEST(TimeStoIntTest, MinAndMaxFollowEveryReading) {
  TimeStoInt<float> series;
  fill(series, {{0, 2.0f}, {10, -4.0f}, {20, 9.0f}, {30, 9.0f}});
  EXPECT_EQ(series.min, -4.0f);
  EXPECT_EQ(series.max, 9.0f);
  series.clear();
  EXPECT_EQ(series.numPoints(), 0);
  fill(series, {{0, 6.0f}});
  EXPECT_EQ(series.min, 6.0f);
  EXPECT_EQ(series.max, 6.0f);
}

TEST(TimeStoIntTest, ExactChangePointsGiveTheirOwnValue) {
  const std::vector<Point> points = {{-700, 1.0f}, {-600, 2.0f}, {-500, 3.0f}, {-400, 4.0f}};
  TimeStoInt<float> series;
  fill(series, points);
  // Ascending, descending and alternating walks over every change point and
  // the year just before it.
  std::vector<int> walk;
  for (const Point& p : points) {
    walk.push_back(p.time - 1);
    walk.push_back(p.time);
  }
  std::vector<int> queries = walk;
  queries.insert(queries.end(), walk.rbegin(), walk.rend());
  for (std::size_t i = 0; i < walk.size(); ++i) {
    queries.push_back(walk[i]);
    queries.push_back(walk[walk.size() - 1 - i]);
  }
  for (int t : queries) {
    SCOPED_TRACE(t);
    EXPECT_EQ(series[t], naiveLookup(points, t));
  }
  EXPECT_EQ(series[-600], 2.0f);
  EXPECT_EQ(series[-601], 1.0f);
  EXPECT_EQ(series[-400], 4.0f);
  EXPECT_EQ(series[-401], 3.0f);
}

TEST(TimeStoIntTest, OnePointSeriesGivesItsValueEverywhere) {
  TimeStoInt<float> series;
  fill(series, {{-1000, 42.5f}});
  for (int t : {-5000, -1001, -1000, -999, 0, 5000}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(series[t], 42.5f);
    EXPECT_EQ(series.found, 0);
  }
}

TEST(TimeStoIntTest, RandomQuerySequencesMatchFreshScans) {
  std::mt19937 rng(20240611u);
  for (int round = 0; round < 20; ++round) {
    std::uniform_int_distribution<int> gap(1, 300);
    std::uniform_int_distribution<int> level(-3, 3);
    std::vector<Point> points;
    int t = -120000 + round * 17;
    float v = 0.0f;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      t += gap(rng);
      v += static_cast<float>(level(rng));
      if (!points.empty() && points.back().value == v) v += 1.0f;  // a change point each time
      points.push_back({t, v});
    }
    TimeStoInt<float> series;
    fill(series, points);
    ASSERT_EQ(series.numPoints(), n);

    // Queries: monotone walks (the cached path), jumps, exact change points,
    // their neighbours and years outside the series.
    const int first = points.front().time;
    const int last = points.back().time;
    std::uniform_int_distribution<int> anywhere(first - 500, last + 500);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::uniform_int_distribution<int> step(0, 40);
    std::vector<int> queries;
    for (int q = first - 50; q <= last + 50; q += 1 + step(rng)) queries.push_back(q);
    for (int q = 0; q < 400; ++q) {
      switch (q % 4) {
        case 0: queries.push_back(anywhere(rng)); break;
        case 1: queries.push_back(points[pick(rng)].time); break;
        case 2: queries.push_back(points[pick(rng)].time - 1); break;
        default: queries.push_back(queries.back() + step(rng)); break;
      }
    }
    for (int q : queries) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", t " << q);
      const float cached = series[q];
      ASSERT_EQ(cached, freshLookup(points, q));
      ASSERT_EQ(cached, naiveLookup(points, q));
    }
  }
}

// ------------------------------------------------------------ World fixture

// A hand-made World: a grid of cells with two layers, conversion tables and
// a roughness grid, a scratch folder for series files and the log captured.
// The World releases everything it holds when the fixture drops it.
class ClimateWorldTest : public ::testing::Test {
 protected:
  static constexpr int kPresentNoData = 255;  // a number that is also a valid class

  void SetUp() override {
    NbDemePerCell = 2;
    NO_LAND = -9999;
    w_ = std::make_unique<World>();
    w_->presVegetationNoData = kPresentNoData;
    w_->lgmVegetationNoData = -9999;
    w_->altitudeNoData = -9999;
    w_->roughnessNoData = -9999;
    w_->Veg2K.make(2, NUM_VEGETATION_CLASSES, -1);
    w_->Veg2F.make(2, NUM_VEGETATION_CLASSES, -1.0f);
    w_->tablesLayers = 2;
  }

  void TearDown() override { w_.reset(); }

  // A rows x cols grid where every position holds an emerged land cell,
  // listed row-major and linked to its neighbours.
  void makeGrid(int rows, int cols) {
    World& w = *w_;
    w.nrows = rows;
    w.ncols = cols;
    w.WorldMatrix.make(rows, cols);
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        cell* c = new cell();
        c->row = i;
        c->column = j;
        c->emerged = true;
        c->isCoast = false;
        c->presentVegetation = 1;
        c->lgmVegetation = 2;
        c->altitude = 0.0f;
        for (int l = 0; l < 2; ++l) {
          c->states[l].K = 0;
          c->states[l].F = 0.0f;
        }
        w.WorldMatrix[i][j] = c;
        w.instantiatedCells.Add(c);
      }
    }
    testsupport::linkNeighbours(w.WorldMatrix.get(), rows, cols);
  }

  void makeRoughnessGrid(float value) { w_->roughnessGrid.make(w_->nrows, w_->ncols, value); }

  std::string writeFile(const std::string& name, const std::string& text) {
    return dir_.write(name, text).string();
  }

  void setFile(const char* key, int slot, const std::string& path) {
    w_->settings.setParameter(key, path.c_str());
    w_->settings.setParameterFast(slot, path.c_str());
  }

  void setFrictionChoice(int fc) {
    w_->settings.setParameter("FrictionChoice", std::to_string(fc).c_str());
    w_->settings.setIntParameterFast(INT_FrictionChoice, fc);
  }

  std::vector<std::string> logLines() {
    std::istringstream in(log_.text());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  int countLogLinesStartingWith(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : logLines()) {
      if (l.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

  cell* at(int i, int j) { return w_->WorldMatrix[i][j]; }

  testsupport::ScratchDir dir_{"climate"};
  testsupport::LogCapture log_;
  std::unique_ptr<World> w_;
};

// Tables of both layers: present class 1 and glacial class 2 differ, class
// 255 (the present map's no-data value here) holds a K that must never be
// used as a class.
void fillTables(World& w) {
  for (int l = 0; l < 2; ++l) {
    w.Veg2K[l][1] = 100 + 1000 * l;
    w.Veg2K[l][2] = 20 + 1000 * l;
    w.Veg2K[l][255] = 999;
    w.Veg2F[l][1] = 1.0f + l;
    w.Veg2F[l][2] = 3.0f + l;
    w.Veg2F[l][255] = 99.0f;
  }
}

// Clim(-66600) = 8: the index is 1 there, then 0.5, 0.25 and 0.
constexpr const char* kClimateSeries =
    "-70000 8\n"
    "-60000 4\n"
    "-50000 2\n"
    "-40000 0\n";

// ------------------------------------------------------------ series files

TEST_F(ClimateWorldTest, UnopenableClimateFileLogsItsMessageAndFailsTheBuild) {
  makeGrid(2, 2);
  setFile("VostokFile", STR_VostokFile, (dir_ / "no_such_climate.txt").string());
  EXPECT_FALSE(w_->load_VostokTimeData(w_->vostokSeries));
  EXPECT_EQ(w_->AllocateAndLoadAllVostokData(0), 0);
  int exact = 0;
  for (const std::string& line : logLines()) {
    if (line.find("Vostok") == std::string::npos) continue;
    EXPECT_EQ(line, "ERROR: {World::load_VostokTimeData()} [cannot open Vostok File] (file '" +
                        (dir_ / "no_such_climate.txt").string() + "' does not exist or cannot be read)");
    ++exact;
  }
  EXPECT_EQ(exact, 2);
}

TEST_F(ClimateWorldTest, UnopenableOrMissingSeaLevelFileIsReported) {
  makeGrid(2, 2);
  EXPECT_EQ(w_->load_SeaLevelData(), 0);
  EXPECT_EQ(countLogLinesStartingWith("ERROR: {World::load_SeaLevelData()}"), 1);
  setFile("SeaLevelFile", STR_SeaLevelFile, (dir_ / "no_such_sea.txt").string());
  EXPECT_EQ(w_->load_SeaLevelData(), 0);
  EXPECT_EQ(countLogLinesStartingWith("ERROR: {World::load_SeaLevelData()} [cannot open the sea level file] (file '" +
                                      (dir_ / "no_such_sea.txt").string() + "' does not exist or cannot be read)"),
            1);
}

TEST_F(ClimateWorldTest, MalformedSeriesFilesAreRejected) {
  makeGrid(2, 2);
  fillTables(*w_);
  struct Case {
    const char* name;
    const char* text;
    const char* reason;  // what the log line gives after "rejected: "
  };
  const std::vector<Case> cases = {
      {"empty", "", "it holds no time and value pair"},
      {"blank", "  \n\t\n", "it holds no time and value pair"},
      {"time without value", "-700 5\n-600\n", "line 2: the time of pair 2 has no value"},
      {"word in place of a time", "-700 5\nyear 3\n", "line 2: the time 'year' is not a number"},
      {"word in place of a value", "-700 5\n-600 three\n", "line 2: the value 'three' is not a number"},
      {"value with trailing text", "-700 5\n-600 3abc\n", "line 2: the value '3abc' is not a number"},
      {"value NaN", "-700 5\n\n-600 nan\n", "line 3: the value 'nan' is not a finite number"},
      {"decreasing times", "-600 3\n-700 5\n", "line 2: times do not increase: pair 2 has year -700 after year -600"},
      {"repeated time", "-700 5\n-700 6\n", "line 2: times do not increase"},
      {"equal years once truncated", "-700.2 5\n-700.9 6\n", "line 2: times do not increase"},
      {"year out of range", "-700 5\n1e12 6\n", "line 2: the time of pair 2 is beyond the 32-bit range of years"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile("series.txt", c.text);
    setFile("VostokFile", STR_VostokFile, path);
    setFile("SeaLevelFile", STR_SeaLevelFile, path);
    const std::string climateLine =
        "ERROR: {World::load_VostokTimeData()} [Vostok File '" + path + "' rejected: " + c.reason;
    const std::string seaLine =
        "ERROR: {World::load_SeaLevelData()} [sea level file '" + path + "' rejected: " + c.reason;
    const int climateErrors = countLogLinesStartingWith(climateLine);
    const int seaErrors = countLogLinesStartingWith(seaLine);

    EXPECT_EQ(w_->AllocateAndLoadAllVostokData(0), 0);
    EXPECT_EQ(w_->vostokSeries.numPoints(), 0);
    EXPECT_EQ(w_->load_SeaLevelData(), 0);
    EXPECT_EQ(w_->seaLevelSeries.numPoints(), 0);

    EXPECT_EQ(countLogLinesStartingWith(climateLine), climateErrors + 1) << log_.text();
    EXPECT_EQ(countLogLinesStartingWith(seaLine), seaErrors + 1);
  }
}

TEST_F(ClimateWorldTest, ClimateReferenceOfZeroFailsTheBuild) {
  makeGrid(2, 2);
  fillTables(*w_);
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", "-70000 0\n-60000 4\n"));
  EXPECT_EQ(w_->AllocateAndLoadAllVostokData(0), 0);
  EXPECT_EQ(countLogLinesStartingWith(
                "ERROR: {World::AllocateAndLoadAllVostokData()} [the climate value at the reference time -66600 is 0"),
            1);
}

TEST_F(ClimateWorldTest, TwoLayersReadTheClimateFileOnce) {
  makeGrid(2, 2);
  fillTables(*w_);
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", kClimateSeries));
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(1), 1);
  ASSERT_EQ(w_->vostokSeries.numPoints(), 4);
  for (int i = 1; i < w_->vostokSeries.numPoints(); ++i) {
    EXPECT_LT(w_->vostokSeries.times[i - 1], w_->vostokSeries.times[i]);
  }
  EXPECT_EQ(w_->vostokRecordCount, 4);
  // A new build reads the file afresh rather than after the old points.
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);
  EXPECT_EQ(w_->vostokSeries.numPoints(), 4);
  EXPECT_EQ(w_->vostokSeries[-55000], 4.0f);
}

// ------------------------------------------------------------ K and F

TEST_F(ClimateWorldTest, AllocationStartsFromThePresentDayCapacity) {
  makeGrid(1, 2);
  fillTables(*w_);
  at(0, 1)->presentVegetation = kPresentNoData;
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", kClimateSeries));
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(1), 1);
  EXPECT_EQ(w_->intermediateK[0][0], 1100);
  EXPECT_EQ(w_->intermediateK[0][1], 1020);  // no present class: the glacial one
}

TEST_F(ClimateWorldTest, CapacityAndFrictionFollowTheClimateIndex) {
  makeGrid(1, 2);
  fillTables(*w_);
  at(0, 1)->presentVegetation = kPresentNoData;  // land only in the glacial period
  setFrictionChoice(0);
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", kClimateSeries));
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);

  struct Case {
    int t;
    float index;
    int k;
    float f;
  };
  // Kp 100, Klgm 20; Fp 1.0, Flgm 3.0: F = Fp + (Flgm - Fp) x index.
  const std::vector<Case> cases = {
      {-66600, 1.0f, 20, 3.0f}, {-60000, 0.5f, 60, 2.0f}, {-50000, 0.25f, 80, 1.5f},
      {-40000, 0.0f, 100, 1.0f}, {-30000, 0.0f, 100, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ASSERT_EQ(w_->GenerateVostokIntermediateData(c.t, 0), 1);
    ASSERT_EQ(w_->UpdateGlobalKWithVostokIntermediate(0), 1);
    ASSERT_EQ(w_->UpdateGlobalFWithVostokIntermediate(0), 1);
    EXPECT_EQ(at(0, 0)->states[0].K, c.k);
    EXPECT_FLOAT_EQ(at(0, 0)->states[0].F, c.f);
    // No present class: the glacial values whatever the climate.
    EXPECT_EQ(at(0, 1)->states[0].K, 20);
    EXPECT_FLOAT_EQ(at(0, 1)->states[0].F, 3.0f);
    // Layer 1 untouched by layer 0's update.
    EXPECT_EQ(at(0, 0)->states[1].K, 0);
  }

  // Layer 1 through its own tables.
  ASSERT_EQ(w_->GenerateVostokIntermediateData(-60000, 1), 1);
  ASSERT_EQ(w_->UpdateGlobalKWithVostokIntermediate(1), 1);
  ASSERT_EQ(w_->UpdateGlobalFWithVostokIntermediate(1), 1);
  EXPECT_EQ(at(0, 0)->states[1].K, 1060);
  EXPECT_FLOAT_EQ(at(0, 0)->states[1].F, 3.0f);  // 2.0 + (4.0 - 2.0) x 0.5
  EXPECT_EQ(at(0, 1)->states[1].K, 1020);
}

TEST_F(ClimateWorldTest, FrictionOfEachFrictionChoice) {
  makeGrid(1, 2);
  fillTables(*w_);
  at(0, 1)->presentVegetation = kPresentNoData;
  makeRoughnessGrid(5.0f);
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", kClimateSeries));
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);

  struct Case {
    int fc;  // -1: no FrictionChoice
    int t;
    float withPresentClass;
    float withoutPresentClass;
  };
  const std::vector<Case> cases = {
      {1, -66600, 5.0f, 5.0f},  {1, -40000, 5.0f, 5.0f},   // |roughness| whatever the climate
      {2, -66600, 4.0f, 4.0f},  {2, -60000, 3.5f, 4.0f},   // ((1 + 2 x 0.5) + 5) x 0.5
      {2, -40000, 3.0f, 4.0f},  {0, -50000, 1.5f, 3.0f},
      {-1, -60000, 0.5f, 0.5f}, {-1, -40000, 0.5f, 0.5f},  // the build's uniform friction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fc " << c.fc << ", t " << c.t);
    w_->settings.parameters.erase("FrictionChoice");
    w_->settings.setIntParameterFast(INT_FrictionChoice, UNSET_INT_PARAMETER);
    if (c.fc >= 0) setFrictionChoice(c.fc);
    ASSERT_EQ(w_->GenerateVostokIntermediateData(c.t, 0), 1);
    EXPECT_FLOAT_EQ(w_->intermediateF[0][0], c.withPresentClass);
    EXPECT_FLOAT_EQ(w_->intermediateF[0][1], c.withoutPresentClass);
  }
}

// A class outside 0..10000 reads as a class that no table lists (class 7
// here), never outside the tables.
TEST_F(ClimateWorldTest, ClassesOutsideTheTablesReadAsUnlistedClasses) {
  makeGrid(1, 2);
  fillTables(*w_);
  setFrictionChoice(0);
  setFile("VostokFile", STR_VostokFile, writeFile("clim.txt", kClimateSeries));

  struct Case {
    int present, lgm;          // classes of cell 0;1
    int listedPresent, listedLgm;  // the same with class 7 in place of the out-of-range one
  };
  // NO_LAND (-9999) is not the present map's no-data value here, so it is an
  // ordinary class outside the tables.
  const std::vector<Case> cases = {{-9999, 2, 7, 2},
                                   {10001, 2, 7, 2},
                                   {1, -1, 1, 7},
                                   {1, 10001, 1, 7},
                                   {kPresentNoData, 10001, kPresentNoData, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.present << " " << c.lgm);
    at(0, 0)->presentVegetation = c.listedPresent;
    at(0, 0)->lgmVegetation = c.listedLgm;
    at(0, 1)->presentVegetation = c.present;
    at(0, 1)->lgmVegetation = c.lgm;
    ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);
    EXPECT_EQ(w_->intermediateK[0][1], w_->intermediateK[0][0]);
    for (int t : {-66600, -60000, -40000}) {
      ASSERT_EQ(w_->GenerateVostokIntermediateData(t, 0), 1);
      EXPECT_EQ(w_->intermediateK[0][1], w_->intermediateK[0][0]);
      EXPECT_EQ(w_->intermediateF[0][1], w_->intermediateF[0][0]);
    }
  }
  // Both ends of the tables are classes of their own.
  at(0, 1)->presentVegetation = 0;
  at(0, 1)->lgmVegetation = MAX_VEGETATION_CLASS;
  w_->Veg2K[0][0] = 300;
  w_->Veg2K[0][MAX_VEGETATION_CLASS] = 100;
  ASSERT_EQ(w_->AllocateAndLoadAllVostokData(0), 1);
  ASSERT_EQ(w_->GenerateVostokIntermediateData(-60000, 0), 1);
  EXPECT_EQ(w_->intermediateK[0][1], 200);
}

// ------------------------------------------------------------ sea level

// A 5 x 5 island: outer ring at altitude 0, inner ring at 10, centre at 20.
TEST_F(ClimateWorldTest, IslandUnderARisingAndFallingSea) {
  makeGrid(5, 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const int ring = std::min(std::min(i, j), std::min(4 - i, 4 - j));
      at(i, j)->altitude = 10.0f * static_cast<float>(ring);
    }
  }
  setFile("SeaLevelFile", STR_SeaLevelFile,
          writeFile("sea.txt", "-1000 -5\n-500 0\n0 10\n500 20\n1000 25\n"));
  ASSERT_EQ(w_->load_SeaLevelData(), 1);

  struct Case {
    int t;
    bool outerEmerged, innerEmerged, centreEmerged;
    bool innerCoast, centreCoast;
  };
  // Altitude equal to the level counts as emerged.
  const std::vector<Case> cases = {
      {-1000, true, true, true, false, false},  {-500, true, true, true, false, false},
      {-1, true, true, true, false, false},     {0, false, true, true, true, false},
      {500, false, false, true, false, true},   {2000, false, false, false, false, false},
      {0, false, true, true, true, false},      {-800, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ASSERT_EQ(w_->ComputeSeaLevelChanges(c.t), 1);
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(::testing::Message() << "cell " << i << ";" << j);
        const int ring = std::min(std::min(i, j), std::min(4 - i, 4 - j));
        const bool emerged = ring == 0 ? c.outerEmerged : ring == 1 ? c.innerEmerged : c.centreEmerged;
        const bool coast = ring == 0 ? false : ring == 1 ? c.innerCoast : c.centreCoast;
        EXPECT_EQ(at(i, j)->emerged, emerged);
        EXPECT_EQ(at(i, j)->isCoast, coast);
      }
    }
  }
}

TEST_F(ClimateWorldTest, SeaLevelFileOfTheTestData) {
  makeGrid(1, 3);
  at(0, 0)->altitude = -130.0f;
  at(0, 1)->altitude = -60.0f;
  at(0, 2)->altitude = 5.0f;
  setFile("SeaLevelFile", STR_SeaLevelFile, std::string(KESTRAVA2_TEST_DATA) + "/climate/sea_level.txt");
  ASSERT_EQ(w_->load_SeaLevelData(), 1);
  ASSERT_EQ(w_->ComputeSeaLevelChanges(-20000), 1);  // -120
  EXPECT_FALSE(at(0, 0)->emerged);
  EXPECT_TRUE(at(0, 1)->emerged);
  ASSERT_EQ(w_->ComputeSeaLevelChanges(0), 1);  // 0
  EXPECT_FALSE(at(0, 1)->emerged);
  EXPECT_TRUE(at(0, 2)->emerged);
}

}  // namespace
