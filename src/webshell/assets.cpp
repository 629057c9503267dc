/*
 * Answers a request address with a built-in asset: the address is reduced to a path, the path is
 * tried under several keys, and the first asset found that also decompresses is returned with its
 * content type. HTML pages additionally get a policy, made by adding script hashes to the
 * configured one. The table is only read and each request decodes its asset afresh, so no state is
 * kept between calls.
 */
#include "webshell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace webshell {

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

// Decompresses in 64 KiB pieces, so the decoded size need not be known beforehand.
std::optional<std::string> decode_asset(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[65536];
    std::size_t avail_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - avail_out);
  }
  // The loop also stops on a corrupt stream and on one that ends early, which asks for more input.
  // Bytes left over behind a finished stream count as failure too.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits behind the "%"; otherwise the "%" is kept as text, as in
    // "50%" or "%zz". Decoded output is not scanned again, so "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}
}  // namespace

std::string address_path(std::string_view address) {
  // The query goes first, so a "://" inside it is not taken for the end of a scheme.
  address = address.substr(0, address.find_first_of("?#"));
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
    auto slash = address.find('/');
    address = slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  }
  // Dropped before decoding, so an escaped slash at the end, "%2F", survives. The root "/" becomes
  // empty, which request_path turns into the starter page.
  if (address.ends_with('/')) address.remove_suffix(1);
  return percent_decode(address);
}

std::string request_path(std::string_view address) {
  std::string path = address_path(address);
  if (path.empty()) path = "index.html";
  return path;
}

std::string_view content_type_of(std::string_view key) {
  // Extensions are compared with their case, so "PNG" gets the general binary type, as does a key
  // without a dot.
  auto dot = key.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                        std::span<const std::string_view> page_hashes) {
  std::vector<std::vector<std::string>> directives;
  std::size_t start = 0;
  // "<=" lets an empty policy make one pass, which adds nothing. Empty parts, as after a final
  // ";", are dropped, so d[0] exists for every directive kept.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    std::string_view part = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::istringstream words{std::string(part)};
    std::vector<std::string> d;
    for (std::string w; words >> w;) d.push_back(w);
    if (!d.empty()) directives.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<std::string>* script = nullptr;
  for (auto& d : directives) {
    if (d[0] == "script-src") script = &d;
  }
  if (script == nullptr) {
    directives.push_back({"script-src"});
    // Taken after the push, which may have moved the vector's elements.
    script = &directives.back();
  }
  if (std::find(script->begin() + 1, script->end(), "'self'") == script->end()) script->push_back("'self'");
  for (auto h : script_hashes) {
    if (!h.empty()) script->emplace_back(h);
  }
  for (auto h : page_hashes) {
    if (!h.empty()) script->emplace_back(h);
  }
  std::string out;
  for (auto& d : directives) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < d.size(); ++i) out += (i ? " " : "") + d[i];
  }
  return out;
}

std::optional<Served> serve(const AssetTable& table, std::string_view address, std::string_view policy) {
  std::string path = request_path(address);
  // The key gets exactly one leading slash from this step: "index.html" becomes "/index.html" and
  // "/settings" stays as it is.
  std::string key = "/";
  key.append(path, path.starts_with('/') ? 1 : 0);
  // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". An unknown address therefore gets the starter page; the type and policy follow
  // the key that answered, not the one asked for.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const Asset* asset = find_asset(table, candidate);
    if (asset == nullptr) continue;
    auto bytes = decode_asset(*asset);
    if (!bytes) continue;
    Served out{candidate, std::move(*bytes), std::string(content_type_of(candidate)), std::nullopt};
    if (candidate.ends_with(".html")) {
      std::span<const std::string_view> own;
      for (const auto& p : table.page_hashes) {
        if (p.page == candidate) own = p.hashes;
      }
      out.policy = page_policy(policy, table.script_hashes, own);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace webshell
