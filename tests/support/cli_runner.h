#pragma once
// Runs the built marbek binary in a directory and captures what it prints.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace marbek::testing {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct CliOptions {
  std::string cwd;                          // working directory (required)
  std::map<std::string, std::string> env;   // added to (or replacing) the inherited environment
  std::vector<std::string> unset_env;       // removed from the environment
  std::string stdin_text;                   // fed to standard input
  std::string binary;                       // default: the marbek under test
  // Linux only: `signal` is sent to the process once (as Ctrl-C sends SIGINT) when this
  // answers true; it is asked with the standard output so far whenever more arrives and
  // every 50 ms.
  std::function<bool(const std::string& out)> signal_when;
  int signal = 2;  // SIGINT
};

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options);

// A signal_when that answers true once standard output contains `text`.
inline std::function<bool(const std::string&)> OutputShows(std::string text) {
  return [text](const std::string& out) { return out.find(text) != std::string::npos; };
}

// A fresh temporary directory, removed with its content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (creating parent directories) and returns its path.
  std::string Write(const std::string& rel, const std::string& content) const;
  std::string Read(const std::string& rel) const;

 private:
  std::string path_;
};

// The names of the entries of `dir`, sorted.
inline std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The single entry (a run directory) below `dir`, or empty text when there is not exactly one.
std::string OnlySubdir(const std::string& dir);

}  // namespace marbek::testing
