/*
 * Turns the compiled-in constants into the context the web shell is started with, and draws the
 * window icon in code. The context is filled in one pass: the configuration is copied, the
 * development address and the version are checked with a panic on failure, then permissions, icon
 * and assets are added. run() does this on a thread of its own and exits with 101 when it fails.
 */
#include "lib/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app_config.hpp"
#include "diag/diag.hpp"

namespace app {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto number = [](std::string_view s, std::uint64_t& out) {
    // An empty part or a leading zero is refused: "0" passes, "01" does not.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  // The build part is cut off before the dash is looked for, because it may hold dashes itself:
  // "1.2.0+a-b" has build "a-b" and no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!number(text.substr(0, d1), v.major) || !number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Signed distance to a rounded square centred at (c, c) with half-size h and radius r.
double rounded_square(double x, double y, double c, double h, double r) {
  double qx = std::abs(x - c) - (h - r);
  double qy = std::abs(y - c) - (h - r);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  // Negative inside, zero on the edge. With c 16, h 14.5 and r 6, the point (30.5, 16) has qx 6
  // and qy -8.5, giving 6 + 0 - 6 = 0; the centre gives 0 - 8.5 - 6 = -14.5.
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Coverage of the light mark at a point: four corner brackets and a small diamond.
bool on_mark(double x, double y) {
  const double lo = 8.5, hi = 23.5, arm = 5.0, thick = 1.8;
  auto bracket = [&](double cx, double cy, double sx, double sy) {
    // The signs mirror the offsets so that the arms of all four corners run towards the middle:
    // from 23.5 with sign -1, x = 20 becomes 3.5, which lies on the arm.
    double dx = (x - cx) * sx, dy = (y - cy) * sy;
    bool horizontal = dx >= 0 && dx <= arm && dy >= 0 && dy <= thick;
    bool vertical = dy >= 0 && dy <= arm && dx >= 0 && dx <= thick;
    return horizontal || vertical;
  };
  if (bracket(lo, lo, 1, 1) || bracket(hi, lo, -1, 1) || bracket(lo, hi, 1, -1) || bracket(hi, hi, -1, -1)) {
    return true;
  }
  return std::abs(x - 16.0) + std::abs(y - 16.0) <= 3.2;
}
}  // namespace

WindowIcon default_window_icon() {
  WindowIcon icon;
  icon.rgba.resize(32 * 32 * 4);
  constexpr int SAMPLES = 4;
  for (int py = 0; py < 32; ++py) {
    for (int px = 0; px < 32; ++px) {
      double body = 0, mark = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          double x = px + (sx + 0.5) / SAMPLES, y = py + (sy + 0.5) / SAMPLES;
          // Soft, translucent edge: coverage fades over 1.5 px outside the square.
          double d = rounded_square(x, y, 16.0, 14.5, 6.0);
          // Half coverage on the edge itself, full from 0.75 px inside and none from 0.75 px
          // outside.
          double a = clamp01(0.5 - d / 1.5);
          body += a;
          if (d < 0 && on_mark(x, y)) mark += 1;
        }
      }
      body /= SAMPLES * SAMPLES;
      mark /= SAMPLES * SAMPLES;
      // Blends from the body colour to the mark colour by the share of the 16 samples on the mark:
      // 8 of them give 0.5 and a red of 126.5, stored as 127. The edge fade goes into alpha alone,
      // so the colour is not premultiplied.
      double r = 13 + (240 - 13) * mark, g = 148 + (253 - 148) * mark, b = 136 + (250 - 136) * mark;
      auto* p = &icon.rgba[static_cast<std::size_t>((py * 32 + px) * 4)];
      p[0] = static_cast<std::uint8_t>(std::lround(r));
      p[1] = static_cast<std::uint8_t>(std::lround(g));
      p[2] = static_cast<std::uint8_t>(std::lround(b));
      p[3] = static_cast<std::uint8_t>(std::lround(body * 255));
    }
  }
  return icon;
}

AppContext build_context(const webshell::AssetTable& assets) {
#ifdef KINBOLT_TESTING
  if (std::getenv("KINBOLT_TEST_PANIC_IN_CONTEXT") != nullptr) diag::panic("context build failed on request");
#endif
  AppContext ctx;
  ctx.config.product_name = std::string(app_config::PRODUCT_NAME);
  ctx.config.version = std::string(app_config::VERSION);
  ctx.config.identifier = std::string(app_config::IDENTIFIER);
  ctx.config.csp = std::string(app_config::CSP);
  ctx.config.dev_url = std::string(app_config::DEV_URL);
  if (!ctx.config.dev_url.starts_with("http://") && !ctx.config.dev_url.starts_with("https://")) {
    diag::panic("the development address does not parse: " + ctx.config.dev_url);
  }
  ctx.config.frontend_dist = std::string(app_config::FRONTEND_DIST);
  for (auto icon : app_config::ICONS) ctx.config.icons.emplace_back(icon);
  ctx.config.plugins["updater"] = {{"pubkey", std::string(app_config::UPDATER_PUBKEY)},
                                   {"requireSignedVersion", true}};

  auto version = parse_semver(app_config::VERSION);
  if (!version) diag::panic("the version does not parse: " + std::string(app_config::VERSION));
  ctx.package = PackageInfo{std::string(app_config::PRODUCT_NAME), *version, std::string(app_config::AUTHORS),
                            std::string(app_config::DESCRIPTION), "kinbolt"};
#ifdef KINBOLT_TESTING
  ctx.permissions = acl::builtin(acl::Extras::TestPages);
#else
  ctx.permissions = acl::builtin(acl::Extras::None);
#endif
  ctx.icon = default_window_icon();
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace app
