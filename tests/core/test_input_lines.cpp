#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "input_lines.h"
#include "support/run_binary.h"

namespace {

std::string text(const my_string& s) { return std::string(s.c_str(), static_cast<size_t>(s.size())); }

std::string restOf(std::istream& in) {
  in.clear();
  std::string rest;
  char c;
  while (in.get(c)) rest += c;
  return rest;
}

const std::string kLimit(MAX_INPUT_LINE_LENGTH, 'a');

struct LineCase {
  const char* name;
  std::string input;
  LineEnd end;
  std::string line;
  std::string rest;  // what is left unread
};

// A line is read whole or refused; a refused one leaves the rest of the
// input unread, so that an endless input costs one line's worth of reading.
TEST(InputLines, ReadInputLineTable) {
  const LineCase cases[] = {
      {"line", "abc def\nnext", LineEnd::newline, "abc def", "next"},
      {"last line", "abc", LineEnd::endOfInput, "abc", ""},
      {"empty input", "", LineEnd::endOfInput, "", ""},
      {"leading blanks passed over", " \t\r x\r\n", LineEnd::newline, "x\r", ""},
      {"NUL byte", std::string("ab\0cd\n", 6), LineEnd::nulByte, "ab", "cd\n"},
      {"line at the limit", kLimit + "\nnext", LineEnd::newline, kLimit, "next"},
      {"last line at the limit", kLimit, LineEnd::endOfInput, kLimit, ""},
      {"one character over", kLimit + "bc\n", LineEnd::tooLong, kLimit, "c\n"},
      {"blanks count too", std::string(MAX_INPUT_LINE_LENGTH + 1, ' ') + "x\n", LineEnd::tooLong, "", "x\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    my_string line("old");
    EXPECT_EQ(readInputLine(in, line), c.end);
    EXPECT_EQ(text(line), c.line);
    EXPECT_EQ(restOf(in), c.rest);
  }
}

// Serves its text, then fails as a device does.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("input error"); }

 private:
  std::string text_;
};

TEST(InputLines, AReadErrorIsNoEndOfInput) {
  FailingBuffer buffer("one\ntwo");
  std::istream in(&buffer);
  InputLines lines(in);
  my_string line;
  ASSERT_TRUE(lines.next(line));
  EXPECT_FALSE(lines.next(line));
  EXPECT_TRUE(lines.failed());
  EXPECT_EQ(lines.fault(), "line 2 could not be read (input error)");
}

// Lines are counted from 1, blank ones included; the first that cannot be
// read whole ends the lines and is named.
TEST(InputLines, CountsLinesAndStopsAtTheFirstFault) {
  struct Case {
    std::string input;
    int lines;  // read before next returned false
    std::string fault;
  };
  const Case cases[] = {
      {"a\n\nb\n", 3, ""},
      {"a\n\nb", 3, ""},
      {"a\n\n", 2, ""},
      {std::string("a\n\nb\0c\nd\n", 9), 2, "line 3 holds a NUL byte"},
      {"a\n" + kLimit + "x\nb\n", 1, "line 2 is longer than the limit of 2500000 characters"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    InputLines lines(in);
    my_string line;
    int read = 0;
    while (lines.next(line)) ++read;
    EXPECT_EQ(read, c.lines);
    EXPECT_EQ(lines.failed(), !c.fault.empty());
    EXPECT_EQ(lines.fault(), c.fault);
    // Nothing is read past the fault or the end.
    in.clear();
    const std::streampos at = in.tellg();
    EXPECT_FALSE(lines.next(line));
    in.clear();
    EXPECT_EQ(in.tellg(), at);
  }
}

// The announced count of a file at a glance: read leniently, but from a
// first line read whole.
TEST(InputLines, LeadingCountOfAFile) {
  testsupport::ScratchDir dir("leading-count");
  const struct {
    std::string text;
    int count;
  } cases[] = {
      {"5\nrest\n", 5},
      {"  7abc\n", 7},
      {"12", 12},
      {"", 0},
      {"none\n", 0},
      {std::string("3\0", 2) + "\n", 0},
      {"4" + std::string(MAX_INPUT_LINE_LENGTH, ' ') + "\n", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leadingCountOfFile(dir.write("count.txt", c.text).c_str()), c.count) << c.text.substr(0, 20);
  }
  EXPECT_EQ(leadingCountOfFile((dir / "missing.txt").c_str()), 0);
}

}  // namespace
