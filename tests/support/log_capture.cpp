/*
 * Redirects the global AOS log stream into a temporary file of each instance's own and reads it
 * back on demand. On destruction the file is removed and AOS points at /dev/null.
 */
#include "support/log_capture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "globalDefs.h"

namespace testsupport {

LogCapture::LogCapture() {
  // The static counter, joined with the process id, keeps names distinct across instances and
  // processes.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("kestrava2-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
  clear();
}

LogCapture::~LogCapture() {
  AOS.close();
  AOS.clear();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  // Later output of the process goes nowhere rather than into a shared file.
  AOS.open("/dev/null");
}

std::string LogCapture::text() const {
  // Flushing first makes buffered output visible to the separate read of the file.
  AOS.flush();
  std::ifstream in(path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void LogCapture::clear() {
  AOS.close();
  // Resetting the error flags lets a stream that failed earlier open again.
  AOS.clear();
  AOS.open(path_, std::ios::out | std::ios::trunc);
}

}  // namespace testsupport
