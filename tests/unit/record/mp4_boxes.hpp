// Small MP4 box files for the tests: boxes built from their parts, read back by type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4_boxes {

inline std::string be32(std::uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
inline std::string be64(std::uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFFu); }

inline std::string box(const std::string& kind, const std::string& body) { return be32(8 + body.size()) + kind + body; }
inline std::string large_box(const std::string& kind, const std::string& body) {
  return be32(1) + kind + be64(16 + body.size()) + body;
}
inline std::string stco(const std::vector<std::uint64_t>& offsets) {
  std::string body = be32(0) + be32(offsets.size());
  for (auto o : offsets) body += be32(o);
  return box("stco", body);
}
inline std::string co64(const std::vector<std::uint64_t>& offsets) {
  std::string body = be32(0) + be32(offsets.size());
  for (auto o : offsets) body += be64(o);
  return box("co64", body);
}
// A moov box with one track per chunk table.
inline std::string moov(const std::vector<std::string>& tables) {
  std::string traks;
  for (const auto& t : tables) {
    traks += box("trak", box("tkhd", std::string(20, 't')) +
                             box("mdia", box("minf", box("stbl", box("stsd", std::string(8, 's')) + t))));
  }
  return box("moov", box("mvhd", std::string(100, 'm')) + traks);
}

inline std::uint64_t get32(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
inline std::uint64_t get64(const std::string& s, std::size_t at) { return (get32(s, at) << 32) | get32(s, at + 4); }

// The top-level box types of a file, in order.
inline std::vector<std::string> kinds(const std::string& file) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    std::uint64_t size = get32(file, at);
    if (size == 1) size = get64(file, at + 8);
    if (size == 0) size = file.size() - at;
    out.push_back(file.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return out;
}

// The entries of every chunk table in a buffer, found by their type: (is co64, entries).
struct Table {
  bool co64 = false;
  std::vector<std::uint64_t> entries;
};
inline std::vector<Table> tables(const std::string& bytes) {
  std::vector<Table> out;
  for (std::size_t at = 4; at + 8 <= bytes.size(); ++at) {
    std::string k = bytes.substr(at, 4);
    if (k != "stco" && k != "co64") continue;
    Table t{k == "co64", {}};
    std::uint64_t n = get32(bytes, at + 8);
    for (std::uint64_t i = 0; i < n; ++i) {
      t.entries.push_back(t.co64 ? get64(bytes, at + 12 + i * 8) : get32(bytes, at + 12 + i * 4));
    }
    out.push_back(t);
    at += 11;
  }
  return out;
}

}  // namespace mp4_boxes
