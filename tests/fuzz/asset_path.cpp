// The asset scheme's lookup of a request address in a small table of brotli-packed pages.
#include <brotli/encode.h>

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "webshell/assets.hpp"

namespace {
// Each input is taken as a request address: its path must not be empty, and serving it from four
// fixed entries must give an asset, but not the one whose bytes are no brotli stream. The table is
// built on the first run and kept for later ones.
struct Packed {
  std::string key;
  std::string bytes;
};

std::string pack(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Goes in as the room available, the worst case for this text, and comes back as the length
  // written, to which `out` is then cut.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const webshell::AssetTable& table() {
  static const std::vector<Packed> packed = {
      {"/index.html", pack("<!doctype html><title>Kinbolt</title>")},
      {"/settings.html", pack("<!doctype html><script src=\"/assets/a.js\"></script>")},
      {"/assets/a.js", pack("console.log(1)")},
      {"/broken.html", "not brotli"},
  };
  // The entries point into the bytes held by `packed` without copying them, so `packed` must be
  // built first, outlive them and stay unchanged.
  static const std::vector<webshell::Asset> assets = [] {
    std::vector<webshell::Asset> out;
    for (const auto& p : packed) {
      out.push_back({p.key, reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size()});
    }
    return out;
  }();
  static const std::vector<std::string_view> hashes = {"'sha256-AAAA'"};
  static const std::vector<webshell::PageHashes> pages = {{"/settings.html", hashes}};
  static const webshell::AssetTable t{assets, hashes, pages};
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto address = fuzz::text(data, size);
  auto path = webshell::request_path(address);
  fuzz::expect(!path.empty(), "an empty request path");
  auto served = webshell::serve(table(), address, "default-src 'self'; script-src 'self'");
  // An address that matches no key must still get a page, so an empty result is a finding.
  fuzz::expect(served.has_value(), "the starter page was not served");
  fuzz::expect(served->key != "/broken.html", "an asset that does not decode was served");
  return 0;
}
