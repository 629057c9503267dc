// Moves that never overwrite: a file is moved to its final name only when that name is free,
// also against another process taking the name between a check and the move.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace never_over {

enum class ErrorKind { AlreadyExists, NotSupported, InvalidInput, System };

struct Error {
  ErrorKind kind;
  std::string text;
  int sys_errno = 0;  // for System (and the system's own AlreadyExists)
};

// The file-system calls a move makes, replaceable in tests to reach the fallbacks.
struct Ops {
  // renameat2(RENAME_NOREPLACE); returns 0 or an errno.
  std::function<int(const char*, const char*)> rename_noreplace;
  // link(2); returns 0 or an errno.
  std::function<int(const char*, const char*)> link;
};
Ops system_ops();

// Moves `source` to `target`, never replacing an existing file at `target`.
std::expected<void, Error> move_never_over(const std::filesystem::path& source,
                                           const std::filesystem::path& target);
std::expected<void, Error> move_never_over(const std::filesystem::path& source,
                                           const std::filesystem::path& target, const Ops& ops);

// A numbering rule: stem, number, extension (with its dot) to a file name.
using Rule = std::function<std::string(const std::string& stem, int number, const std::string& ext)>;

// The candidate names: folder/name, then folder/rule(stem, n, ext) for n = 2, 3, …
class Names {
 public:
  Names(std::filesystem::path folder, std::string name, Rule rule);
  // The candidate at position i (0 is the name itself).
  std::filesystem::path at(int i) const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::string stem_;
  std::string ext_;
  Rule rule_;
};
Names names(std::filesystem::path folder, std::string name, Rule rule);

inline constexpr int MAX_CANDIDATES = 1000;

// Moves to the first free candidate, trying at most 1000; gives the path the file now has.
std::expected<std::filesystem::path, Error> move_to_first_free(const std::filesystem::path& source,
                                                                const Names& candidates);
std::expected<std::filesystem::path, Error> move_to_first_free(const std::filesystem::path& source,
                                                                const Names& candidates, const Ops& ops);

// Whether `path` names the very file open as `fd`.
bool leads_to(const std::filesystem::path& path, int fd);

// The two rules in use: "a (2).mp4" for recordings, "b 2.png" for restoring.
std::string parenthesised_rule(const std::string& stem, int number, const std::string& ext);
std::string spaced_rule(const std::string& stem, int number, const std::string& ext);

}  // namespace never_over
