// Runs the real kestrava2 binary in a scratch directory and collects what it
// printed, what it logged and its exit status.
#ifndef KESTRAVA2_TESTS_RUN_BINARY_H
#define KESTRAVA2_TESTS_RUN_BINARY_H

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;     // exit status of the process
  std::string output;  // standard output
  std::string errors;  // standard error
  std::string log;     // kestrava2.log of the working directory (empty when it is no plain file)
};

// A fresh empty directory under the system's temporary directory, removed
// when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a text file (relative to the directory) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Runs the binary with the arguments in dir; standard input is `input`
// (empty: closed at once). A run still going after five minutes is ended
// (status 124).
RunResult runKestrava2(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const std::string& input = "");

std::string readFile(const std::filesystem::path& file);

// Copies every file of a folder under tests/data into dir.
void copyTestData(const std::string& folder, const std::filesystem::path& dir);

// Rewrites every line "key=..." of a settings file as "key=value".
void setSettingInFile(const std::filesystem::path& file, const std::string& key, const std::string& value);

}  // namespace testsupport

#endif
