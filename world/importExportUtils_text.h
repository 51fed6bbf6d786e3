// Reading the text input files line by line or word by word while keeping
// the line each word comes from, and their numbers strictly, so that every
// message can name the file, the line and the value at fault.
#ifndef KESTRAVA2_WORLD_IMPORTEXPORTUTILS_TEXT_H
#define KESTRAVA2_WORLD_IMPORTEXPORTUTILS_TEXT_H

#include <istream>
#include <string>
#include <vector>

#include "input_lines.h"
#include "my_cstring.h"

// The words of one line, separated by blanks, tabs or carriage returns.
std::vector<std::string> splitWords(const my_string& line);

// The lines of a file that hold at least one word, with their numbers
// (blank lines are passed over but counted). A line that cannot be read
// whole (too long, a NUL byte) ends the reading: nextWords returns false and
// failed() tells it from the end of the file.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : lines_(in) {}
  // The words of the next line that holds any; false at the end of the file
  // or at a line that cannot be read whole.
  bool nextWords(std::vector<std::string>& words);
  // Number (from 1) of the line read last.
  int lineNumber() const { return lines_.lineNumber(); }
  bool failed() const { return lines_.failed(); }
  // What is wrong with the line that ended the reading: "holds a NUL
  // byte", ...; empty when nothing failed.
  std::string faultReason() const { return lines_.faultReason(); }

 private:
  InputLines lines_;
  my_string text_;
};

// The words of a file whose line breaks carry no meaning, each with the
// number of the line it stands on. Read line by line, so that a line that
// cannot be read whole ends the reading as in LineReader.
class WordReader {
 public:
  explicit WordReader(std::istream& in) : lines_(in) {}
  // The next word; false at the end of the file or at a line that cannot be
  // read whole.
  bool next(std::string& word);
  // Number (from 1) of the line of the word read last, or of the last line
  // read when next found no more word.
  int lineNumber() const { return lines_.lineNumber(); }
  bool failed() const { return lines_.failed(); }
  std::string fault() const { return lines_.fault(); }
  std::string faultReason() const { return lines_.faultReason(); }

 private:
  InputLines lines_;
  my_string text_;
  std::vector<std::string> words_;
  std::size_t position_ = 0;
};

// An empty text when word is wholly an int (then stored in value); else
// "the <what> '<word>' " and what is wrong with it.
std::string readIntWord(const std::string& word, const char* what, int& value);
// The same for a finite decimal number.
std::string readFiniteWord(const std::string& word, const char* what, double& value);
// The same for a finite decimal number that a float holds.
std::string readFloatWord(const std::string& word, const char* what, float& value);

// A word as a message shows it: cut after kQuotedLength characters, with
// the number of characters left out, so that a megabyte line cannot flood
// the log.
std::string shortWord(const std::string& word);
// A line of an input file as a message quotes it: shortWord between single
// quotes.
std::string quoteLine(const std::string& line);

// " (file '<path>', line <n>)", or " (file '<path>')" when line is 0.
std::string inFileLine(const my_string& path, int line);

#endif
