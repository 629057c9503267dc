// Helpers shared by the unit tests: temporary folders, files, running programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The HOME every unit test runs with.
const std::filesystem::path& home();

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct ProcessResult {
  int exit_code = -1;    // when it exited
  int signal = 0;        // when a signal ended it
  std::string out;
  std::string err;
};

// Runs a program with extra environment (a value of "\x01" unsets the variable) and waits.
ProcessResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// Path of a helper program built beside the tests.
std::filesystem::path probe(const std::string& name);

std::vector<std::string> lines_of(const std::string& text);

// Holds the test environment's keyring for one test: test processes that change the storage
// secret items take turns, since CTest runs them at the same time on one keyring.
class KeyringTurn {
 public:
  KeyringTurn();
  ~KeyringTurn();
  KeyringTurn(const KeyringTurn&) = delete;
  KeyringTurn& operator=(const KeyringTurn&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace test_support
