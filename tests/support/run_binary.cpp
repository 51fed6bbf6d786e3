/*
 * Runs the program binary through the shell in a scratch directory, with its standard streams
 * redirected through files, then reads them back along with its log. ScratchDir makes and removes
 * temporary directories named by tag, process and counter. copyTestData and setSettingInFile
 * prepare the inputs that a run reads.
 */
#include "support/run_binary.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Wraps the string in single quotes for the shell; each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

ScratchDir::ScratchDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("kestrava2-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Any leftover directory of the same name is removed first, so the directory starts empty.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::write(const std::string& name, const std::string& text) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  return file;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult runKestrava2(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  const fs::path in = dir / ".stdin";
  {
    std::ofstream stdinFile(in, std::ios::binary);
    stdinFile << input;
  }
  std::string command("cd ");
  // A run that hangs (an input read for ever) fails its test with status
  // 124 instead of holding up the suite.
  command.append(quote(dir.string())).append(" && timeout -k 10 300 ").append(quote(KESTRAVA2_BINARY));
  for (const auto& a : args) command.append(" ").append(quote(a));
  command.append(" < ").append(quote(in.string())).append(" > ").append(quote(out.string()));
  command.append(" 2> ").append(quote(err.string()));
  const int raw = std::system(command.c_str());
  RunResult result;
  // Any status that is not a normal exit gives -1; timeout's 124 comes through as a normal exit
  // status.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.output = readFile(out);
  result.errors = readFile(err);
  // A log that is no plain file (a device or a folder standing in for it)
  // is not read back.
  const fs::path log = dir / "kestrava2.log";
  // symlink_status does not follow links, so a link named kestrava2.log is not read either.
  if (fs::is_regular_file(fs::symlink_status(log))) result.log = readFile(log);
  // The stream files are removed, so only what the binary itself wrote stays in dir.
  fs::remove(out);
  fs::remove(err);
  fs::remove(in);
  return result;
}

void copyTestData(const std::string& folder, const fs::path& dir) {
  const fs::path source = fs::path(KESTRAVA2_TEST_DATA) / folder;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    // Paths relative to the source folder reproduce its layout under dir, and existing files are
    // overwritten.
    const fs::path target = dir / fs::relative(entry.path(), source);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::create_directories(target.parent_path());
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

void setSettingInFile(const fs::path& file, const std::string& key, const std::string& value) {
  // Matches only at the start of the text or after a newline, so EndTime= is left alone when the
  // key is Time; $1 puts that newline back.
  const std::regex line("(^|\n)" + key + "=[^\n]*");
  const std::string text = std::regex_replace(readFile(file), line, "$1" + key + "=" + value);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace testsupport
