// The built-in page assets: every page, script and style sheet, brotli-compressed at build
// time and compiled into the executable, with the policy hashes of every script.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webshell {

struct Asset {
  std::string_view key;  // "/settings.html", "/assets/settings-XXXXXXXX.js"
  const unsigned char* data;
  std::size_t size;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;  // the page's inline scripts: "'sha256-…'"
};

struct AssetTable {
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;  // one per script asset
  std::span<const PageHashes> page_hashes;          // one per page
};

// The table generated from the built pages.
const AssetTable& builtin_assets();

// The asset stored under exactly this key, or none.
const Asset* find_asset(const AssetTable& table, std::string_view key);

// The decoded bytes of an asset; none when its stream does not decode.
std::optional<std::string> decode_asset(const Asset& asset);

// The path part of a request address: up to the first "?" or "#", without the origin, one
// trailing "/" dropped, percent-decoded (the bytes as they are: not always UTF-8).
std::string address_path(std::string_view address);

// `address_path`, where empty becomes "index.html".
std::string request_path(std::string_view address);

struct Served {
  std::string key;
  std::string bytes;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy of an HTML page
};

// Finds what answers a request address: the key, then key + ".html", key + "/index.html",
// then "/index.html"; an asset that does not decode counts as missing. None when even the
// starter page is missing.
std::optional<Served> serve(const AssetTable& table, std::string_view address, std::string_view policy);

// The policy of a page: the configured one with every script hash, then the page's own,
// added to `script-src` ('self' added when the directive lacked it).
std::string page_policy(std::string_view policy, std::span<const std::string_view> script_hashes,
                        std::span<const std::string_view> page_hashes);

// The content type of a file by its extension.
std::string_view content_type_of(std::string_view key);

}  // namespace webshell
