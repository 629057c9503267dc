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

}  // namespace webshell
