/*
 * Asks the sound server for its recording sources in one blocking call. The caller's thread drives
 * a private PulseAudio main loop, so on_source runs inside that loop's dispatch and can fill the
 * Listing on the caller's stack without a lock. A missing library, a failed connection, an error
 * reply or a passed deadline gives none, whereas a server with no sources gives an empty list.
 */
#include "platform/pulse/sources.hpp"

#include <pulse/pulseaudio.h>

#include "platform/pulse/library.hpp"

namespace platform::pulse {
namespace {

struct Listing {
  std::vector<Source> found;
  bool done = false;
  bool failed = false;
};

// Called once per source with eol 0, then with eol above 0 at the end of the list or below 0 on an
// error; info must not be read in those last two cases.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol < 0) {
    listing->failed = true;
    listing->done = true;
    return;
  }
  if (eol > 0) {
    listing->done = true;
    return;
  }
  Source s;
  s.name = info->name ? info->name : "";
  s.description = info->description && *info->description ? info->description : s.name;
  s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  listing->found.push_back(std::move(s));
}

}  // namespace

std::optional<std::vector<Source>> sources(std::chrono::milliseconds timeout) {
  auto lib = library();
  if (!lib) return std::nullopt;
  const Library& pa = **lib;
  pa_mainloop* loop = pa.mainloop_new();
  if (!loop) return std::nullopt;
  pa_context* context = pa.context_new(pa.mainloop_get_api(loop), "Kinbolt");
  if (!context) {
    pa.mainloop_free(loop);
    return std::nullopt;
  }
  Listing listing;
  pa_operation* op = nullptr;
  // Never start a server of our own: only one that runs already counts.
  bool ok = pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ok && !listing.done) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    auto state = pa.context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      ok = false;
      break;
    }
    // The state stays ready on later rounds, so op also marks that the list was already asked for.
    if (state == PA_CONTEXT_READY && !op) {
      op = pa.context_get_source_info_list(context, on_source, &listing);
      if (!op) {
        ok = false;
        break;
      }
    }
    // Wake at least every 50 ms to keep the deadline.
    if (pa.mainloop_prepare(loop, 50 * 1000) < 0 || pa.mainloop_poll(loop) < 0 || pa.mainloop_dispatch(loop) < 0) {
      ok = false;
    }
  }
  if (op) {
    if (!listing.done) pa.operation_cancel(op);
    pa.operation_unref(op);
  }
  pa.context_disconnect(context);
  pa.context_unref(context);
  pa.mainloop_free(loop);
  if (!ok || listing.failed) return std::nullopt;
  return std::move(listing.found);
}

}  // namespace platform::pulse
