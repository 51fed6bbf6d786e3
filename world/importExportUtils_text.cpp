/*
 * Splits input lines into blank-separated words and turns single words into checked numbers, with
 * error messages that quote them. splitWords feeds both readers: LineReader passes over lines that
 * hold no word, while WordReader keeps the words of the current line and refills from the next
 * line once they are used up. The read*Word functions return an empty string on success and
 * otherwise a message built around shortWord.
 */
#include "importExportUtils_text.h"

#include <cmath>
#include <limits>

namespace {

// Space, tab, carriage return, newline, vertical tab and form feed each end a word.
bool endsWord(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

constexpr std::size_t kQuotedLength = 200;

}  // namespace

std::vector<std::string> splitWords(const my_string& line) {
  std::vector<std::string> words;
  std::string word;
  for (int i = 0; i < line.size(); ++i) {
    if (!endsWord(static_cast<unsigned char>(line[i]))) {
      word += line[i];
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // Keeps the last word of a line that does not end in a blank.
  if (!word.empty()) words.push_back(word);
  return words;
}

bool LineReader::nextWords(std::vector<std::string>& words) {
  while (lines_.next(text_)) {
    words = splitWords(text_);
    if (!words.empty()) return true;
  }
  return false;
}

bool WordReader::next(std::string& word) {
  // A loop rather than an if, so lines without words are skipped; at the start both counts are 0,
  // which forces the first read.
  while (position_ == words_.size()) {
    if (!lines_.next(text_)) {
      word.clear();
      return false;
    }
    words_ = splitWords(text_);
    position_ = 0;
  }
  word = words_[position_++];
  return true;
}

std::string shortWord(const std::string& word) {
  if (word.size() <= kQuotedLength) return word;
  // A 250-character word gives its first 200 characters followed by "... (50 more characters)".
  return word.substr(0, kQuotedLength) + "... (" + std::to_string(word.size() - kQuotedLength) + " more characters)";
}

std::string quoteLine(const std::string& line) {
  std::string quoted(1, '\'');
  quoted += shortWord(line);
  quoted += '\'';
  return quoted;
}

std::string readIntWord(const std::string& word, const char* what, int& value) {
  const NumberProblem problem = parseInt32(word.c_str(), value);
  if (problem == NumberProblem::none) return std::string();
  return std::string("the ") + what + " '" + shortWord(word) + "' " + describeNumberProblem(problem, true);
}

std::string readFiniteWord(const std::string& word, const char* what, double& value) {
  const NumberProblem problem = parseFiniteDouble(word.c_str(), value);
  if (problem == NumberProblem::none) return std::string();
  return std::string("the ") + what + " '" + shortWord(word) + "' " + describeNumberProblem(problem, false);
}

std::string readFloatWord(const std::string& word, const char* what, float& value) {
  double parsed = 0.0;
  std::string fault = readFiniteWord(word, what, parsed);
  // A finite double beyond the float range, such as 1e39, is refused; value is left unchanged on
  // any fault.
  if (fault.empty() && std::fabs(parsed) > std::numeric_limits<float>::max()) {
    fault = std::string("the ") + what + " '" + shortWord(word) + "' is too large";
  }
  if (fault.empty()) value = static_cast<float>(parsed);
  return fault;
}

std::string inFileLine(const my_string& path, int line) {
  std::string where = std::string(" (file '") + path.c_str() + "'";
  // A line of 0 or below leaves out the line part.
  if (line > 0) where += ", line " + std::to_string(line);
  return where + ")";
}
