// The system's own string type and its character-array helpers.
//
// Every key, value, file name, message and line of text input lives in a
// my_string. Its three readers (read_line, operator>> and read_to_delim)
// decide how every text input file is cut into lines and words, so their
// rules on blanks, tabs, carriage returns, NUL bytes and the end of input are
// part of the file formats and must not drift.
#ifndef KESTRAVA2_CORE_MY_CSTRING_H
#define KESTRAVA2_CORE_MY_CSTRING_H

#include <fstream>
#include <iosfwd>
#include <istream>
#include <ostream>

// Longest text any operation produces; longer results are refused silently.
constexpr int MY_STRING_MAX_LENGTH = 2500000;
// Construction from a character array accepts fewer characters than this.
constexpr int MY_STRING_MAX_CONSTRUCT = 10000;
// From this length on, a single-character append doubles the room instead of
// adding delta bytes.
constexpr int MY_STRING_GEOMETRIC_GROWTH = 4096;

class my_string {
 public:
  my_string();
  my_string(const char* text);  // NOLINT: implicit by design, texts mix freely
  my_string(const my_string& other);
  ~my_string();

  my_string& operator=(const my_string& other);
  my_string& operator=(const char* text);
  my_string& operator=(int value);
  my_string& operator=(char c);
  my_string& operator=(float value);

  my_string& operator+=(const my_string& other);
  my_string& operator+=(const char* text);
  my_string& operator+=(char c);

  // Access to the text (always NUL-terminated) and its length.
  const char* c_str() const { return buffer; }
  int size() const { return length; }
  int get_capacity() const { return capacity; }
  int get_delta() const { return delta; }
  char operator[](int i) const { return buffer[i]; }

  bool is_null() const { return length == 0; }
  bool empty() const { return length == 0; }

  int contains(const char* text) const;
  int contains(char c) const;
  int contains(const my_string& text) const;
  // Index of the FIRST occurrence of text (path cuts at ".sam", ".col" and
  // ".txt" rely on this); -1 when absent, empty or longer than this text.
  int rfind(const my_string& text) const;
  int find_first_of(char c) const;
  int find_first_of(char c, int position) const;

  my_string extract_before(char c) const;
  my_string extract_after(char c) const;
  my_string extract_before_doubleSlash() const;
  my_string extract_sub_str(char delimiter);
  my_string convert_blank_to_html_blank() const;

  void trim_blanks();
  void remove_blanks();
  void rm_path();
  void extract_path();
  void Upper();
  void to_upper();
  void Lower();
  void to_lower();
  void remove(int start, int count);
  void convert_to_slash();
  void convert_to_html_slash();
  void convert_to_underline();

  int toInt() const;
  double toDouble() const;

  // Readers. See the .cpp for the exact cutting rules.
  int read_line(std::istream& in);
  void read_to_delim(std::istream& in);
  void read_to_delim(std::istream& in, char delimiter);
  void read_token(std::istream& in);
  bool GetNextQuota(std::istream& in);

  friend std::istream& operator>>(std::istream& in, my_string& s);
  friend std::ostream& operator<<(std::ostream& out, const my_string& s);

 private:
  char* buffer;
  int delta;
  int length;
  int capacity;
  char* scratch;

  void make_empty();
  void replace_buffer(int new_size);
  void assign_text(const char* text, int len);
  void append_char(char c);
};

my_string operator+(const my_string& a, const my_string& b);
my_string operator+(const my_string& a, const char* b);

// Byte-wise order, as strcmp: the settings dictionary is sorted this way.
bool operator<(const my_string& a, const my_string& b);
bool operator==(const my_string& a, const my_string& b);
bool operator==(const my_string& a, const char* b);
bool operator!=(const my_string& a, const my_string& b);
bool operator!=(const my_string& a, const char* b);

// Strict reading of one number written as a word of an input file: the
// whole word must be the number, in decimal. What is wrong with a word that
// is not, for the messages that name it.
enum class NumberProblem {
  none,
  notANumber,    // empty, trailing text ("300abc"), hexadecimal, anything else
  notAnInteger,  // a decimal number with a fraction or an exponent ("300.7", "1e3")
  outOfRange,    // beyond the 32-bit int range, or beyond what a double holds
  notFinite,     // "nan", "inf", "infinity", with or without a sign
};

// Optional sign and digits only, within the 32-bit int range.
NumberProblem parseInt32(const char* text, int& value);
// Optional sign, digits with an optional decimal point and fraction, an
// optional exponent; the value must be finite.
NumberProblem parseFiniteDouble(const char* text, double& value);
// "is not a number", "is not an integer", "is beyond the 32-bit range" (or
// "is too large" for a double), "is not a finite number"; empty for none.
const char* describeNumberProblem(NumberProblem problem, bool integer);

// Character-array helpers of the toolkit.
char* my_strcpy(char* destination, const char* source);
char* my_strcat(char* buffer, const char* text);
char* my_strtok_right(char* text, char c);
char** dupargv(char** vector);

#endif
