/*
 * Signs one storage request, sends it through a libcurl handle of its own and turns the answer
 * into a result or an UploadError. put_object checks the group, signs the picture, hands the same
 * bytes to send_signed and maps the status; check_access takes that path and then sends a signed
 * DELETE for the same key. During a transfer on_body fills an Exchange that send_signed owns.
 * Transport texts pass through network_error and reply bodies through body_start before they reach
 * an error. The table of library functions is the one state kept between calls.
 */
#include "upload/client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "platform/modules.hpp"
#include "upload/base_url.hpp"
#include "upload/endpoint.hpp"
#include "upload/test_picture.hpp"
#include "upload/validation.hpp"
#include "util/uuid.hpp"

namespace upload {
namespace {

// Ample for BODY_START_CHARS: a code point takes at most 4 bytes, so 300 of them use at most 1200
// of the 4096, and body_start never gets as far as a character cut at this limit.
constexpr std::size_t BODY_READ_LIMIT_BYTES = 4096;
constexpr std::size_t BODY_START_CHARS = 300;
constexpr std::string_view CONTENT_TYPE = "image/png";

// The HTTP library, opened on the first upload rather than at start: with its own dependencies (TLS,
// Kerberos, LDAP, SSH…) it is a good part of what a process linking it loads before it runs.
struct Http {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The static local is filled once, even when several workers call at the same time. A failed load
// is kept too, so later calls return the same error without another attempt. The pointer handed
// out stays valid until the process ends.
std::expected<const Http*, std::string> http() {
  static const std::expected<Http, std::string> loaded = []() -> std::expected<Http, std::string> {
    auto lib = platform::modules::library("libcurl.so.4");
    if (!lib) return std::unexpected(lib.error());
    Http h{};
    bool found = true;
    // Casts each symbol to the type of the field it fills. One missing name turns `found` false
    // for good, and the table is then dropped, so callers never see a null function pointer.
    auto take = [&](auto& to, const char* name) {
      void* fn = platform::modules::symbol(*lib, name);
      found = found && fn != nullptr;
      to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(fn);
    };
    take(h.easy_init, "curl_easy_init");
    take(h.easy_cleanup, "curl_easy_cleanup");
    take(h.easy_setopt, "curl_easy_setopt");
    take(h.easy_getinfo, "curl_easy_getinfo");
    take(h.easy_perform, "curl_easy_perform");
    take(h.easy_strerror, "curl_easy_strerror");
    take(h.slist_append, "curl_slist_append");
    take(h.slist_free_all, "curl_slist_free_all");
    if (!found) return std::unexpected(std::string("libcurl.so.4 lacks a function the uploads use"));
    return h;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// What on_body can reach through its user pointer. Both pointers are borrowed from send_signed;
// the body is moved into the Reply after the transfer.
struct Exchange {
  const Http* http = nullptr;
  CURL* curl = nullptr;
  std::string body;
};

// libcurl calls this once per piece of the body, after the status line is in, so the status can be
// asked for here. Returning anything but size * count makes libcurl stop with a write error, which
// send_signed overrides by looking at the status first.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  long status = 0;
  ex->http->easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
  // A success needs no body; a refusal keeps only what its start needs. Stopping early ends the
  // transfer, which is fine: the connection is never reused.
  if (status >= 200 && status <= 299) return 0;
  // Cannot wrap below zero: reaching the limit ends the transfer, so a further call finds the body
  // shorter. With 4000 bytes held and 200 arriving, 96 are kept and the 0 returned stops the
  // transfer.
  const std::size_t room = BODY_READ_LIMIT_BYTES - ex->body.size();
  const std::size_t n = size * count;
  ex->body.append(data, std::min(n, room));
  return ex->body.size() >= BODY_READ_LIMIT_BYTES ? 0 : n;
}

// Appends the code point of the longest well-formed start at `at`, or U+FFFD for the maximal
// ill-formed part, and returns how many bytes were used.
std::size_t append_lossy(std::string_view s, std::size_t at, std::string& out) {
  // Needs `at` inside the text. At least one byte is used on every path, which is what keeps
  // body_start's loop moving.
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) {
    out += static_cast<char>(b0);
    return 1;
  }
  // The lead byte sets how many bytes follow and the range of the first of them. The narrowed
  // ranges shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot start a character, so it is
    // replaced alone.
    out += "\xEF\xBF\xBD";
    return 1;
  }
  // Stops before the first byte that does not fit, leaving it for the next call. E2 82 41 uses two
  // bytes for one U+FFFD, and 41 is then read as "A".
  std::size_t used = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (at + used >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[at + used]);
    const unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++used;
  }
  if (used == need + 1) {
    out.append(s.substr(at, used));
  } else {
    out += "\xEF\xBF\xBD";
  }
  return used;
}

void erase_all(std::string& text, std::string_view part) {
  // An empty part matches everywhere and erases nothing, so the loop below would not end.
  if (part.empty()) return;
  // The search goes on from the same place because the erase has moved the rest of the text there.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

// Only Invalid and Network use `text`, and only Failed uses `status` and `body`. The return after
// the switch is reached just for a value outside the enum.
std::string UploadError::display() const {
  switch (kind) {
    case UploadErrorKind::NotConfigured:
      return "no storage configured. Add a bucket in Settings";
    case UploadErrorKind::Invalid:
      return text;
    case UploadErrorKind::Rejected:
      return "the access key or secret was rejected by the provider";
    case UploadErrorKind::NotFound:
      return "bucket or endpoint not found. Check the account ID and bucket name";
    case UploadErrorKind::Failed:
      return "upload failed (" + std::to_string(status) + "): " + body;
    case UploadErrorKind::Network:
      return "network error: " + text;
    case UploadErrorKind::Cancelled:
      return "the upload was cancelled";
  }
  return text;
}

std::string body_start(std::string_view body) {
  body = body.substr(0, BODY_READ_LIMIT_BYTES);
  std::string out;
  std::size_t chars = 0;
  // Counts code points, not bytes: each replacement mark counts as one, and no character is split
  // at the end.
  for (std::size_t at = 0; at < body.size() && chars < BODY_START_CHARS; ++chars) at += append_lossy(body, at, out);
  return out;
}

// The whole address goes first; removing the host or path earlier would break it up and leave its
// query behind. What the removals leave, such as empty quotes, is tidied afterwards.
UploadError network_error(const TransportFailure& failure) {
  std::string text = failure.description;
  const std::string_view url = failure.url;
  erase_all(text, url);
  // The host and the bucket path can appear on their own too (resolving, certificate names).
  if (url.starts_with("https://")) {
    const auto rest = url.substr(8);
    const auto slash = rest.find('/');
    const auto host = rest.substr(0, slash);
    const auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    erase_all(text, path.substr(0, path.find('?')));
    erase_all(text, host);
  }
  // A quoted host or address has by now shrunk to an empty pair of quotes.
  erase_all(text, "''");
  erase_all(text, "\"\"");
  // Drops one space of a pair and looks again at the same place, so three spaces become two and
  // then one.
  for (auto at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) text.erase(at, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  // A description that was nothing but the address would otherwise give an empty sentence.
  if (text.empty()) text = "the request could not be completed";
  return UploadError::network(std::move(text));
}

// Makes the same checks as link_for, so a base accepted here also yields links. An empty query or
// fragment, a bare "?" or "#", is refused as well.
bool usable_base_url(std::string_view base) {
  const auto t = trimmed(base);
  if (t.find_first_of("?#") != std::string_view::npos) return false;
  return parse_https_url(t).has_value();
}

std::optional<std::string> link_for(std::string_view base, std::string_view key) {
  const auto t = trimmed(base);
  if (t.empty() || t.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  // The parsed form, not the raw text: the parser drops tabs and line breaks that the raw text
  // would carry into the link.
  auto stem = parse_https_url(t);
  // Slashes are trimmed so that exactly one joins the parts: a stem ending in "/pics//" and the
  // key "a.png" end in "/pics/a.png". The key is added as given, without percent-encoding.
  if (!stem) return std::nullopt;
  while (!stem->empty() && stem->back() == '/') stem->pop_back();
  return *stem + "/" + std::string(key);
}

std::expected<Reply, TransportFailure> send_signed(std::string_view method, const sigv4::Signed& signed_request,
                                                   std::span<const std::uint8_t> body) {
  // Every failure below carries this address, which network_error needs in order to remove it from
  // the text.
  const std::string url = signed_request.url;
  auto loaded = http();
  if (!loaded) return std::unexpected(TransportFailure{"could not create the HTTP client: " + loaded.error(), url});
  const Http& h = **loaded;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(h.easy_init(), h.easy_cleanup);
  if (!curl) return std::unexpected(TransportFailure{"could not create the HTTP client", url});
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, h.slist_free_all);
  // The append returns the head of the list, usually the pointer already held, so the owner must
  // let go before it is reset; otherwise it would free the list it is about to keep. On null the
  // old list is untouched and still owned.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = h.slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  // After the first failure && skips the remaining appends. A name with a colon and no value tells
  // libcurl to leave that header out.
  bool headers_ok = true;
  for (const auto& [name, value] : signed_request.headers) headers_ok = headers_ok && add_header(name + ": " + value);
  // Headers the HTTP client would add on its own and that are not signed.
  headers_ok = headers_ok && add_header("Expect:") && add_header("Accept:");
  if (!headers_ok) return std::unexpected(TransportFailure{"could not create the HTTP client", url});

  const Route r = route();
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> connect_to(nullptr, h.slist_free_all);
  // The two empty fields before the target match any host and port: "localhost:9000" becomes
  // "::localhost:9000". Only the connection moves; the Host header and the certificate name still
  // come from the URL.
  if (!r.connect_to.empty()) connect_to.reset(h.slist_append(nullptr, ("::" + r.connect_to).c_str()));

  Exchange ex;
  ex.http = &h;
  ex.curl = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const std::string verb(method);
  // libcurl copies the URL and the verb but keeps plain pointers to the header list, the payload,
  // the connect list and the error buffer, so those must outlive easy_perform.
  h.easy_setopt(c, CURLOPT_URL, url.c_str());
  h.easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  h.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The size is given because a PNG holds zero bytes that would end a C string. An empty PUT still
  // gets a body, of length 0, and "" stands in since a null pointer would make libcurl ask a read
  // callback. A DELETE without payload sends none.
  if (!body.empty() || verb != "DELETE") {
    h.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    h.easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  }
  h.easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeout_ms);
  // The signature covers host and path, so it would not hold at another address. A 3xx comes back
  // as an ordinary Reply.
  h.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  h.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  h.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Never on: verbose output would print the Authorization header.
  h.easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for time-outs, which would disturb the other threads of the
  // process.
  h.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  h.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  h.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  h.easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  if (connect_to) h.easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!r.ca_file.empty()) h.easy_setopt(c, CURLOPT_CAINFO, r.ca_file.c_str());

  const CURLcode code = h.easy_perform(c);
  // Stays 0 when no answer came, which sends the call down the failure path.
  long status = 0;
  h.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Once a status has arrived the answer counts, even when reading its body failed.
  if (status >= 200 && status <= 999) return Reply{static_cast<std::uint16_t>(status), std::move(ex.body)};
  // The error buffer names details such as the host; the general text for the code serves when it
  // was left empty.
  std::string description = error[0] != '\0' ? std::string(error) : std::string(h.easy_strerror(code));
  if (code == CURLE_OK) description = "no answer from the provider";
  return std::unexpected(TransportFailure{std::move(description), url});
}

// The bucket and access key are trimmed here, while the secret is used as given. The content type
// is set for a DELETE too, because sign always includes that header.
sigv4::SigningRequest signing_request(const settings::StorageConfig& group, std::string_view secret, std::string method,
                                      std::string_view key, std::span<const std::uint8_t> body) {
  const Endpoint endpoint = endpoint_for(group);
  sigv4::SigningRequest request;
  request.method = std::move(method);
  request.key = std::string(key);
  request.bucket = std::string(trimmed(group.bucket));
  request.host = endpoint.host;
  request.region = endpoint.region;
  request.content_type = std::string(CONTENT_TYPE);
  request.body = body;
  request.access_key = std::string(trimmed(group.access_key));
  request.secret = std::string(secret);
  return request;
}

std::expected<UploadResult, UploadError> put_object(const settings::StorageConfig& group, std::string_view secret,
                                                    std::string_view key, std::span<const std::uint8_t> png) {
  // Both checks come before signing, so an incomplete or invalid group causes no network traffic.
  if (!is_complete(group)) return std::unexpected(UploadError::not_configured());
  if (auto sentence = problem(group)) return std::unexpected(UploadError::invalid(std::move(*sentence)));
  // The method given here and the one given to send_signed must agree, as must the bytes: both are
  // part of the signature.
  const auto signed_request =
      sigv4::sign(signing_request(group, secret, "PUT", key, png), std::chrono::system_clock::now());
  auto reply = send_signed("PUT", signed_request, png);
  if (!reply) return std::unexpected(network_error(reply.error()));
  const auto status = reply->status;
  if (status >= 200 && status <= 299)
    return UploadResult{std::string(key), link_for(group.public_base_url, key), png.size()};
  // Statuses with a plain cause get their own kind; any other, 3xx included, keeps its number and
  // the start of the body.
  if (status == 401 || status == 403) return std::unexpected(UploadError::rejected());
  if (status == 404) return std::unexpected(UploadError::not_found());
  return std::unexpected(UploadError::failed(status, body_start(reply->body)));
}

std::expected<AccessCheck, UploadError> check_access(const settings::StorageConfig& group, std::string_view secret) {
  const std::uint8_t transparent[4] = {0, 0, 0, 0};
  auto png = encode_png(1, 1, transparent, 0.0);
  if (!png) return std::unexpected(UploadError::network("could not encode PNG: " + png.error()));
  // A new key for each test keeps it off existing objects and lets tests run side by side.
  std::string id = uuid::v4();
  std::erase(id, '-');
  const std::string key = "kinbolt-connection-test/" + id + ".png";

  auto uploaded = put_object(group, secret, key, *png);
  // Nothing is deleted after a failed upload.
  if (!uploaded) return std::unexpected(uploaded.error());

  AccessCheck check{std::move(*uploaded), std::nullopt};
  if (!is_complete(group)) {
    check.warning = UploadError::not_configured().display();
  } else if (auto sentence = problem(group)) {
    check.warning = UploadError::invalid(std::move(*sentence)).display();
  } else {
    const auto signed_request =
        sigv4::sign(signing_request(group, secret, "DELETE", key, {}), std::chrono::system_clock::now());
    auto reply = send_signed("DELETE", signed_request, {});
    if (!reply) {
      check.warning = network_error(reply.error()).display();
    } else if (!((reply->status >= 200 && reply->status <= 299) || reply->status == 404)) {
      // A 404 passes because the object is already gone. Other refusals only warn: a key may be
      // allowed to write but not to delete.
      check.warning = UploadError::failed(reply->status, body_start(reply->body)).display();
    }
  }
  return check;
}

}  // namespace upload
