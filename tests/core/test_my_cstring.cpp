/*
 * Checks the text type my_string and the helpers beside it: its stream readers, its length limits
 * and buffer growth, copies and self-operations, searches and cuts, lenient and strict number
 * reading, output, plain character-array helpers and TException printing. Each reader test feeds
 * every case to a fresh istringstream and compares both the text read and what the reader left
 * unread, so how many characters a reader consumes is checked as closely as what it returns.
 * Buffer tests read get_capacity after each operation, so they pin the growth rule and not only
 * the text. No case depends on state left by another.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TException.h"
#include "my_cstring.h"

namespace {

// The stream state is cleared first, because a reader that hit the end or failed would otherwise
// make every later get fail and hide the remainder. Characters are taken one at a time with get,
// so blanks, newlines and NUL bytes all stay in the result.
std::string rest_of(std::istream& in) {
  in.clear();
  std::string rest;
  char c;
  while (in.get(c)) rest += c;
  return rest;
}

// Built from c_str and size together rather than from c_str alone, so a NUL inside the text cannot
// cut the comparison short.
std::string text(const my_string& s) { return std::string(s.c_str(), static_cast<size_t>(s.size())); }

// ---------------------------------------------------------------------------
// Readers

struct ReadLineCase {
  std::string input;
  std::string line;
  std::string rest;
  // What read_line returns: 1 when a newline or a NUL byte ended the line, 0 when the input ran
  // out first, as in "xyz" and the empty input.
  int result;
};

// Leading spaces, tabs and carriage returns are passed over, a carriage return just before the
// newline is kept ("abc def\r"), and a NUL byte ends the line with the bytes after it left unread.
TEST(MyStringReaders, ReadLineTable) {
  const ReadLineCase cases[] = {
      {"  \tabc def\r\nnext", "abc def\r", "next", 1},
      {"xyz", "xyz", "", 0},
      {"", "", "", 0},
      {"\n", "", "", 1},
      {" \t \nB", "", "B", 1},
      {"\r\r x\r\n", "x\r", "", 1},
      {"a\tb\n", "a\tb", "", 1},
      {std::string("ab\0cd\n", 6), "ab", "cd\n", 1},
      {"one\ntwo\n", "one", "two\n", 1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string s;
    const int r = s.read_line(in);
    EXPECT_EQ(text(s), c.line) << "input: " << c.input;
    EXPECT_EQ(r, c.result) << "input: " << c.input;
    EXPECT_EQ(rest_of(in), c.rest) << "input: " << c.input;
  }
}

// Two extractions give the two words; the third meets the newline at once and gives an empty word
// instead of reading on into the next line.
TEST(MyStringReaders, ExtractionSequenceOnHeaderLine) {
  std::istringstream in("  ncols 120\nnrows");
  my_string s;
  in >> s;
  EXPECT_EQ(text(s), "ncols");
  in >> s;
  EXPECT_EQ(text(s), "120");
  in >> s;
  EXPECT_EQ(text(s), "");
  EXPECT_EQ(in.peek(), '\n');  // the newline stays in the stream
}

struct WordCase {
  std::string input;
  std::string word;
  std::string rest;
};

// An extracted word runs through tabs ("ncols\t120" is one word) but stops at a space, and leading
// spaces and tabs are skipped. A carriage return ends the word and is consumed, which is why
// "\r\nrest" leaves "\nrest".
TEST(MyStringReaders, ExtractionTable) {
  const WordCase cases[] = {
      {"ncols\t120 x", "ncols\t120", "x"},
      {"maps/t1.txt", "maps/t1.txt", ""},
      {"\r\nrest", "", "\nrest"},  // carriage return consumed, word empty
      {"word\r\nrest", "word", "\nrest"},
      {"\t  a b", "a", "b"},
      {std::string("ab\0cd e", 7), "ab", "e"},  // NUL cuts the text, word still consumed
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string s;
    in >> s;
    EXPECT_EQ(text(s), c.word) << "input: " << c.input;
    EXPECT_EQ(rest_of(in), c.rest) << "input: " << c.input;
  }
}

// With the default delimiters, a space, tab, NUL or newline ends the text and is consumed, while a
// carriage return stays in the text. A leading space therefore gives an empty text and leaves
// "abc".
TEST(MyStringReaders, ReadToDelimTable) {
  const WordCase cases[] = {
      {" abc", "", "abc"},
      {"abc\r\nx", "abc\r", "x"},
      {"a\tb", "a", "b"},
      {std::string("a\0b", 3), "a", "b"},
      {"last", "last", ""},
      {"\nnext", "", "next"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    my_string s;
    s.read_to_delim(in);
    EXPECT_EQ(text(s), c.word) << "input: " << c.input;
    EXPECT_EQ(rest_of(in), c.rest) << "input: " << c.input;
  }
}

// Both overloads give an empty text on a stream already failed, so the previous "old" cannot
// survive and be taken for a freshly read value.
TEST(MyStringReaders, ReadToDelimOnFailedStreamReturnsEmptyAtOnce) {
  std::istringstream in("abc");
  in.setstate(std::ios::failbit);
  my_string s("old");
  s.read_to_delim(in);
  EXPECT_TRUE(s.empty());
  s = "old";
  s.read_to_delim(in, ',');
  EXPECT_TRUE(s.empty());
}

// With ',' as the delimiter, spaces belong to the text. read_token skips leading whitespace,
// newlines included, and leaves the newline after the word in the stream.
TEST(MyStringReaders, ReadToGivenDelimiterAndToken) {
  std::istringstream in("a b,c\nd");
  my_string s;
  s.read_to_delim(in, ',');
  EXPECT_EQ(text(s), "a b");
  s.read_to_delim(in, ',');
  EXPECT_EQ(text(s), "c");

  std::istringstream tok(" \n\t word\nnext");
  s.read_token(tok);
  EXPECT_EQ(text(s), "word");
  EXPECT_EQ(tok.peek(), '\n');
}

TEST(MyStringReaders, GrowthByDeltaWhileReading) {
  // A default buffer of 10 is replaced when n + 2 reaches the capacity, by
  // delta + n + 2 bytes, the capacity becoming delta + n + 1: 19 at the 9th
  // character, 28 at the 18th, 37 at the 27th.
  std::istringstream in("abcdefghijklmnopqrstuvwxyz\n");
  my_string s;
  s.read_line(in);
  EXPECT_EQ(text(s), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(s.get_capacity(), 28);

  my_string t;
  std::vector<int> capacities;
  // capacities[k] is the capacity after k + 1 characters, so index 8 is the 9th character, where
  // the buffer first grows from 10 to 19.
  for (int k = 0; k < 27; ++k) {
    t += 'x';
    capacities.push_back(t.get_capacity());
  }
  EXPECT_EQ(capacities[7], 10);
  EXPECT_EQ(capacities[8], 19);
  EXPECT_EQ(capacities[16], 19);
  EXPECT_EQ(capacities[17], 28);
  EXPECT_EQ(capacities[26], 37);

  // Emptying keeps the buffer: reading a shorter line does not shrink it.
  std::istringstream next("\nab\n");
  // A bare newline empties the string but keeps its 28-byte buffer.
  s.read_line(next);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.get_capacity(), 28);
  s.read_line(next);
  EXPECT_EQ(text(s), "ab");
  EXPECT_EQ(s.get_capacity(), 28);
}

// A line of three million characters: the first 2,500,000 are kept, the
// rest of the line dropped, and the next line read as usual. Growing by ten
// bytes at a time, the copying alone took minutes; long texts double their
// room instead.
TEST(MyStringReaders, MegabyteLineIsReadInOneSweep) {
  std::istringstream in(std::string(3000000, 'a') + "\nnext\n");
  my_string s;
  EXPECT_EQ(s.read_line(in), 1);
  // Exactly MY_STRING_MAX_LENGTH characters are kept; the read still returns 1 because the newline
  // after the dropped part was reached.
  EXPECT_EQ(s.size(), MY_STRING_MAX_LENGTH);
  // Growth by doubling keeps the final room below twice the kept length plus a little slack;
  // growth by delta would end just above the length instead.
  EXPECT_LT(s.get_capacity(), 2 * MY_STRING_MAX_LENGTH + 100);
  s.read_line(in);
  EXPECT_EQ(text(s), "next");
}

// ---------------------------------------------------------------------------
// Limits

TEST(MyStringLimits, AssignmentAtTheLimit) {
  // An assignment one character over the limit is refused as a whole and the old text stays;
  // exactly the limit is accepted.
  my_string s("previous");
  const std::string over(MY_STRING_MAX_LENGTH + 1, 'x');
  s = over.c_str();
  EXPECT_EQ(text(s), "previous");
  const std::string at(MY_STRING_MAX_LENGTH, 'y');
  s = at.c_str();
  EXPECT_EQ(s.size(), MY_STRING_MAX_LENGTH);
}

TEST(MyStringLimits, AppendAndConcatenationAtTheLimit) {
  const std::string at(MY_STRING_MAX_LENGTH, 'y');
  my_string full;
  full = at.c_str();
  // Appending to a full string, whether a text or a single character, is dropped without changing
  // its size.
  full += "z";
  EXPECT_EQ(full.size(), MY_STRING_MAX_LENGTH);
  full += 'z';
  EXPECT_EQ(full.size(), MY_STRING_MAX_LENGTH);

  my_string a;
  a = std::string(MY_STRING_MAX_LENGTH - 1, 'a').c_str();
  my_string two("bb");
  // A concatenation whose sum passes the limit yields an empty string rather than a cut one; 'a'
  // of limit minus 1 plus one character reaches exactly the limit.
  EXPECT_TRUE((a + two).empty());
  my_string one("b");
  EXPECT_EQ((a + one).size(), MY_STRING_MAX_LENGTH);
}

// Construction from a character array takes up to MY_STRING_MAX_CONSTRUCT - 1 characters; one more
// gives an empty string with the default capacity of 10, not a sized buffer.
TEST(MyStringLimits, ConstructionFromLongArray) {
  const std::string ok(MY_STRING_MAX_CONSTRUCT - 1, 'q');
  const std::string too_long(MY_STRING_MAX_CONSTRUCT, 'q');
  EXPECT_EQ(my_string(ok.c_str()).size(), MY_STRING_MAX_CONSTRUCT - 1);
  my_string empty(too_long.c_str());
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.get_capacity(), 10);
}

// ---------------------------------------------------------------------------
// Buffers and copies

TEST(MyStringBuffers, DefaultAndConstructedCapacities) {
  my_string d;
  EXPECT_EQ(d.get_capacity(), 10);
  EXPECT_EQ(d.get_delta(), 10);
  my_string c("abc");
  // Construction sizes the buffer to length + 2: "abc" gives 5.
  EXPECT_EQ(c.get_capacity(), 5);
}

TEST(MyStringBuffers, WholeTextOperationsSizeTheBufferToLengthPlusTwo) {
  my_string s;  // capacity 10
  s = "abcdefgh";  // 8 + 1 below 10: the buffer is reused
  EXPECT_EQ(s.get_capacity(), 10);
  s = "abcdefghi";  // 9 + 1 is not below 10: replaced by 11 bytes
  EXPECT_EQ(s.get_capacity(), 11);
  s = "ab";  // never shrinks
  EXPECT_EQ(s.get_capacity(), 11);

  my_string a("ab");  // capacity 4
  a += "c";           // sum 3, 3 + 1 reaches 4: sum + 2
  EXPECT_EQ(a.get_capacity(), 5);
  EXPECT_EQ(text(a), "abc");
  a += my_string("");
  EXPECT_EQ(a.get_capacity(), 5);

  my_string n("a");  // capacity 3: below 20, replaced by 22 bytes
  n = 7;
  EXPECT_EQ(n.get_capacity(), 22);
  EXPECT_EQ(text(n), "7");
}

TEST(MyStringBuffers, AppendingPartOfItsOwnLongTextKeepsIt) {
  // Longer than construction from a character array accepts.
  const std::string big(12000, 'k');
  my_string s;
  s = big.c_str();
  // The appended text lies in the very buffer that must grow, so it has to be read before that
  // buffer is given up; 12000 + 12000 gives 24000 'k's.
  s += s.c_str();
  EXPECT_EQ(s.size(), 24000);
  // The source is the last 10 characters of its own buffer, starting at offset 23990, so the size
  // becomes 24010.
  s += s.c_str() + 23990;
  EXPECT_EQ(s.size(), 24010);
  EXPECT_EQ(text(s), std::string(24010, 'k'));
}

// The copy owns its own buffer, so appending to b leaves a as it was; self-assignment, self-append
// and assignment from its own tail must each leave the expected text.
TEST(MyStringBuffers, DeepCopiesAndSelfOperations) {
  my_string a("alpha");
  my_string b(a);
  b += "beta";
  EXPECT_EQ(text(a), "alpha");
  EXPECT_EQ(text(b), "alphabeta");
  a = a;
  EXPECT_EQ(text(a), "alpha");
  a += a;
  EXPECT_EQ(text(a), "alphaalpha");
  a = a.c_str() + 5;  // assignment from the string's own buffer
  EXPECT_EQ(text(a), "alpha");
}

TEST(MyStringBuffers, NumberAssignments) {
  my_string s;
  // Integers are written plainly and floats in six-decimal fixed form, so 1.5f becomes "1.500000".
  s = -12345;
  EXPECT_EQ(text(s), "-12345");
  s = 1.5f;
  EXPECT_EQ(text(s), "1.500000");
  s = 3.0e38f;  // wider than the customary buffer: must not overrun it
  // std::to_string of a float uses the same fixed form, so its length is the length 3.0e38f needs,
  // far more than the 22 bytes a number assignment reserves.
  EXPECT_EQ(s.size(), static_cast<int>(std::to_string(3.0e38f).size()));
  s = 'c';
  EXPECT_EQ(text(s), "c");
}

// ---------------------------------------------------------------------------
// Searches and cuts

TEST(MyStringCuts, RfindReturnsFirstOccurrence) {
  // Despite its name, rfind gives the first occurrence: ".sam" at 1, not at 5. An empty pattern
  // and a pattern longer than the text both give -1.
  my_string path("a.sam.sam");
  EXPECT_EQ(path.rfind(".sam"), 1);
  EXPECT_EQ(path.rfind(""), -1);
  EXPECT_EQ(path.rfind("a.sam.sam.x"), -1);
  EXPECT_EQ(path.rfind(".col"), -1);
}

TEST(MyStringCuts, ContainsAndFind) {
  my_string s("abcabc");
  // contains answers 1 or 0, and an empty pattern counts as not contained.
  EXPECT_EQ(s.contains("ca"), 1);
  EXPECT_EQ(s.contains(""), 0);
  EXPECT_EQ(s.contains("abcabcd"), 0);
  EXPECT_EQ(s.contains('c'), 1);
  EXPECT_EQ(s.contains(my_string("zz")), 0);
  // The second argument is where the search starts: from 3 the next 'c' is at 5, and a start past
  // the end or below zero gives -1.
  EXPECT_EQ(s.find_first_of('c'), 2);
  EXPECT_EQ(s.find_first_of('c', 3), 5);
  EXPECT_EQ(s.find_first_of('c', 7), -1);
  EXPECT_EQ(s.find_first_of('c', -1), -1);
}

TEST(MyStringCuts, ExtractBeforeAndAfter) {
  // extract_before and extract_after cut at the first '=', and without one both give the whole
  // text; extract_before_doubleSlash cuts at the first "//".
  EXPECT_EQ(text(my_string("=5").extract_before('=')), "");
  EXPECT_EQ(text(my_string("key").extract_before('=')), "key");
  EXPECT_EQ(text(my_string("key").extract_after('=')), "key");
  EXPECT_EQ(text(my_string("a=b=c").extract_after('=')), "b=c");
  EXPECT_EQ(text(my_string("a=b=c").extract_before('=')), "a");
  EXPECT_EQ(text(my_string("http://x//y").extract_before_doubleSlash()), "http:");
}

TEST(MyStringCuts, TrimAndRemoveBlanks) {
  struct Case {
    const char* in;
    const char* trimmed;
  } cases[] = {{" \t x y \t", "x y"}, {"value\r", "value\r"}, {"   ", ""}, {"", ""}};
  for (const auto& c : cases) {
    my_string s(c.in);
    s.trim_blanks();
    EXPECT_EQ(text(s), c.trimmed) << c.in;
  }
  my_string s(" a \tb c ");
  // remove_blanks drops every space and tab, inner ones included.
  s.remove_blanks();
  EXPECT_EQ(text(s), "abc");
}

// The path ends after the last slash or backslash, whichever comes later, and rm_path keeps only
// what follows; with no separator the path is empty and the name is the whole text.
TEST(MyStringCuts, PathOperations) {
  struct Case {
    const char* in;
    const char* path;
    const char* name;
  } cases[] = {
      {"data/run1/s.sam", "data/run1/", "s.sam"},
      {"c:\\a\\b\\s", "c:\\a\\b\\", "s"},
      {"s", "", "s"},  // no separator: the name is the whole text
      {"dir/", "dir/", ""},
      {"a\\b/c", "a\\b/", "c"},
  };
  for (const auto& c : cases) {
    my_string p(c.in);
    p.extract_path();
    EXPECT_EQ(text(p), c.path) << c.in;
    my_string n(c.in);
    n.rm_path();
    EXPECT_EQ(text(n), c.name) << c.in;
  }
}

TEST(MyStringCuts, CaseAndConversions) {
  // Only ASCII letters change case; digits, the underscore and the byte above 127 stay as they
  // are.
  my_string s("aZ9_\xe9x");
  s.Upper();
  EXPECT_EQ(text(s), "AZ9_\xe9X");
  s.to_lower();
  EXPECT_EQ(text(s), "az9_\xe9x");
  my_string p("a\\b/c:d");
  // Backslash, slash and colon all become underscores; each blank becomes "%20".
  p.convert_to_underline();
  EXPECT_EQ(text(p), "a_b_c_d");
  my_string q("a\\b");
  q.convert_to_slash();
  EXPECT_EQ(text(q), "a/b");
  EXPECT_EQ(text(my_string("a b c").convert_blank_to_html_blank()), "a%20b%20c");
}

TEST(MyStringCuts, RemoveAndSubStrings) {
  my_string s("abcdef");
  // remove(pos, count) drops count characters from pos, a count running past the end stops at the
  // end ("adef" to "ad"), and a position outside the text does nothing.
  s.remove(1, 2);
  EXPECT_EQ(text(s), "adef");
  s.remove(2, 10);
  EXPECT_EQ(text(s), "ad");
  s.remove(-1, 1);  // outside the domain: nothing happens
  s.remove(5, 1);
  EXPECT_EQ(text(s), "ad");

  // Leading delimiters are skipped, the first field is returned and the string keeps what follows
  // its delimiter; taking the last field empties it.
  my_string list(",,one,two");
  EXPECT_EQ(text(list.extract_sub_str(',')), "one");
  EXPECT_EQ(text(list), "two");
  EXPECT_EQ(text(list.extract_sub_str(',')), "two");
  EXPECT_TRUE(list.empty());
}

TEST(MyStringNumbers, ToIntAndToDouble) {
  struct IntCase {
    const char* in;
    int out;
  } ints[] = {{"-3", -3},  {"", -1},   {"0.5", 0},  {"abc", -1}, {"0", 0},   {"00", 0},
              {"x0", 0},   {"12abc", 12}, {" 7", 7}, {"42\r", 42}, {"9 # c", 9}};
  for (const auto& c : ints) EXPECT_EQ(my_string(c.in).toInt(), c.out) << c.in;

  struct DoubleCase {
    const char* in;
    double out;
  } doubles[] = {{"1e-3", 0.001}, {"abc", 0.0}, {"2.5\r", 2.5}, {"-0.25 x", -0.25}, {"", 0.0}};
  for (const auto& c : doubles) EXPECT_DOUBLE_EQ(my_string(c.in).toDouble(), c.out) << c.in;
}

// parseInt32 takes only a whole word: a leading blank, a hex prefix, a sign alone or "nan" is
// notANumber, a fraction or an exponent is notAnInteger, and anything beyond the 32-bit range,
// however long, is outOfRange.
TEST(MyStringNumbers, StrictReadingOfWholeWords) {
  struct IntCase {
    const char* in;
    NumberProblem problem;
    int out;
  } ints[] = {
      {"300", NumberProblem::none, 300},
      {"+7", NumberProblem::none, 7},
      {"-2147483648", NumberProblem::none, -2147483647 - 1},
      {"2147483647", NumberProblem::none, 2147483647},
      {"2147483648", NumberProblem::outOfRange, 0},
      {"4294967396", NumberProblem::outOfRange, 0},
      {"99999999999999999999999", NumberProblem::outOfRange, 0},
      {"300abc", NumberProblem::notANumber, 0},
      {"300.7", NumberProblem::notAnInteger, 0},
      {"300.", NumberProblem::notAnInteger, 0},
      {"1e3", NumberProblem::notAnInteger, 0},
      {"0x10", NumberProblem::notANumber, 0},
      {"", NumberProblem::notANumber, 0},
      {"-", NumberProblem::notANumber, 0},
      {" 7", NumberProblem::notANumber, 0},
      {"nan", NumberProblem::notANumber, 0},
  };
  for (const auto& c : ints) {
    int value = 0;
    EXPECT_EQ(parseInt32(c.in, value), c.problem) << c.in;
    // The value is checked only for accepted words, since a refused one gives no meaningful value.
    if (c.problem == NumberProblem::none) {
      EXPECT_EQ(value, c.out) << c.in;
    }
  }

  struct DoubleCase {
    const char* in;
    NumberProblem problem;
    double out;
  } doubles[] = {
      {"0.5", NumberProblem::none, 0.5},
      {".5", NumberProblem::none, 0.5},
      {"5.", NumberProblem::none, 5.0},
      {"-1E-3", NumberProblem::none, -0.001},
      {"+2e+2", NumberProblem::none, 200.0},
      {"1e400", NumberProblem::outOfRange, 0.0},
      {"nan", NumberProblem::notFinite, 0.0},
      {"-INF", NumberProblem::notFinite, 0.0},
      {"Infinity", NumberProblem::notFinite, 0.0},
      {"0.5abc", NumberProblem::notANumber, 0.0},
      {"1e", NumberProblem::notANumber, 0.0},
      {"0x1p3", NumberProblem::notANumber, 0.0},
      {".", NumberProblem::notANumber, 0.0},
      {"", NumberProblem::notANumber, 0.0},
  };
  for (const auto& c : doubles) {
    double value = 0.0;
    EXPECT_EQ(parseFiniteDouble(c.in, value), c.problem) << c.in;
    if (c.problem == NumberProblem::none) {
      EXPECT_DOUBLE_EQ(value, c.out) << c.in;
    }
  }
  // The second argument chooses the integer wording; the same problem reads differently for a real
  // number.
  EXPECT_STREQ(describeNumberProblem(NumberProblem::notAnInteger, true), "is not an integer (no fraction or exponent)");
  EXPECT_STREQ(describeNumberProblem(NumberProblem::outOfRange, true), "is beyond the 32-bit integer range");
  EXPECT_STREQ(describeNumberProblem(NumberProblem::notFinite, false), "is not a finite number");
}

TEST(MyStringOutput, WritesTextWithoutSeparator) {
  std::ostringstream out;
  // Texts are written back to back with nothing between them, and an empty one adds nothing.
  out << my_string("a") << my_string("") << my_string("b c");
  EXPECT_EQ(out.str(), "ab c");
}

// ---------------------------------------------------------------------------
// Character-array helpers

TEST(CharArrayHelpers, CopyCatTokDup) {
  char buf[32];
  my_strcpy(buf, "abc");
  my_strcat(buf, "/def/g");
  EXPECT_STREQ(buf, "abc/def/g");
  // my_strtok_right cuts the text at the last occurrence of the character, so "abc/def/g" loses
  // "/g".
  my_strtok_right(buf, '/');
  EXPECT_STREQ(buf, "abc/def");
  my_strtok_right(buf, '#');  // absent character: text unchanged
  EXPECT_STREQ(buf, "abc/def");

  char a[] = "one";
  char b[] = "two";
  char* argv[] = {a, b, nullptr};
  // dupargv copies a null-terminated array into fresh storage, strings included (dup[0] is not a),
  // and the caller releases each string and the array with free; a null array gives null.
  char** dup = dupargv(argv);
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup[0], "one");
  EXPECT_STREQ(dup[1], "two");
  EXPECT_EQ(dup[2], nullptr);
  EXPECT_NE(dup[0], a);
  for (int i = 0; dup[i] != nullptr; ++i) free(dup[i]);
  free(dup);
  EXPECT_EQ(dupargv(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// TException

TEST(TExceptionPrinting, ThreeForms) {
  struct Case {
    int kind;
    const char* printed;
  } cases[] = {{2, "\nFATAL ERROR: m"}, {1, "\nERROR: m"}, {7, "\nWARNING: m"}, {0, "\nWARNING: m"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    out << TException("m", static_cast<EXCEPTION>(c.kind));
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST(TExceptionPrinting, ThrownByValueKeepsItsMessage) {
  try {
    // Thrown by value and caught by reference, the exception keeps the message joined from a
    // my_string and a character array, and its kind.
    throw TException(my_string("bad ") + "input", EXC_FATAL);
  } catch (const TException& e) {
    EXPECT_EQ(text(e.getMessage()), "bad input");
    EXPECT_EQ(e.getKind(), EXC_FATAL);
  }
}

}  // namespace
