/*
 * Implements my_string, a growable text kept NUL-terminated at buffer[length], with strict number
 * parsers, byte-wise stream readers and helpers for C character arrays. Growth goes through
 * assign_text, which reallocates exactly, or replace_buffer, after which the caller sets capacity.
 * An assignment or append that would pass MY_STRING_MAX_LENGTH leaves the text unchanged, and a
 * source lying inside the object's own buffer is copied first. The readers pull single bytes with
 * get() and pass them to append_char, which drops NUL bytes and any character past the limit.
 */
#include "my_cstring.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

constexpr int kDefaultSize = 10;

bool is_blank_or_tab(int c) { return c == ' ' || c == '\t'; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Index of the first occurrence of needle in hay, or -1.
int first_occurrence(const char* hay, int hay_len, const char* needle, int needle_len) {
  // An empty needle is never found, so contains("") answers 0; first_occurrence("a//b", 4, "//",
  // 2) gives 1.
  if (needle_len <= 0 || needle_len > hay_len) return -1;
  for (int i = 0; i + needle_len <= hay_len; ++i) {
    if (std::memcmp(hay + i, needle, static_cast<size_t>(needle_len)) == 0) return i;
  }
  return -1;
}

// Whether p points into the block [block, block + size); std::less gives a
// total order even for pointers into unrelated blocks.
bool points_into(const char* p, const char* block, int size) {
  const std::less<const char*> before;
  return !before(p, block) && before(p, block + size);
}

// Both '/' and '\\' count as separators, whatever the platform; the index of the last one is
// returned, or -1.
int last_separator(const char* text, int len) {
  for (int i = len - 1; i >= 0; --i) {
    if (is_separator(text[i])) return i;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and buffer management

my_string::my_string()
    : buffer(new char[kDefaultSize]), delta(10), length(0), capacity(kDefaultSize), scratch(nullptr) {
  // Even an empty object holds a terminated text, so its buffer can always be read as a C string.
  buffer[0] = '\0';
}

my_string::my_string(const char* text) : my_string() {
  if (text == nullptr) return;
  const size_t len = std::strlen(text);
  // A text of MY_STRING_MAX_CONSTRUCT bytes or more leaves the object empty instead of failing.
  if (len >= static_cast<size_t>(MY_STRING_MAX_CONSTRUCT)) return;
  delete[] buffer;
  // Two bytes beyond the text: "abc" gets a capacity of 5.
  capacity = static_cast<int>(len) + 2;
  buffer = new char[static_cast<size_t>(capacity)];
  std::memcpy(buffer, text, len + 1);
  length = static_cast<int>(len);
}

my_string::my_string(const my_string& other) : my_string() { *this = other; }

my_string::~my_string() {
  delete[] buffer;
  delete[] scratch;
}

// The old text travels through `scratch` while the buffer is replaced, so
// that a text can be re-read from the object itself during the swap.
void my_string::replace_buffer(int new_size) {
  scratch = new char[static_cast<size_t>(length) + 1];
  std::memcpy(scratch, buffer, static_cast<size_t>(length));
  scratch[length] = '\0';
  delete[] buffer;
  buffer = nullptr;
  try {
    buffer = new char[static_cast<size_t>(new_size)];
  } catch (...) {
    // Keep the object valid: the old text stays in a buffer of its own size.
    buffer = scratch;
    // The old buffer holds exactly length + 1 bytes, so capacity is shrunk to match before the
    // exception goes on.
    capacity = length + 1;
    scratch = nullptr;
    throw;
  }
  std::memcpy(buffer, scratch, static_cast<size_t>(length) + 1);
  delete[] scratch;
  scratch = nullptr;
}

void my_string::make_empty() {
  // Only a buffer too small for a terminator plus one character is replaced; otherwise the
  // existing room is kept.
  if (capacity <= 1) {
    delete[] buffer;
    buffer = new char[2];
    capacity = 2;
  }
  length = 0;
  buffer[0] = '\0';
}

void my_string::assign_text(const char* text, int len) {
  // A text over the limit is ignored and the old content stays.
  if (len > MY_STRING_MAX_LENGTH) return;
  // In place only when the text, its terminator and a spare byte fit: with capacity 10, up to 8
  // characters stay in place and 9 reallocate to 11 bytes.
  if (len + 1 < capacity) {
    std::memmove(buffer, text, static_cast<size_t>(len));
  } else {
    char* fresh = new char[static_cast<size_t>(len) + 2];
    std::memcpy(fresh, text, static_cast<size_t>(len));
    delete[] buffer;
    buffer = fresh;
    capacity = len + 2;
  }
  length = len;
  buffer[length] = '\0';
}

my_string& my_string::operator=(const my_string& other) {
  // The other's length is used, not strlen, and assigning an object to itself changes nothing.
  if (this != &other) assign_text(other.buffer, other.length);
  return *this;
}

my_string& my_string::operator=(const char* text) {
  // A null pointer gives an empty text.
  if (text == nullptr) {
    make_empty();
    return *this;
  }
  const size_t len = std::strlen(text);
  if (len > static_cast<size_t>(MY_STRING_MAX_LENGTH)) return *this;
  // The source may live inside this very buffer: copy through a temporary.
  if (points_into(text, buffer, capacity)) {
    // The copy has its own buffer, so src stays readable while assign_text may free this one.
    my_string copy(*this);
    const char* src = copy.buffer + (text - buffer);
    assign_text(src, static_cast<int>(len));
    return *this;
  }
  assign_text(text, static_cast<int>(len));
  return *this;
}

my_string& my_string::operator=(int value) {
  // 22 bytes hold any int; "-2147483648" takes 11 characters plus the terminator.
  if (capacity < 20) {
    delete[] buffer;
    buffer = new char[22];
    capacity = 22;
  }
  length = std::snprintf(buffer, static_cast<size_t>(capacity), "%d", value);
  return *this;
}

my_string& my_string::operator=(char c) {
  const char text[2] = {c, '\0'};
  assign_text(text, c == '\0' ? 0 : 1);
  return *this;
}

my_string& my_string::operator=(float value) {
  // "%f" of a large float needs more than the customary 42 bytes; size the
  // buffer from the formatted length so no value can overrun it.
  const int needed = std::snprintf(nullptr, 0, "%f", static_cast<double>(value));
  // A buffer of 39 bytes or less is replaced by one of at least 42; FLT_MAX prints as 39 digits
  // and ".000000", so needed is 46 and size becomes 48.
  int size = capacity;
  if (capacity <= 39) size = 42;
  if (needed + 1 > size) size = needed + 2;
  if (size != capacity) {
    delete[] buffer;
    buffer = new char[static_cast<size_t>(size)];
    capacity = size;
  }
  length = std::snprintf(buffer, static_cast<size_t>(capacity), "%f", static_cast<double>(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Appending

my_string& my_string::operator+=(const my_string& other) {
  // Appending an object to itself goes through a copy, because the buffer it reads from may be
  // replaced during the append.
  if (this == &other) {
    const my_string copy(other);
    return *this += copy;
  }
  const long sum = static_cast<long>(length) + other.length;
  // Past the limit nothing is appended and the text stays as it was.
  if (sum > MY_STRING_MAX_LENGTH) return *this;
  // Growth here is exact: a 6-character text with capacity 8 plus 4 more gives sum 10 and a new
  // capacity of 12.
  if (sum + 1 >= capacity) {
    replace_buffer(static_cast<int>(sum) + 2);
    // replace_buffer leaves capacity alone when it succeeds, so the new size is recorded here.
    capacity = static_cast<int>(sum) + 2;
  }
  std::memcpy(buffer + length, other.buffer, static_cast<size_t>(other.length));
  length = static_cast<int>(sum);
  buffer[length] = '\0';
  return *this;
}

my_string& my_string::operator+=(const char* text) {
  if (text == nullptr) return *this;
  const size_t len = std::strlen(text);
  if (len > static_cast<size_t>(MY_STRING_MAX_LENGTH)) return *this;
  if (points_into(text, buffer, capacity)) {
    // Copy through a temporary of any length: construction from a character
    // array would refuse a text of 10,000 characters or more.
    my_string copy;
    copy.assign_text(text, static_cast<int>(len));
    return *this += copy;
  }
  const long sum = static_cast<long>(length) + static_cast<long>(len);
  if (sum > MY_STRING_MAX_LENGTH) return *this;
  if (sum + 1 >= capacity) {
    replace_buffer(static_cast<int>(sum) + 2);
    capacity = static_cast<int>(sum) + 2;
  }
  std::memcpy(buffer + length, text, len);
  length = static_cast<int>(sum);
  buffer[length] = '\0';
  return *this;
}

void my_string::append_char(char c) {
  if (c == '\0') return;  // a NUL byte never becomes part of a text
  if (length + 1 > MY_STRING_MAX_LENGTH) return;
  if (length + 2 >= capacity) {
    // Short texts grow by delta; a long one doubles its room, so that a
    // line of megabytes read one character at a time costs linear time.
    const int room = length < MY_STRING_GEOMETRIC_GROWTH ? delta : length;
    replace_buffer(room + length + 2);
    capacity = room + length + 1;
  }
  buffer[length++] = c;
  buffer[length] = '\0';
}

my_string& my_string::operator+=(char c) {
  append_char(c);
  return *this;
}

my_string operator+(const my_string& a, const my_string& b) {
  my_string result;
  // A concatenation that would pass the limit yields an empty text, not a shortened one.
  if (static_cast<long>(a.size()) + b.size() > MY_STRING_MAX_LENGTH) return result;
  result = a;
  result += b;
  return result;
}

my_string operator+(const my_string& a, const char* b) {
  my_string result;
  const size_t len = b == nullptr ? 0 : std::strlen(b);
  // The same rule as above; a null b counts as length 0 and appending it changes nothing.
  if (static_cast<size_t>(a.size()) + len > static_cast<size_t>(MY_STRING_MAX_LENGTH)) return result;
  result = a;
  result += b;
  return result;
}

bool operator<(const my_string& a, const my_string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; }
bool operator==(const my_string& a, const my_string& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }
// A null pointer equals no text, so != with a null pointer is true.
bool operator==(const my_string& a, const char* b) { return b != nullptr && std::strcmp(a.c_str(), b) == 0; }
bool operator!=(const my_string& a, const my_string& b) { return !(a == b); }
bool operator!=(const my_string& a, const char* b) { return !(a == b); }

// ---------------------------------------------------------------------------
// Tests and searches

int my_string::contains(const char* text) const {
  if (text == nullptr) return 0;
  const size_t len = std::strlen(text);
  // The answer is 1 or 0, not a position; a needle longer than the text cannot occur.
  if (len > static_cast<size_t>(length)) return 0;
  return first_occurrence(buffer, length, text, static_cast<int>(len)) >= 0 ? 1 : 0;
}

int my_string::contains(char c) const {
  const char text[2] = {c, '\0'};
  return contains(text);
}

int my_string::contains(const my_string& text) const { return contains(text.buffer); }

// Returns the index of the first occurrence of text, or -1.
int my_string::rfind(const my_string& text) const {
  return first_occurrence(buffer, length, text.buffer, text.length);
}

int my_string::find_first_of(char c) const { return find_first_of(c, 0); }

int my_string::find_first_of(char c, int position) const {
  // position == length is accepted and finds nothing; a negative position or one beyond the text
  // gives -1.
  if (position < 0 || position > length) return -1;
  for (int i = position; i < length; ++i) {
    if (buffer[i] == c) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Cuts

my_string my_string::extract_before(char c) const {
  my_string result;
  const int pos = find_first_of(c);
  // Without c the whole text is returned; extract_after behaves the same way.
  if (pos < 0) {
    result = *this;
  } else {
    result.assign_text(buffer, pos);
  }
  return result;
}

my_string my_string::extract_after(char c) const {
  my_string result;
  const int pos = find_first_of(c);
  if (pos < 0) {
    result = *this;
  } else {
    result.assign_text(buffer + pos + 1, length - pos - 1);
  }
  return result;
}

my_string my_string::extract_before_doubleSlash() const {
  my_string result;
  // Cuts at the first "//": "a.txt // note" gives "a.txt " with its blank; without "//" the whole
  // text is copied.
  const int pos = first_occurrence(buffer, length, "//", 2);
  result.assign_text(buffer, pos < 0 ? length : pos);
  return result;
}

my_string my_string::extract_sub_str(char delimiter) {
  int start = 0;
  while (start < length && buffer[start] == delimiter) ++start;
  int end = start;
  while (end < length && buffer[end] != delimiter) ++end;
  my_string result;
  result.assign_text(buffer + start, end - start);
  // Drop what was consumed, including the delimiter that ended the word.
  const int consumed = end < length ? end + 1 : end;
  // The + 1 moves the terminator as well.
  std::memmove(buffer, buffer + consumed, static_cast<size_t>(length - consumed) + 1);
  length -= consumed;
  return result;
}

my_string my_string::convert_blank_to_html_blank() const {
  my_string result;
  for (int i = 0; i < length; ++i) {
    // Only blanks become "%20"; every other character, tabs included, is copied as it is.
    if (buffer[i] == ' ') {
      result += "%20";
    } else {
      result += buffer[i];
    }
  }
  return result;
}

void my_string::trim_blanks() {
  int start = 0;
  while (start < length && is_blank_or_tab(buffer[start])) ++start;
  int end = length;
  while (end > start && is_blank_or_tab(buffer[end - 1])) --end;
  // A text of nothing but blanks ends with start == end and becomes empty.
  std::memmove(buffer, buffer + start, static_cast<size_t>(end - start));
  length = end - start;
  buffer[length] = '\0';
}

void my_string::remove_blanks() {
  int out = 0;
  for (int i = 0; i < length; ++i) {
    if (!is_blank_or_tab(buffer[i])) buffer[out++] = buffer[i];
  }
  length = out;
  buffer[length] = '\0';
}

void my_string::rm_path() {
  // A text without separator is a bare file name: it is kept whole.
  const int pos = last_separator(buffer, length);
  if (pos < 0) return;
  const int rest = length - pos - 1;
  // "dir/sub/file.txt" becomes "file.txt".
  std::memmove(buffer, buffer + pos + 1, static_cast<size_t>(rest));
  length = rest;
  buffer[length] = '\0';
}

void my_string::extract_path() {
  // The last separator is kept: "dir/sub/file.txt" becomes "dir/sub/", and a bare file name
  // becomes empty.
  const int pos = last_separator(buffer, length);
  length = pos + 1;  // 0 when there is no separator
  buffer[length] = '\0';
}

void my_string::Upper() {
  for (int i = 0; i < length; ++i) {
    // ASCII letters only; other bytes are left as they are, and the same holds for Lower.
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
  }
}

void my_string::to_upper() { Upper(); }

void my_string::Lower() {
  for (int i = 0; i < length; ++i) {
    if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] - 'A' + 'a');
  }
}

void my_string::to_lower() { Lower(); }

void my_string::remove(int start, int count) {
  // A negative start, a start at or past the end, or a count of zero or less changes nothing; a
  // count reaching the end cuts the text at start.
  if (start < 0 || count <= 0 || start >= length) return;
  if (start + count >= length) {
    length = start;
  } else {
    std::memmove(buffer + start, buffer + start + count, static_cast<size_t>(length - start - count));
    length -= count;
  }
  buffer[length] = '\0';
}

void my_string::convert_to_slash() {
  for (int i = 0; i < length; ++i) {
    if (buffer[i] == '\\') buffer[i] = '/';
  }
}

void my_string::convert_to_html_slash() { convert_to_slash(); }

void my_string::convert_to_underline() {
  for (int i = 0; i < length; ++i) {
    // "C:\\data/x" becomes "C__data_x".
    if (buffer[i] == '/' || buffer[i] == ':' || buffer[i] == '\\') buffer[i] = '_';
  }
}

// ---------------------------------------------------------------------------
// Numbers

int my_string::toInt() const {
  // strtol reads the leading integer; a result of 0 is trusted only when a '0' appears somewhere
  // in the text, so "abc" gives -1, "0" gives 0 and "a0" gives 0.
  if (length == 0) return -1;
  const long value = std::strtol(buffer, nullptr, 10);
  const int result = static_cast<int>(value);
  if (result == 0 && !contains('0')) return -1;
  return result;
}

// Lenient: trailing text is ignored and a text with no number gives 0.
double my_string::toDouble() const { return std::strtod(buffer, nullptr); }

// ---------------------------------------------------------------------------
// Strict numbers

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a decimal number at the start of text (sign, digits, fraction,
// exponent), 0 when there is none; integral tells whether it holds neither
// a decimal point nor an exponent.
int decimalLength(const char* text, bool& integral) {
  // "-12.5e3" gives 7 with integral false, "12." gives 3 with integral false, and "1e" gives 0
  // because the exponent has no digit.
  int i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  int digits = 0;
  while (isDigit(text[i])) ++i, ++digits;
  integral = true;
  if (text[i] == '.') {
    integral = false;
    ++i;
    while (isDigit(text[i])) ++i, ++digits;
  }
  // At least one digit before or after the point is needed, so "+", "." and "-." are no numbers.
  if (digits == 0) return 0;
  if (text[i] == 'e' || text[i] == 'E') {
    int j = i + 1;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (!isDigit(text[j])) return 0;
    while (isDigit(text[j])) ++j;
    integral = false;
    i = j;
  }
  return i;
}

// decimalLength already refuses these words; naming them here only gives them the notFinite
// message instead of notANumber.
bool namesNonFinite(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  my_string word(text);
  word.Lower();
  return word == "nan" || word == "inf" || word == "infinity";
}

}  // namespace

NumberProblem parseInt32(const char* text, int& value) {
  if (text == nullptr) return NumberProblem::notANumber;
  bool integral = true;
  const int n = decimalLength(text, integral);
  // The whole text must be the number: "12 " and "12abc" are notANumber, "12.0" is notAnInteger.
  if (n == 0 || text[n] != '\0') return NumberProblem::notANumber;
  if (!integral) return NumberProblem::notAnInteger;
  errno = 0;
  // strtoll reads into a long long so that values beyond int are caught: "2147483648" is
  // outOfRange.
  const long long parsed = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return NumberProblem::outOfRange;
  value = static_cast<int>(parsed);
  return NumberProblem::none;
}

NumberProblem parseFiniteDouble(const char* text, double& value) {
  if (text == nullptr) return NumberProblem::notANumber;
  if (namesNonFinite(text)) return NumberProblem::notFinite;
  bool integral = true;
  const int n = decimalLength(text, integral);
  if (n == 0 || text[n] != '\0') return NumberProblem::notANumber;
  const double parsed = std::strtod(text, nullptr);
  // A well-formed number may still overflow: "1e400" gives infinity and is outOfRange.
  if (!std::isfinite(parsed)) return NumberProblem::outOfRange;
  value = parsed;
  return NumberProblem::none;
}

const char* describeNumberProblem(NumberProblem problem, bool integer) {
  switch (problem) {
    case NumberProblem::none:
      return "";
    case NumberProblem::notANumber:
      // integer chooses the wording for fields that must be whole numbers.
      return integer ? "is not an integer" : "is not a number";
    case NumberProblem::notAnInteger:
      return "is not an integer (no fraction or exponent)";
    case NumberProblem::outOfRange:
      return integer ? "is beyond the 32-bit integer range" : "is too large";
    case NumberProblem::notFinite:
      return "is not a finite number";
  }
  return "";
}

// ---------------------------------------------------------------------------
// Readers
//
// Each reads single bytes with get(); the end of the input is known only
// from a get that delivers nothing, so every byte value is data.

int my_string::read_line(std::istream& in) {
  // Returns 1 when a line feed or NUL byte ended the line, 0 at the end of the input; a last line
  // without a line feed still fills the text but returns 0.
  make_empty();
  int c = in.get();
  while (c != EOF && (c == ' ' || c == '\t' || c == '\r')) c = in.get();
  while (c != EOF) {
    if (c == '\n' || c == '\0') return 1;
    append_char(static_cast<char>(c));
    c = in.get();
  }
  return 0;
}

std::istream& operator>>(std::istream& in, my_string& s) {
  s.make_empty();
  int c = in.get();
  while (c != EOF && (c == ' ' || c == '\t')) c = in.get();
  bool cut = false;  // a NUL byte cuts the stored text; the word is still consumed
  while (c != EOF) {
    // A blank or carriage return is consumed with the word, and a tab inside a word is kept; a
    // line feed is put back so the next reader still sees the line end.
    if (c == ' ' || c == '\r') return in;
    if (c == '\n') {
      in.putback('\n');
      return in;
    }
    if (c == '\0') cut = true;
    if (!cut) s.append_char(static_cast<char>(c));
    c = in.get();
  }
  return in;
}

void my_string::read_to_delim(std::istream& in) {
  make_empty();
  // On a failed stream the text is only emptied; the byte that ends the word is consumed.
  if (in.fail()) return;
  int c = in.get();
  while (c != EOF) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\0') return;
    append_char(static_cast<char>(c));
    c = in.get();
  }
}

void my_string::read_to_delim(std::istream& in, char delimiter) {
  make_empty();
  if (in.fail()) return;
  int c = in.get();
  while (c != EOF) {
    // get() delivers a byte as 0 to 255, so the delimiter is compared as an unsigned char; a line
    // feed or NUL byte also ends the field.
    if (c == static_cast<unsigned char>(delimiter) || c == '\n' || c == '\0') return;
    append_char(static_cast<char>(c));
    c = in.get();
  }
}

void my_string::read_token(std::istream& in) {
  make_empty();
  int c = in.get();
  while (c != EOF && (c == ' ' || c == '\t' || c == '\n')) c = in.get();
  while (c != EOF) {
    if (c == ' ' || c == '\t') return;
    if (c == '\n') {
      in.putback('\n');
      return;
    }
    append_char(static_cast<char>(c));
    c = in.get();
  }
}

bool my_string::GetNextQuota(std::istream& in) {
  // Appends the text between the next two double quotes on this line to what the object already
  // holds; false when a line feed comes first, true at the end of the input even with no quote or
  // an unclosed one.
  int c = in.get();
  while (c != EOF && c != '"') {
    if (c == '\n') return false;
    c = in.get();
  }
  if (c == EOF) return true;
  c = in.get();
  while (c != EOF && c != '"') {
    if (c == '\n') return false;
    append_char(static_cast<char>(c));
    c = in.get();
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const my_string& s) {
  // A null buffer puts the stream in error instead of writing; otherwise exactly length bytes are
  // written.
  if (s.buffer == nullptr) {
    out.setstate(std::ios::badbit);
    return out;
  }
  return out.write(s.buffer, s.length);
}

// ---------------------------------------------------------------------------
// Character-array helpers

char* my_strcpy(char* destination, const char* source) {
  // With a null argument nothing is copied and destination is returned as it is.
  if (destination == nullptr || source == nullptr) return destination;
  return std::strcpy(destination, source);
}

char* my_strcat(char* buffer, const char* text) {
  if (buffer == nullptr || text == nullptr) return buffer;
  return std::strcat(buffer, text);
}

char* my_strtok_right(char* text, char c) {
  if (text == nullptr) return text;
  // Cuts the text at its last c; without c it is returned whole.
  char* last = std::strrchr(text, c);
  if (last != nullptr) *last = '\0';
  return text;
}

char** dupargv(char** vector) {
  // The copy and each of its strings come from malloc and are released with free; after a failed
  // allocation everything already allocated is freed and null is returned.
  if (vector == nullptr) return nullptr;
  size_t count = 0;
  while (vector[count] != nullptr) ++count;
  char** copy = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = std::strlen(vector[i]);
    copy[i] = static_cast<char*>(std::malloc(len + 1));
    if (copy[i] == nullptr) {
      for (size_t j = 0; j < i; ++j) std::free(copy[j]);
      std::free(copy);
      return nullptr;
    }
    std::memcpy(copy[i], vector[i], len + 1);
  }
  copy[count] = nullptr;
  return copy;
}
