// Just enough of the WHATWG URL parser to judge a link base and serialise it: https URLs only,
// no query, no fragment. Anything outside that reads as unusable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace upload {

// The serialised form of an absolute https URL with a host and no user name or password, as a
// WHATWG parser would write it (host lower-cased and IDNA-mapped, default port dropped, path
// dot-segments resolved and percent-encoded); none when the text is not such a URL.
std::optional<std::string> parse_https_url(std::string_view text);

}  // namespace upload
