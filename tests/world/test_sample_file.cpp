// The one reader of sample files: the count line, a table of sample lines
// (LF and CRLF ends, with and without generation, cut short or with wrong
// values) and a file with fewer lines than it declares; then the World's
// readings through it.
#include <gtest/gtest.h>

#include <string>

#include "sampleFile.h"
#include "support/run_binary.h"

namespace {

using testsupport::ScratchDir;

// Each test gets its own scratch directory. pathText gives the path as std::string, which the
// tests use to build the messages they expect.
class SampleFile : public ::testing::Test {
 protected:
  my_string write(const std::string& text) { return dir.write("samples.sam", text).string().c_str(); }
  std::string pathText() const { return (dir / "samples.sam").string(); }

  ScratchDir dir{"sample-file"};
};

// The reader skips blank lines and leading spaces before the count and accepts CRLF, a missing
// final newline and a negative number. Another word, a fraction or trailing letters fail the read.
// An empty file has its own message.
TEST_F(SampleFile, CountIsAWholeNumberAloneOnTheFirstLine) {
  struct Case {
    const char* text;
    bool read;
    int count;
  };
  const Case cases[] = {{"3\n", true, 3},         {"3\r\n", true, 3},      {"  12\n", true, 12},
                        {"-2\n", true, -2},       {"0", true, 0},          {"\n \n3\n", true, 3},
                        {"samples 3\n", false, 0}, {"12 samples\n", false, 0}, {"5.5\n", false, 0},
                        {"5abc\n", false, 0},      {"abc\n", false, 0},     {"", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.text << "'");
    SampleFileReader reader(write(c.text));
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(std::string(reader.path().c_str()), pathText());
    // The -77 sentinel shows that a failed readCount leaves the caller's variable untouched.
    int count = -77;
    EXPECT_EQ(reader.readCount(count), c.read);
    if (c.read) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(reader.problem(), "");
    } else {
      EXPECT_EQ(count, -77);
      // Only the start of the message is fixed, and rfind(expected, 0) == 0 checks it as a prefix:
      // its wording after "the number of samples " varies with the fault.
      const std::string expected = *c.text == '\0' ? "the sample file '" + pathText() + "' is empty"
                                                   : "line 1 of the sample file '" + pathText() + "': the number of samples ";
      EXPECT_EQ(reader.problem().rfind(expected, 0), 0u) << reader.problem();
    }
  }
}

// One row of the line table. The sample fields matter only when result is SAMPLE_OK, and why only
// when it is SAMPLE_MALFORMED.
struct LineCase {
  const char* name;
  const char* line;
  SampleFileReader::Result result;
  const char* sample;  // name; null when the line is malformed
  int size;
  int layer;
  float y;
  float x;
  bool hasGeneration;
  int generation;
  const char* why;  // the problem's reason for a malformed line
};

// With PrintTo, gtest shows a failing case by its name instead of a dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SampleLines : public SampleFile, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SampleLines, LineReadsAsTheTableSays) {
  const LineCase& p = GetParam();
  SampleFileReader reader(write(std::string("2\nfirst 4 0 1 2\n") + p.line));
  int count = 0;
  ASSERT_TRUE(reader.readCount(count));
  SampleLine line;
  ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_OK);
  EXPECT_EQ(line.lineNumber, 2);
  // On a result mismatch the reader's problem text is printed, which shows the reason.
  ASSERT_EQ(reader.next(line), p.result) << reader.problem();
  if (p.result == SampleFileReader::SAMPLE_OK) {
    EXPECT_EQ(std::string(line.name.c_str()), p.sample);
    EXPECT_EQ(line.size, p.size);
    EXPECT_EQ(line.layer, p.layer);
    EXPECT_EQ(line.y, p.y);
    EXPECT_EQ(line.x, p.x);
    EXPECT_EQ(line.hasGeneration, p.hasGeneration);
    EXPECT_EQ(line.generation, p.generation);
    EXPECT_EQ(line.lineNumber, 3);
    return;
  }
  // The expected message quotes the line without its LF or CRLF end.
  std::string shown = p.line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  EXPECT_EQ(reader.problem(),
            "line 3 of the sample file '" + pathText() + "': " + p.why + ": '" + shown + "'");
}

// These aliases keep the table rows short.
constexpr auto OK = SampleFileReader::SAMPLE_OK;
constexpr auto BAD = SampleFileReader::SAMPLE_MALFORMED;

// A line holds name, size, layer, y and x, then an optional whole-number generation. For example,
// "old 6 1 -3 7 120" reads as name old, size 6, layer 1, y -3, x 7 and generation 120. Trailing
// blanks and tabs are allowed, and size 0 is accepted while a negative size is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleLines,
    ::testing::Values(
        LineCase{"Modern", "s1 10 0 22.5 14.25\n", OK, "s1", 10, 0, 22.5f, 14.25f, false, 0, ""},
        LineCase{"ModernCrlf", "s1 10 0 22.5 14.25\r\n", OK, "s1", 10, 0, 22.5f, 14.25f, false, 0, ""},
        LineCase{"BlankAfterX", "s1 10 1 22.5 14.25 \t \r\n", OK, "s1", 10, 1, 22.5f, 14.25f, false, 0, ""},
        LineCase{"Ancient", "old 6 1 -3 7 120\n", OK, "old", 6, 1, -3.0f, 7.0f, true, 120, ""},
        LineCase{"AncientCrlf", "old 6 1 -3 7 120\r\n", OK, "old", 6, 1, -3.0f, 7.0f, true, 120, ""},
        LineCase{"LastLineWithoutEnd", "old 6 1 -3 7 120", OK, "old", 6, 1, -3.0f, 7.0f, true, 120, ""},
        LineCase{"TabsBetweenValues", "t\t8\t0\t1.5\t2.5\t9\n", OK, "t", 8, 0, 1.5f, 2.5f, true, 9, ""},
        LineCase{"GenerationNotANumber", "g 2 0 1 1 late\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its generation 'late' is not a whole number"},
        LineCase{"GenerationWithTail", "g 2 0 1 1 150abc\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its generation '150abc' is not a whole number"},
        LineCase{"GenerationFraction", "g 2 0 1 1 150.7\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its generation '150.7' is not a whole number"},
        LineCase{"WordAfterGeneration", "g 2 0 1 1 150 old\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "the word 'old' follows its generation"},
        LineCase{"SizeWithTail", "s 5abc 0 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0, "its size is not a whole number"},
        LineCase{"QuoteInName", "my\"pop 2 0 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its name holds a double quote, a brace or a tab"},
        LineCase{"BraceInName", "pop{1} 2 0 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its name holds a double quote, a brace or a tab"},
        LineCase{"ZeroSize", "z 0 0 1 1\n", OK, "z", 0, 0, 1.0f, 1.0f, false, 0, ""},
        LineCase{"NameOnly", "lonely\n", BAD, nullptr, 0, 0, 0, 0, false, 0, "the line ends before its size"},
        LineCase{"CutBeforeX", "short 10 0 22.5\r\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "the line ends before its x"},
        LineCase{"NegativeSize", "n -4 0 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0, "its size is negative (-4)"},
        LineCase{"FractionalSize", "f 4.5 0 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its size is not a whole number"},
        LineCase{"LayerNotAnInteger", "l 4 one 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its layer is not a whole number"},
        LineCase{"LayerFraction", "l 4 0.5 1 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0,
                 "its layer is not a whole number"},
        LineCase{"YNotANumber", "y 4 0 north 1\n", BAD, nullptr, 0, 0, 0, 0, false, 0, "its y is not a number"},
        LineCase{"XWithTail", "x 4 0 1 2km 7\n", BAD, nullptr, 0, 0, 0, 0, false, 0, "its x is not a number"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(SampleFile, FileEndingBeforeItsCountSaysHowManyLinesAreMissing) {
  for (const char* text : {"4\na 1 0 1 1\nb 1 0 1 1\n", "4\r\na 1 0 1 1\r\nb 1 0 1 1"}) {
    SCOPED_TRACE(text);
    SampleFileReader reader(write(text));
    int count = 0;
    ASSERT_TRUE(reader.readCount(count));
    SampleLine line;
    ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_OK);
    ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_OK);
    EXPECT_EQ(std::string(line.name.c_str()), "b");
    EXPECT_EQ(reader.next(line), SampleFileReader::SAMPLE_END);
    EXPECT_EQ(reader.problem(),
              "the sample file '" + pathText() + "' ends after line 3: 2 of its 4 sample lines are missing");
    EXPECT_EQ(reader.next(line), SampleFileReader::SAMPLE_END);
  }
}

TEST_F(SampleFile, BlankLinesArePassedOverAndNoLineMayFollowTheLastSample) {
  SampleFileReader reader(write("2\n\na 1 0 1 1\n \t\r\nb 1 0 1 1\n\nc 1 0 1 1\n\n"));
  int count = 0;
  ASSERT_TRUE(reader.readCount(count));
  SampleLine line;
  ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_OK);
  EXPECT_EQ(line.lineNumber, 3);
  ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_OK);
  EXPECT_EQ(line.lineNumber, 5);
  EXPECT_FALSE(reader.endsHere());
  EXPECT_EQ(reader.problem(), "line 7 of the sample file '" + pathText() +
                                  "' follows the last of the 2 samples announced on its first line: 'c 1 0 1 1'");

  SampleFileReader whole(write("1\na 1 0 1 1\n\n \n"));
  ASSERT_TRUE(whole.readCount(count));
  ASSERT_EQ(whole.next(line), SampleFileReader::SAMPLE_OK);
  EXPECT_TRUE(whole.endsHere()) << whole.problem();
}

// A 100000-character size field must not be quoted whole. The message stays under 600 characters
// and marks the cut with "more characters)".
TEST_F(SampleFile, AMessageQuotesAShortPieceOfALongLine) {
  SampleFileReader reader(write("1\na " + std::string(100000, '7') + "x 0 1 1\n"));
  int count = 0;
  ASSERT_TRUE(reader.readCount(count));
  SampleLine line;
  ASSERT_EQ(reader.next(line), SampleFileReader::SAMPLE_MALFORMED);
  EXPECT_LT(reader.problem().size(), 600u);
  EXPECT_NE(reader.problem().find("more characters)"), std::string::npos) << reader.problem();
}

// A missing file gives no exception. isOpen is false, readCount fails and leaves 5 in place, the
// problem names the file, and next() returns SAMPLE_END rather than SAMPLE_MALFORMED.
TEST_F(SampleFile, MissingFileIsNotOpenAndReadsNothing) {
  SampleFileReader reader(my_string((dir / "absent.sam").string().c_str()));
  EXPECT_FALSE(reader.isOpen());
  int count = 5;
  EXPECT_FALSE(reader.readCount(count));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(reader.problem(), "the sample file '" + (dir / "absent.sam").string() + "' cannot be opened");
  SampleLine line;
  EXPECT_EQ(reader.next(line), SampleFileReader::SAMPLE_END);
}

}  // namespace
