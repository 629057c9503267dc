/*
 * Reduces a picture's colours to a small palette and maps colours to palette entries. The
 * constructor does the training in a fixed order: it learns in units 16 times finer than a byte,
 * rounds back to bytes, then sorts on green and builds the table of search starts. Each learning
 * step picks one neuron, pulls it towards a sampled pixel and, while the radius lasts, pulls its
 * neighbours less strongly. The neurons carry their palette number through the sort, so the
 * palette and the search agree on the numbering.
 */
#include "video/neuquant.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace neuquant {

namespace {

// The four primes the sample walks by, the first that does not divide the pixel count.
constexpr int PRIMES[] = {499, 491, 487, 503};
constexpr int MIN_PIXELS = 503;  // below this every pixel is looked at

constexpr int NETBIAS_SHIFT = 4;  // colour values are learned with 4 more bits
constexpr int CYCLES = 100;       // learning cycles over the sample

constexpr int INTBIAS_SHIFT = 16;  // frequencies and biases as fixed point
constexpr int INTBIAS = 1 << INTBIAS_SHIFT;
constexpr int GAMMA_SHIFT = 10;
constexpr int BETA_SHIFT = 10;
constexpr int BETA = INTBIAS >> BETA_SHIFT;  // beta = 1/1024
constexpr int BETAGAMMA = INTBIAS << (GAMMA_SHIFT - BETA_SHIFT);

constexpr int RADIUSBIAS_SHIFT = 6;
constexpr int RADIUSBIAS = 1 << RADIUSBIAS_SHIFT;
constexpr int RADIUS_DEC = 30;  // the radius shrinks by 1/30 each cycle

constexpr int ALPHABIAS_SHIFT = 10;
constexpr int INIT_ALPHA = 1 << ALPHABIAS_SHIFT;
constexpr int RADBIAS_SHIFT = 8;
constexpr int RADBIAS = 1 << RADBIAS_SHIFT;
constexpr int ALPHARADBIAS = 1 << (ALPHABIAS_SHIFT + RADBIAS_SHIFT);

}  // namespace

NeuQuant::NeuQuant(int sample_factor, int colours, std::span<const std::uint8_t> rgba)
    : netsize_(std::clamp(colours, 2, 256)) {
  network_.resize(static_cast<std::size_t>(netsize_));
  bias_.assign(static_cast<std::size_t>(netsize_), 0);
  freq_.assign(static_cast<std::size_t>(netsize_), INTBIAS / netsize_);
  radpower_.assign(static_cast<std::size_t>(std::max(netsize_ >> 3, 1)), 0);
  // The neurons start spread along the grey diagonal.
  for (int i = 0; i < netsize_; ++i) {
    // With 256 neurons this is 16 × i, so the last one starts at 4080, which is 255 in learning
    // units.
    const int v = (i << (NETBIAS_SHIFT + 8)) / netsize_;
    network_[static_cast<std::size_t>(i)] = Neuron{{v, v, v}, i};
  }
  learn(rgba, std::max(sample_factor, 1));
  // Has to run between the other two: learning needs the finer units, and the index uses green
  // values as positions in a table of 256.
  unbias();
  build_index();
}

// Finds the closest neuron, moves every neuron's frequency and bias, and gives the best neuron
// after the bias (which stops a few neurons from taking every colour).
int NeuQuant::contest(int r, int g, int b) {
  int best_d = INT32_MAX;
  int best_bias_d = INT32_MAX;
  int best = 0;
  int best_bias = 0;
  for (int i = 0; i < netsize_; ++i) {
    const auto& n = network_[static_cast<std::size_t>(i)].c;
    const int dist = std::abs(n[0] - r) + std::abs(n[1] - g) + std::abs(n[2] - b);
    if (dist < best_d) {
      best_d = dist;
      best = i;
    }
    // Brings the bias from 16 fixed-point bits to the 4 of the colours. A negative bias makes a
    // neuron look farther away than it is.
    const int bias_dist = dist - (bias_[static_cast<std::size_t>(i)] >> (INTBIAS_SHIFT - NETBIAS_SHIFT));
    if (bias_dist < best_bias_d) {
      best_bias_d = bias_dist;
      best_bias = i;
    }
    // Gives 0 for a frequency below 1024. With 256 colours each starts at 256, so a neuron loses
    // nothing until it has won 12 times.
    const int beta_freq = freq_[static_cast<std::size_t>(i)] >> BETA_SHIFT;
    freq_[static_cast<std::size_t>(i)] -= beta_freq;
    bias_[static_cast<std::size_t>(i)] += beta_freq << GAMMA_SHIFT;
  }
  // The closest neuron pays for the win, even when another one is returned. Its bias drops by
  // 65536, which the shift by 12 above turns into 16 more units of distance, one step of a byte
  // colour.
  freq_[static_cast<std::size_t>(best)] += BETA;
  bias_[static_cast<std::size_t>(best)] -= BETAGAMMA;
  return best_bias;
}

// Moves the neuron alpha / 1024 of the way to the colour: at alpha 512 a value of 800 with a
// target of 400 becomes 600.
void NeuQuant::alter_single(int alpha, int i, int r, int g, int b) {
  auto& n = network_[static_cast<std::size_t>(i)].c;
  const int target[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) n[k] -= static_cast<int>((std::int64_t{alpha} * (n[k] - target[k])) / INIT_ALPHA);
}

// Walks outwards on both sides at once, so one weight serves both neurons at the same distance.
// The limits are exclusive, which keeps the walk inside the network and q at rad - 1 or less, the
// last weight learn has filled.
void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b) {
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, netsize_);
  const int target[3] = {r, g, b};
  int j = i + 1;
  int k = i - 1;
  int q = 0;
  while (j < hi || k > lo) {
    const std::int64_t a = radpower_[static_cast<std::size_t>(++q)];
    if (j < hi) {
      auto& n = network_[static_cast<std::size_t>(j++)].c;
      for (int c = 0; c < 3; ++c) n[c] -= static_cast<int>((a * (n[c] - target[c])) / ALPHARADBIAS);
    }
    if (k > lo) {
      auto& n = network_[static_cast<std::size_t>(k--)].c;
      for (int c = 0; c < 3; ++c) n[c] -= static_cast<int>((a * (n[c] - target[c])) / ALPHARADBIAS);
    }
  }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, int sample_factor) {
  const std::size_t pixels = rgba.size() / 4;
  if (pixels == 0) return;
  if (pixels < MIN_PIXELS) sample_factor = 1;
  const int alpha_dec = 30 + (sample_factor - 1) / 3;
  const std::size_t samples = pixels / static_cast<std::size_t>(sample_factor);
  // Alpha and the radius shrink after each delta samples, about 100 times in a run. The floor of 1
  // keeps the modulo below from dividing by zero.
  const std::size_t delta = std::max<std::size_t>(samples / CYCLES, 1);
  int alpha = INIT_ALPHA;
  int radius = (netsize_ >> 3) * RADIUSBIAS;
  int rad = radius >> RADIUSBIAS_SHIFT;
  if (rad <= 1) rad = 0;
  auto set_radpower = [&] {
    for (int i = 0; i < rad; ++i) {
      // The weight falls with the square of the distance: for rad 32 and i 16 it is alpha × 192,
      // which at alpha 1024 moves a neighbour 3/4 of the way.
      radpower_[static_cast<std::size_t>(i)] = alpha * (((rad * rad - i * i) * RADBIAS) / (rad * rad));
    }
  };
  set_radpower();

  std::size_t step = static_cast<std::size_t>(PRIMES[3]);
  for (int prime : PRIMES) {
    // A prime that does not divide the count shares no factor with it, so the walk meets each
    // pixel once before repeating: 0, 499, 998, 497 and so on for 1000 pixels.
    if (pixels % static_cast<std::size_t>(prime) != 0) {
      step = static_cast<std::size_t>(prime);
      break;
    }
  }

  std::size_t at = 0;
  for (std::size_t i = 0; i < samples;) {
    const std::uint8_t* p = rgba.data() + 4 * at;
    const int r = p[0] << NETBIAS_SHIFT;
    const int g = p[1] << NETBIAS_SHIFT;
    const int b = p[2] << NETBIAS_SHIFT;
    const int j = contest(r, g, b);
    alter_single(alpha, j, r, g, b);
    if (rad != 0) alter_neighbours(rad, j, r, g, b);
    at = (at + step) % pixels;
    ++i;
    if (i % delta == 0) {
      // With alpha_dec 30 the first cut takes alpha from 1024 to 990. The division gives 0 once
      // alpha is below alpha_dec, so alpha never reaches 0.
      alpha -= alpha / alpha_dec;
      radius -= radius / RADIUS_DEC;
      rad = radius >> RADIUSBIAS_SHIFT;
      if (rad <= 1) rad = 0;
      set_radpower();
    }
  }
}

void NeuQuant::unbias() {
  for (auto& n : network_) {
    for (auto& c : n.c) c = std::clamp((c + (1 << (NETBIAS_SHIFT - 1))) >> NETBIAS_SHIFT, 0, 255);
  }
}

// Sorts the neurons on green and notes, for each green value, where the search starts.
void NeuQuant::build_index() {
  int previous = 0;
  int start = 0;
  const int last = netsize_ - 1;
  for (int i = 0; i < netsize_; ++i) {
    int smallest = i;
    int small_value = network_[static_cast<std::size_t>(i)].c[1];
    for (int j = i + 1; j < netsize_; ++j) {
      if (network_[static_cast<std::size_t>(j)].c[1] < small_value) {
        smallest = j;
        small_value = network_[static_cast<std::size_t>(j)].c[1];
      }
    }
    if (smallest != i) std::swap(network_[static_cast<std::size_t>(i)], network_[static_cast<std::size_t>(smallest)]);
    if (small_value != previous) {
      // A green that occurs starts the search in the middle of its run, a missing one at the next
      // neuron above. For sorted greens 10, 10, 10, 20, value 10 gives position 1 and values 11 to
      // 19 give 3.
      netindex_[static_cast<std::size_t>(previous)] = (start + i) >> 1;
      for (int j = previous + 1; j < small_value; ++j) netindex_[static_cast<std::size_t>(j)] = i;
      previous = small_value;
      start = i;
    }
  }
  netindex_[static_cast<std::size_t>(previous)] = (start + last) >> 1;
  for (int j = previous + 1; j < 256; ++j) netindex_[static_cast<std::size_t>(j)] = last;
}

std::vector<std::uint8_t> NeuQuant::palette_rgb() const {
  std::vector<std::uint8_t> palette(3 * static_cast<std::size_t>(netsize_));
  for (const auto& n : network_) {
    for (int c = 0; c < 3; ++c) palette[3 * static_cast<std::size_t>(n.index) + c] = static_cast<std::uint8_t>(n.c[c]);
  }
  return palette;
}

// Searches outwards from the neurons of the nearest green, stopping on each side once the green
// distance alone is no better than the best found.
std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // Above the largest possible distance, 3 × 255 = 765, so the first neuron looked at replaces it.
  int best_d = 1000;
  int best = 0;
  int i = netindex_[g];
  int j = i - 1;
  while (i < netsize_ || j >= 0) {
    if (i < netsize_) {
      const auto& n = network_[static_cast<std::size_t>(i)];
      int dist = n.c[1] - g;
      if (dist >= best_d) {
        i = netsize_;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(n.c[0] - r);
        if (dist < best_d) {
          dist += std::abs(n.c[2] - b);
          if (dist < best_d) {
            best_d = dist;
            best = n.index;
          }
        }
      }
    }
    if (j >= 0) {
      const auto& n = network_[static_cast<std::size_t>(j)];
      int dist = g - n.c[1];
      if (dist >= best_d) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(n.c[0] - r);
        if (dist < best_d) {
          dist += std::abs(n.c[2] - b);
          if (dist < best_d) {
            best_d = dist;
            best = n.index;
          }
        }
      }
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace neuquant
