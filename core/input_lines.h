// Reading the lines of a text input file whole, or not at all.
//
// my_string's read_line keeps at most MY_STRING_MAX_LENGTH characters of a
// line and drops the rest without a word, and it ends a line at a NUL byte as
// at a line break. Read that way, a line of megabytes loses its end (an
// ancient sample becomes a modern one), a NUL byte splits a value in two and
// /dev/zero is an endless run of blank lines. Every reader of an input file
// therefore reads through this one: it refuses a line longer than the limit
// and a line holding a NUL byte, naming the line, and it never reads more than
// the limit of one line past the start of a line, so that an endless input
// ends within one line's worth of reading.
#ifndef KESTRAVA2_CORE_INPUT_LINES_H
#define KESTRAVA2_CORE_INPUT_LINES_H

#include <istream>
#include <string>

#include "my_cstring.h"

// The longest line an input file may hold, in bytes, its line end excluded.
constexpr int MAX_INPUT_LINE_LENGTH = MY_STRING_MAX_LENGTH;

// How one line read by readInputLine ended.
enum class LineEnd {
  newline,     // at a line feed, which is consumed
  endOfInput,  // at the end of the input (text holds the last line, if any)
  tooLong,     // after MAX_INPUT_LINE_LENGTH bytes without a line end: text holds them, the rest is unread
  nulByte,     // at a NUL byte, which is consumed
  readError,   // the stream failed before the end of the input
};

// One line into text with read_line's rules (leading blanks, tabs and
// carriage returns passed over, the line feed not kept), but every byte of
// the line, the leading ones too, counts against the limit.
LineEnd readInputLine(std::istream& in, my_string& text);

// What is wrong with a line that ended so, to follow "line <n> " in a
// message: "is longer than the limit of 2500000 characters", "holds a NUL
// byte", "could not be read (input error)"; empty for a sound end.
std::string describeLineEnd(LineEnd end);

// The integer that the first line of the file at path begins with, as the
// stream extraction reads it ("5abc" gives 5): the announced count of a
// sample or genetic parameter file at a glance. 0 when the file cannot be
// opened, its first line cannot be read whole or begins with no integer.
int leadingCountOfFile(const char* path);

// The lines of one input, counted from 1, blank ones included.
//
//   InputLines lines(in);
//   my_string text;
//   while (lines.next(text)) ...
//   if (lines.failed()) ... lines.lineNumber(), lines.fault()
class InputLines {
 public:
  explicit InputLines(std::istream& in) : in_(in) {}

  // The next line into text; false at the end of the input, and at a line
  // that cannot be read whole (then failed() is true, lineNumber() is that
  // line's number and nothing more is read).
  bool next(my_string& text);
  // Number (from 1) of the line read last, or of the faulty line.
  int lineNumber() const { return lineNumber_; }
  bool failed() const { return end_ != LineEnd::newline && end_ != LineEnd::endOfInput; }
  // "line <n> is longer than ...", "line <n> holds a NUL byte"; empty when
  // nothing failed.
  std::string fault() const;
  // The same without the line: "holds a NUL byte", ...
  std::string faultReason() const { return describeLineEnd(end_); }

 private:
  std::istream& in_;
  int lineNumber_ = 0;
  LineEnd end_ = LineEnd::newline;
  bool ended_ = false;
};

#endif
