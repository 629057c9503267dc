#include "webshell/assets.hpp"

#include <brotli/decode.h>

namespace webshell {

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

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
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace webshell
