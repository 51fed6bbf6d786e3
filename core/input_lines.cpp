/*
 * Reads input lines one byte at a time with get() under a byte budget, so readInputLine stops
 * within MAX_INPUT_LINE_LENGTH bytes of reading however long or endless the input is. InputLines
 * wraps it with a line count and an end that sticks, and describeLineEnd turns a faulty end into
 * the text of a message.
 */
#include "input_lines.h"

#include <cstdio>
#include <fstream>
#include <sstream>

LineEnd readInputLine(std::istream& in, my_string& text) {
  text = "";
  int read = 0;
  int c = in.get();
  // Leading blanks use up the same budget as the text, so an endless run of spaces or carriage
  // returns still ends as tooLong.
  while (c == ' ' || c == '\t' || c == '\r') {
    if (++read > MAX_INPUT_LINE_LENGTH) return LineEnd::tooLong;
    c = in.get();
  }
  while (c != EOF) {
    if (c == '\n') return LineEnd::newline;
    if (c == '\0') return LineEnd::nulByte;
    if (++read > MAX_INPUT_LINE_LENGTH) return LineEnd::tooLong;
    text += static_cast<char>(c);
    c = in.get();
  }
  // get() also delivers nothing when the device fails: that is no end.
  return in.bad() ? LineEnd::readError : LineEnd::endOfInput;
}

std::string describeLineEnd(LineEnd end) {
  switch (end) {
    case LineEnd::tooLong:
      return "is longer than the limit of " + std::to_string(MAX_INPUT_LINE_LENGTH) + " characters";
    case LineEnd::nulByte:
      return "holds a NUL byte";
    case LineEnd::readError:
      return "could not be read (input error)";
    case LineEnd::newline:
    case LineEnd::endOfInput:
      break;
  }
  return std::string();
}

bool InputLines::next(my_string& text) {
  if (ended_) return false;
  end_ = readInputLine(in_, text);
  // Empty text at the end of the input is no line at all, while a last line without a line feed is
  // still counted and returned.
  if (end_ == LineEnd::endOfInput && text.empty()) {
    ended_ = true;
    return false;
  }
  ++lineNumber_;
  if (!failed()) return true;
  // A fault ends the reading for good: later calls return false at once, and lineNumber_ stays on
  // the faulty line for fault().
  ended_ = true;
  return false;
}

std::string InputLines::fault() const {
  if (!failed()) return std::string();
  return "line " + std::to_string(lineNumber_) + " " + describeLineEnd(end_);
}

int leadingCountOfFile(const char* path) {
  std::ifstream in(path);
  if (!in.is_open()) return 0;
  my_string line;
  const LineEnd end = readInputLine(in, line);
  // A first line that is too long, holds a NUL byte or cannot be read gives 0, like a file that
  // cannot be opened.
  if (end != LineEnd::newline && end != LineEnd::endOfInput) return 0;
  int count = 0;
  std::istringstream(line.c_str()) >> count;
  return count;
}
