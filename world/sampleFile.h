// The sample file: line 1 the declared number of samples, then one sample
// per line: a name, a size (gene copies), a layer, the y and the x
// coordinate and an optional generation. One reader for every reading of
// it: the World's checks of a finished demographic phase and the genetic
// phase's sample reading.
//
//   SampleFileReader reader(path);
//   int count = 0;
//   if (!reader.isOpen() || !reader.readCount(count)) ...   // reader.problem() says why
//   SampleLine line;
//   for (int i = 0; i < count; ++i) {
//     if (reader.next(line) != SampleFileReader::SAMPLE_OK) break;   // reader.problem()
//     ...
//   }
#ifndef KESTRAVA2_WORLD_SAMPLEFILE_H
#define KESTRAVA2_WORLD_SAMPLEFILE_H

#include <fstream>
#include <string>

#include "input_lines.h"
#include "my_cstring.h"

// One sample line of a sample file.
struct SampleLine {
  my_string name;  // first word of the line (ends at the first blank or tab, read with read_to_delim)
  int size = 0;  // gene copies
  int layer = 0;
  float y = 0.0f;  // map coordinates
  float x = 0.0f;
  bool hasGeneration = false;  // a word followed x
  int generation = 0;  // that word, a whole number
  int lineNumber = 0;  // 1-based line number in the file
};

// Lines are read whole (InputLines), so a line may end in CRLF; blank lines
// are passed over, and a line that cannot be read whole (longer than the
// limit, a NUL byte) is refused as malformed. The values after the name come from the rest of the line by
// standard stream extraction, and each must end at a blank or the line's end
// ("12a" is no size). A trailing carriage return, or a word made only of
// blanks, is no value. Counts and generations are whole numbers ("5.5",
// "150abc" and "abc" are refused, not read as 5, 150 or 0), and a line holds
// nothing after its fields. A message quotes at most a few hundred
// characters of a line.
class SampleFileReader {
 public:
  explicit SampleFileReader(const my_string& path);
  bool isOpen() const;
  const my_string& path() const;
  // The first line: the declared number of samples, a whole number alone
  // on its line. false (with problem() set, naming file and line) when it
  // holds none or more.
  bool readCount(int& count);
  enum Result { SAMPLE_OK, SAMPLE_END, SAMPLE_MALFORMED };
  // The next sample line. SAMPLE_END when the file ends before it
  // (problem() names the file and how many lines were missing);
  // SAMPLE_MALFORMED when the line is cut short, or its size, layer or
  // generation is not a whole number, or the size is negative, or y/x is not
  // a number, or a word follows the generation, or the name holds a double
  // quote, a brace or a tab (problem() names the file, the line number and
  // the line's text).
  Result next(SampleLine& line);
  // After the declared samples: true when no line but blank ones follows;
  // false, with problem() naming the line, when one does.
  bool endsHere();
  const std::string& problem() const;

 private:
  // The next line of the file into text (empty on entry); false when the
  // file has ended before it.
  bool readLine(my_string& text);
  // The next line that holds a word; false when the file has ended before.
  bool readContentLine(my_string& text);
  // The values after the name; an empty text when they are all there and
  // right, else what is wrong with the first that is not.
  static std::string readValues(std::istream& fields, SampleLine& line);
  // "line n of the sample file 'path'" for the line read last.
  std::string lastLine() const;

  std::ifstream in_;
  InputLines lines_;
  my_string path_;
  std::string problem_;
  int linesRead_ = 0;
  int declared_ = -1;     // the count of line 1; -1 until it is read
  int samplesAsked_ = 0;  // calls of next so far
};

#endif
