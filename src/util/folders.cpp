/*
 * Works out folder paths from the environment afresh on each call and creates nothing on disk. An
 * XDG variable wins when it is usable, otherwise a fixed folder under HOME is used, and the
 * application's own name is appended where the folder is not shared.
 */
#include "util/folders.hpp"

#include <cstdlib>
#include <string>

#include "app_config.hpp"

namespace folders {
namespace {
namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  // The XDG rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// An unset, empty or relative variable leads to the fallback: with HOME=/home/u and no
// XDG_CONFIG_HOME, the result is /home/u/.config.
std::optional<fs::path> xdg(const char* name, const char* fallback_under_home) {
  if (auto p = env_path(name)) return p;
  if (auto h = home()) return *h / fallback_under_home;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> home() {
  const char* v = std::getenv("HOME");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> config_dir() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / std::string(app_config::IDENTIFIER);
}

std::optional<fs::path> data_dir() {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(app_config::IDENTIFIER);
}

// Logs go under the product name, unlike the config, data and cache folders, which use the
// identifier.
std::optional<fs::path> log_dir() {
  auto base = xdg("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / std::string(app_config::PRODUCT_NAME);
}

std::optional<fs::path> crash_dir() {
  auto base = log_dir();
  if (!base) return std::nullopt;
  return *base / "DiagnosticReports";
}

std::optional<fs::path> cache_dir() {
  auto base = xdg("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / std::string(app_config::IDENTIFIER);
}

// There is no fallback under HOME here, so callers get none without the variable.
std::optional<fs::path> runtime_dir() { return env_path("XDG_RUNTIME_DIR"); }

}  // namespace folders
