#include "globalDefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <streambuf>

namespace {

// A process started with a standard descriptor closed (">&-", as some job
// schedulers do) would get the log file on it, and the console lines would
// land in the log. Each closed one is taken by /dev/null first: open gives
// the lowest free descriptor, which is the closed one.
const char* withStandardDescriptors(const char* logFile) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  return logFile;
}

}  // namespace

// The log is opened before main runs; the standard descriptors are made
// sure of before it.
std::ofstream AOS(withStandardDescriptors(KESTRAVA2_LOG_FILE), std::ios::out | std::ios::trunc);

int NbDemePerCell = 1;
int previousNbDemePerCell = 0;
bool UsingKovelLattice = false;
int NO_LAND = -9999;

namespace {

// Passes everything on to the log file's own buffer and watches the lines
// go by: a line that holds "ERROR" is copied to the echo stream. The echo
// does not depend on the file: a log that cannot be written (not created,
// disk full) does not put the stream in error, so that every later error
// line still reaches the echo; the failure is kept for logWriteFailed.
class ErrorEchoBuffer : public std::streambuf {
 public:
  void attach(std::streambuf* file, std::ostream* echo) {
    file_ = file;
    echo_ = echo;
  }
  const std::string& firstError() const { return firstError_; }
  void flagNextLine() { flagged_ = true; }
  bool fileFailed() const { return fileFailed_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    watch(&ch, 1);
    if (file_ == nullptr || file_->sputc(ch) == traits_type::eof()) fileFailed_ = true;
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    watch(s, n);
    if (file_ == nullptr || file_->sputn(s, n) != n) fileFailed_ = true;
    return n;
  }

  int sync() override {
    if (echo_ != nullptr) echo_->flush();
    if (file_ == nullptr || file_->pubsync() != 0) fileFailed_ = true;
    return 0;
  }

 private:
  void watch(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] != '\n') {
        line_ += s[i];
        continue;
      }
      lineEnded();
      line_.clear();
    }
  }

  void lineEnded() {
    if (line_.empty()) return;
    const bool flagged = flagged_;
    flagged_ = false;
    if (!flagged && line_.find("ERROR") == std::string::npos) return;
    if (echo_ != nullptr) *echo_ << line_ << '\n' << std::flush;
    if (firstError_.empty()) firstError_ = line_.substr(line_.find_first_not_of(" \t"));
  }

  std::streambuf* file_ = nullptr;
  std::ostream* echo_ = nullptr;
  std::string line_;
  std::string firstError_;
  bool flagged_ = false;
  bool fileFailed_ = false;
};

ErrorEchoBuffer errorEcho;
bool errorEchoAttached = false;

}  // namespace

void echoLogErrors(std::ostream& echo) {
  if (!errorEchoAttached) {
    // The file stream's own buffer stays behind the echo: AOS.open, close
    // and is_open still act on it.
    // Installing the buffer clears the stream state, also the failure of a
    // log that could not be opened: AOS.is_open() still tells.
    errorEcho.attach(AOS.rdbuf(), &echo);
    static_cast<std::ostream&>(AOS).rdbuf(&errorEcho);
    errorEchoAttached = true;
    return;
  }
  errorEcho.attach(AOS.rdbuf(), &echo);
}

void nextLogLineIsError() { errorEcho.flagNextLine(); }

bool logWriteFailed() { return errorEchoAttached && errorEcho.fileFailed(); }

std::string firstLoggedError() { return errorEcho.firstError(); }

std::string openInputFile(std::ifstream& in, const char* path) {
  std::error_code ec;
  if (path != nullptr && std::filesystem::is_directory(path, ec)) return "is a directory, not a file";
  in.open(path == nullptr ? "" : path);
  if (!in.is_open()) return "does not exist or cannot be read";
  return std::string();
}
