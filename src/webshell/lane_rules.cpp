/*
 * Decides, without touching the server, whether a request may go on and what a page is allowed to
 * send. judge and preflight share the Host and Origin checks of from_a_page; judge then looks the
 * token up in Tokens, the only state here, which locks itself for use from several threads.
 * with_lane_origin is the page's side of the same arrangement: it widens a content security policy
 * so that the page may connect to the lane.
 */
#include "webshell/lane_rules.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace webshell::lane {
namespace {
// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parts are trimmed views into s, so s must outlive them. Empty parts are kept, and callers
// skip them: "a," gives "a" and "", because start reaches 2, the size, and the loop takes one more
// turn.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find(at, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(trim(s.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::expected<void, Refusal> from_a_page(const Seen& seen, std::string_view own_host, std::string_view page_origin) {
  if (!seen.host || !same_ascii(*seen.host, own_host)) return std::unexpected(Refusal::WrongHost);
  // An absent header is refused like a wrong one. Unlike the host, the origin is compared exactly,
  // case included.
  if (!seen.origin || *seen.origin != page_origin) return std::unexpected(Refusal::WrongOrigin);
  return {};
}
}  // namespace

std::string new_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    // A signal may interrupt the call before any byte is written, and a call may give fewer bytes
    // than asked; the loop goes on from `got`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no random source: a guessable token is worse than no start
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f", so 16 bytes always make 32 digits.
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

std::string Tokens::issue(std::string_view label, acl::Origin origin) {
  std::string token = new_token();
  std::lock_guard lock(mutex_);
  // Erasing and adding happen under one lock, so a label never has two valid tokens at once.
  std::erase_if(by_token_, [&](const auto& entry) { return entry.second.label == label; });
  by_token_.emplace(token, Holder{std::string(label), origin});
  return token;
}

void Tokens::revoke(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(by_token_, [&](const auto& entry) { return entry.second.label == label; });
}

std::optional<Holder> Tokens::holder(std::string_view token) const {
  std::lock_guard lock(mutex_);
  // The map's transparent comparison finds the view without building a string from it.
  auto it = by_token_.find(token);
  if (it == by_token_.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is released, even if the token is revoked
  // meanwhile.
  return it->second;
}

std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::NoToken:
      return "a request without a token";
    case Refusal::UnknownToken:
      return "a request with an unknown token";
    case Refusal::WrongHost:
      return "a request for another host";
    case Refusal::WrongOrigin:
      return "a request from another origin";
  }
  return "a request";
}

std::expected<Holder, Refusal> judge(const Seen& seen, std::string_view own_host, std::string_view page_origin,
                                     const Tokens& tokens) {
  if (auto ok = from_a_page(seen, own_host, page_origin); !ok) return std::unexpected(ok.error());
  // An empty token header counts as no token.
  if (!seen.token || seen.token->empty()) return std::unexpected(Refusal::NoToken);
  auto holder = tokens.holder(*seen.token);
  if (!holder) return std::unexpected(Refusal::UnknownToken);
  return *holder;
}

std::optional<std::string> preflight(const Seen& seen, std::string_view own_host, std::string_view page_origin,
                                     std::optional<std::string_view> method, std::optional<std::string_view> headers) {
  if (!from_a_page(seen, own_host, page_origin)) return std::nullopt;
  if (!method || *method != "POST") return std::nullopt;
  std::string allowed;
  if (headers) {
    for (auto name : split(*headers, ',')) {
      if (name.empty()) continue;
      // A bare "x-" is not enough, hence the size check. One foreign name refuses the whole
      // preflight: "content-type, x-a" passes unchanged, "x-a, accept" does not.
      bool ours = (name.size() > 2 && same_ascii(name.substr(0, 2), "x-")) || same_ascii(name, "content-type");
      if (!ours) return std::nullopt;
      if (!allowed.empty()) allowed += ", ";
      allowed += name;
    }
  }
  // May be empty, which still means allowed; only nullopt is a refusal.
  return allowed;
}

std::string with_lane_origin(std::string_view policy, std::string_view lane_origin) {
  if (lane_origin.empty()) return std::string(policy);
  auto parts = split(policy, ';');
  // Gives a pointer into `parts`, which must not change before the loop below compares addresses.
  // The first directive of a name is taken, the one browsers honour when it is repeated.
  auto directive = [&](std::string_view name) -> std::string_view* {
    for (auto& part : parts) {
      auto word = part.substr(0, part.find(' '));
      if (same_ascii(word, name)) return &part;
    }
    return nullptr;
  };
  std::string_view* target = directive("connect-src");
  // Browsers fall back to default-src when connect-src is absent. With neither, connections are
  // not restricted and nothing is added for them.
  if (target == nullptr) target = directive("default-src");
  std::string_view* media = directive("media-src");
  std::string out;
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += "; ";
    out += part;
    // With lane origin O, "default-src 'self'; media-src blob:" becomes "default-src 'self' O;
    // media-src blob: O".
    if (&part == target || &part == media) {
      out += ' ';
      out += lane_origin;
    }
  }
  return out;
}

}  // namespace webshell::lane
