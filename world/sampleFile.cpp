/*
 * Reads the sample file through SampleFileReader: readCount takes the declared count from the
 * first line holding a word, next parses one sample line per call, and endsHere confirms that only
 * blank lines follow. Each failure stores a message in problem_ naming the file and the line, and
 * quoting the line when one was read; the methods return false or a Result instead of throwing.
 * linesRead_ counts every physical line, blank ones included, so the line numbers in messages
 * match the file. declared_ and samplesAsked_ let next say how many sample lines are missing when
 * the file ends early.
 */
#include "sampleFile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "importExportUtils_text.h"

namespace {

// Missing is used when only whitespace remains; Wrong is used when extraction fails or the value
// runs into another character.
enum class ValueRead { Read, Missing, Wrong };

bool isBlankChar(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One value by standard extraction; it must end at a blank or the end of the
// line ("12a" and "1.5" are no int, "2x" no float).
template <class T>
ValueRead readValue(std::istream& in, T& value) {
  in >> std::ws;
  // End of file is tested after skipping whitespace and before extraction, so an absent value is
  // told apart from a bad one.
  if (in.eof()) return ValueRead::Missing;
  if (!(in >> value)) return ValueRead::Wrong;
  // For "12a" the int extraction stops at 12, and peek then sees 'a', giving Wrong; for "1.5" read
  // as an int, peek sees '.'.
  const int next = in.peek();
  return next == std::char_traits<char>::eof() || std::isspace(next) ? ValueRead::Read : ValueRead::Wrong;
}

// Why a value is not there or not right; empty when it was read.
std::string fault(ValueRead r, const char* what, const char* kind) {
  // Missing with "size" gives "the line ends before its size"; Wrong with "y" and "a number" gives
  // "its y is not a number".
  if (r == ValueRead::Read) return std::string();
  if (r == ValueRead::Missing) return std::string("the line ends before its ") + what;
  return std::string("its ") + what + " is not " + kind;
}

// The line as a message quotes it, without the carriage return of a CRLF
// end, cut when it is long.
std::string quoted(const my_string& text) {
  // Every trailing carriage return is removed, not just one, before quoteLine shortens the line.
  std::string shown = text.c_str();
  while (!shown.empty() && shown.back() == '\r') shown.pop_back();
  return quoteLine(shown);
}

// The project file writes sample names between double quotes and braces,
// one per tab-separated field: a name must not hold these.
bool nameBreaksTheProjectFile(const my_string& name) {
  for (int i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '"' || c == '{' || c == '}' || c == '\t') return true;
  }
  return false;
}

bool onlyBlanks(const my_string& word) {
  for (int i = 0; i < word.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 non-negative; an empty line counts as only
    // blanks, so readContentLine skips it.
    if (!isBlankChar(static_cast<unsigned char>(word[i]))) return false;
  }
  return true;
}

}  // namespace

// in_ is declared before lines_, so the stream is opened before InputLines is built on it.
SampleFileReader::SampleFileReader(const my_string& path) : in_(path.c_str()), lines_(in_), path_(path) {}

bool SampleFileReader::isOpen() const { return in_.is_open(); }

const my_string& SampleFileReader::path() const { return path_; }

const std::string& SampleFileReader::problem() const { return problem_; }

bool SampleFileReader::readLine(my_string& text) {
  // The count rises even when no line is returned, so after the last line it stands one past the
  // end; this is why next reports linesRead_ - 1.
  ++linesRead_;
  if (lines_.next(text)) return true;
  // Only a read failure sets problem_ here; a plain end of file leaves the message to the caller.
  if (lines_.failed()) problem_ = lastLine() + " " + lines_.faultReason();
  return false;
}

bool SampleFileReader::readContentLine(my_string& text) {
  for (;;) {
    // text is reset because readLine expects it empty on entry.
    text = my_string();
    if (!readLine(text)) return false;
    if (!onlyBlanks(text)) return true;
  }
}

std::string SampleFileReader::lastLine() const {
  return "line " + std::to_string(linesRead_) + " of the sample file '" + path_.c_str() + "'";
}

bool SampleFileReader::readCount(int& count) {
  // Openness is tested here too, so a caller that skips isOpen still gets a message.
  if (!isOpen()) {
    problem_ = std::string("the sample file '") + path_.c_str() + "' cannot be opened";
    return false;
  }
  my_string text;
  if (!readContentLine(text)) {
    // A line that could not be read has already left its message in problem_.
    if (lines_.failed()) return false;
    problem_ = std::string("the sample file '") + path_.c_str() + "' is empty: its first line must give the number "
               "of samples";
    return false;
  }
  const std::vector<std::string> words = splitWords(text);
  int value = 0;
  std::string why = readIntWord(words[0], "number of samples", value);
  // For "12 samples" the message becomes "the number of samples is followed by 'samples'".
  if (why.empty() && words.size() > 1) why = "the number of samples is followed by '" + shortWord(words[1]) + "'";
  if (why.empty()) {
    count = value;
    // declared_ is kept for the missing-line count in next and for the message of endsHere.
    declared_ = value;
    return true;
  }
  problem_ = lastLine() + ": " + why + ": " + quoted(text);
  return false;
}

std::string SampleFileReader::readValues(std::istream& fields, SampleLine& line) {
  // The checks stop at the first fault, in the order size, sign of size, layer, y, x; for "A 10 1
  // 2.5" the result is "the line ends before its x".
  std::string why = fault(readValue(fields, line.size), "size", "a whole number");
  if (why.empty() && line.size < 0) why = "its size is negative (" + std::to_string(line.size) + ")";
  if (why.empty()) why = fault(readValue(fields, line.layer), "layer", "a whole number");
  if (why.empty()) why = fault(readValue(fields, line.y), "y", "a number");
  if (why.empty()) why = fault(readValue(fields, line.x), "x", "a number");
  if (!why.empty()) return why;
  std::string word;
  // Without a fifth word the line is complete and why is still empty.
  if (!(fields >> word)) return why;
  // The flag is set before the word is parsed, so a refused generation also leaves it true; the
  // caller gets SAMPLE_MALFORMED in that case.
  line.hasGeneration = true;
  // parseInt32 takes the whole word, so "150abc" is refused rather than read as 150.
  if (parseInt32(word.c_str(), line.generation) != NumberProblem::none) {
    return "its generation '" + shortWord(word) + "' is not a whole number";
  }
  if (fields >> word) return "the word '" + shortWord(word) + "' follows its generation";
  return why;
}

SampleFileReader::Result SampleFileReader::next(SampleLine& line) {
  // Resetting the line keeps fields such as hasGeneration from carrying over from an earlier call.
  line = SampleLine();
  ++samplesAsked_;
  my_string text;
  if (!readContentLine(text)) {
    if (lines_.failed()) return SAMPLE_MALFORMED;
    std::ostringstream out;
    out << "the sample file '" << path_.c_str() << "' ends after line " << linesRead_ - 1;
    if (declared_ >= 0) {
      // With 5 declared and the file ending at the fourth call, samplesAsked_ is 4, so 5 - 4 + 1 =
      // 2 lines are reported missing.
      out << ": " << declared_ - samplesAsked_ + 1 << " of its " << declared_ << " sample lines are missing";
    }
    problem_ = out.str();
    return SAMPLE_END;
  }
  line.lineNumber = linesRead_;
  std::istringstream fields(text.c_str());
  line.name.read_to_delim(fields);
  std::string why = readValues(fields, line);
  // The name is checked after the values, so a line with both faults reports the value.
  if (why.empty() && nameBreaksTheProjectFile(line.name)) {
    why = "its name holds a double quote, a brace or a tab";
  }
  if (!why.empty()) {
    problem_ = lastLine() + ": " + why + ": " + quoted(text);
    return SAMPLE_MALFORMED;
  }
  return SAMPLE_OK;
}

bool SampleFileReader::endsHere() {
  my_string text;
  // The end of the file without a read failure is the good case; a read failure returns false with
  // problem_ already set.
  if (!readContentLine(text)) return !lines_.failed();
  problem_ = lastLine() + " follows the last of the " + std::to_string(declared_) +
             " samples announced on its first line: " + quoted(text);
  return false;
}
