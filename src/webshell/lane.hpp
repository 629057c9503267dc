// The loopback lane: one HTTP/1.1 server of the shell on 127.0.0.1 (a port the system picks),
// on a thread and main context of its own, so that a large body or answer never waits on the
// GTK main loop. Pages post raw bodies and ask for raw answers over it:
//
//   POST <origin>/ipc/<command, URI-encoded>
//     x-kinbolt-token: the token the page's document was given with its label
//     x-kinbolt-args: the arguments as JSON (ASCII: other characters as \uXXXX)
//     other x-… headers: handed to the command
//
// A request whose Host is not the lane's own address and port, whose Origin is not the pages'
// own, or whose token no living view's document holds gets 403 and nothing runs; the refusal
// is logged once per cause, never with the token. Otherwise the token names the view, and from
// there the call takes the command bridge's own path: the permission table before any argument
// or body is read, the same command table, answers and error values (200 with the answer,
// 400 with the JSON error value), and 413 for a body over 512 MiB.
//
// Other path families (the player's recording stream) are routes added to the same server.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "webshell/acl.hpp"

namespace webshell::lane {

// Starts the server once (later calls give the same origin): "http://127.0.0.1:PORT".
std::expected<std::string, std::string> start();

// The lane's origin; empty while it is not running.
std::string origin();

// A new token for the document a view is about to load (its previous token dies), and the
// script that hands it to that document: window.__KINBOLT_LANE__ = {origin, token}.
std::string issue_script(std::string_view label, acl::Origin document_origin);

// The view is gone: its token dies.
void revoke(std::string_view label);

// A request under a route's prefix, already past the Host check.
struct RouteRequest {
  std::string method;
  std::string path;                            // as sent, not decoded
  std::map<std::string, std::string> headers;  // names in lower case
};

// A route's answer: bytes from memory, or a span of an open file (sent from a mapping of the
// file, not copied; the descriptor is closed after).
struct RouteAnswer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::map<std::string, std::string> headers;
  std::string bytes;
  int fd = -1;
  off_t offset = 0;
  std::size_t length = 0;
};

// Answers GET and HEAD requests under `prefix` (for example "/recording/"), on the lane's own
// thread; the route checks its own token.
void add_route(std::string prefix, std::function<RouteAnswer(const RouteRequest&)> route);

}  // namespace webshell::lane
