// NeuQuant colour quantisation (Anthony Dekker, 1994): a one-dimensional self-organising map of
// colours trained on a sample of the picture's pixels, then sorted on green for a fast nearest
// search. Deterministic: the sample walks the pixels in steps of a prime that does not divide
// their count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace neuquant {

class NeuQuant {
 public:
  // Trains `colours` (2 to 256) neurons on RGBA pixels (4 bytes each; alpha is not learned, every
  // pixel given is opaque). `sample_factor` 1 looks at every pixel, 10 at about a tenth (the
  // usual choice); 1 is used whenever the picture is too small for sampling.
  NeuQuant(int sample_factor, int colours, std::span<const std::uint8_t> rgba);

  // The palette as RGB triples, entry i at 3 × i.
  std::vector<std::uint8_t> palette_rgb() const;
  // The palette entry nearest to a colour, by the network's own search.
  std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
  int colours() const { return netsize_; }

 private:
  struct Neuron {
    std::array<int, 3> c;  // r, g, b (biased while learning)
    int index;             // entry in the palette
  };

  void learn(std::span<const std::uint8_t> rgba, int sample_factor);
  int contest(int r, int g, int b);
  void alter_single(int alpha, int i, int r, int g, int b);
  void alter_neighbours(int rad, int i, int r, int g, int b);
  void unbias();
  void build_index();

  int netsize_;
  std::vector<Neuron> network_;
  std::vector<int> bias_;
  std::vector<int> freq_;
  std::vector<int> radpower_;
  std::array<int, 256> netindex_{};
};

}  // namespace neuquant
