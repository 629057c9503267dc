// The rules of the loopback lane, apart from the server: the callers' tokens, how a request is
// judged before anything runs, and the cross-origin answers. Every web view's document gets a
// token of its own with its label; a request names its caller only through that token.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/acl.hpp"

namespace webshell::lane {

// The request header that carries a page's token. Never handed to a command, never logged.
inline constexpr std::string_view TOKEN_HEADER = "x-kinbolt-token";
// Commands are posted to <lane origin>/ipc/<command, URI-encoded>.
inline constexpr std::string_view COMMAND_PATH = "/ipc/";
// The largest request body a command takes.
inline constexpr std::uint64_t BODY_LIMIT = 512ULL << 20;

// 128 bits from the system's random source, as 32 lower-case hex digits.
std::string new_token();

// Whose document a token was given to.
struct Holder {
  std::string label;
  acl::Origin origin;  // the origin of the document the token was issued for
};

// Token → holder, shared by the main thread (which issues and revokes) and the lane's thread.
class Tokens {
 public:
  // Gives the label's document a new token; the label's previous token dies.
  std::string issue(std::string_view label, acl::Origin origin);
  // The label's token dies (its view closed).
  void revoke(std::string_view label);
  std::optional<Holder> holder(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Holder, std::less<>> by_token_;
};

// Why a request was turned away with 403.
enum class Refusal { NoToken, UnknownToken, WrongHost, WrongOrigin };
// How a refusal is logged (once per cause) and answered.
std::string_view refusal_text(Refusal refusal);

// What the server saw of a request; absent headers are nullopt.
struct Seen {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token;
};

// Judges a command request: its Host must be the lane's own address and port, its Origin the
// pages' own, and its token one that a living view's document holds.
std::expected<Holder, Refusal> judge(const Seen& seen, std::string_view own_host, std::string_view page_origin,
                                     const Tokens& tokens);

// Judges a CORS preflight: the pages' origin, POST, and only headers the pages send (x-…
// headers and content-type). Gives the header list to allow, or none when refused.
std::optional<std::string> preflight(const Seen& seen, std::string_view own_host, std::string_view page_origin,
                                     std::optional<std::string_view> method, std::optional<std::string_view> headers);

// The content security policy with the lane's origin added to `connect-src` (and to
// `default-src` when the policy has no `connect-src`), and to `media-src` when it has one (the
// player's recordings stream from the lane).
std::string with_lane_origin(std::string_view policy, std::string_view lane_origin);

}  // namespace webshell::lane
