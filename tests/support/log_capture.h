// Points the log stream AOS at a file of the test's own and reads it back.
// The file name is unique per process and instance, so that tests run in
// parallel never share a log.
#ifndef KESTRAVA2_TESTS_LOG_CAPTURE_H
#define KESTRAVA2_TESTS_LOG_CAPTURE_H

#include <filesystem>
#include <string>

namespace testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began (or since clear()).
  std::string text() const;
  // Empties the captured log.
  void clear();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport

#endif
