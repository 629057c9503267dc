/*
 * Fills a table of function pointers from the two PulseAudio client libraries, so that callers
 * reach them without linking. The first call opens both libraries and looks up every name; its
 * outcome, table or error text, is kept for the life of the process. A failure is kept too, so
 * asking again does not retry.
 */
#include "platform/pulse/library.hpp"

#include "platform/modules.hpp"

namespace platform::pulse {

std::expected<const Library*, std::string> library() {
  // Initialising a static runs the lambda once, and threads arriving meanwhile wait for it.
  static const std::expected<Library, std::string> loaded = []() -> std::expected<Library, std::string> {
    auto client = modules::library("libpulse.so.0");
    if (!client) return std::unexpected(client.error());
    auto simple = modules::library("libpulse-simple.so.0");
    if (!simple) return std::unexpected(simple.error());
    Library l{};
    std::string missing;
    // The field's own type gives the cast. Lookups go on after a failure, so with pa_strerror and
    // pa_simple_read both absent, the error names pa_simple_read.
    auto take = [&](void* from, auto& to, const char* name) {
      void* fn = modules::symbol(from, name);
      if (fn == nullptr) missing = name;
      to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(fn);
    };
    take(*client, l.mainloop_new, "pa_mainloop_new");
    take(*client, l.mainloop_get_api, "pa_mainloop_get_api");
    take(*client, l.mainloop_prepare, "pa_mainloop_prepare");
    take(*client, l.mainloop_poll, "pa_mainloop_poll");
    take(*client, l.mainloop_dispatch, "pa_mainloop_dispatch");
    take(*client, l.mainloop_free, "pa_mainloop_free");
    take(*client, l.context_new, "pa_context_new");
    take(*client, l.context_connect, "pa_context_connect");
    take(*client, l.context_get_state, "pa_context_get_state");
    take(*client, l.context_get_source_info_list, "pa_context_get_source_info_list");
    take(*client, l.context_disconnect, "pa_context_disconnect");
    take(*client, l.context_unref, "pa_context_unref");
    take(*client, l.operation_cancel, "pa_operation_cancel");
    take(*client, l.operation_unref, "pa_operation_unref");
    take(*client, l.strerror, "pa_strerror");
    take(*simple, l.simple_new, "pa_simple_new");
    take(*simple, l.simple_read, "pa_simple_read");
    take(*simple, l.simple_get_latency, "pa_simple_get_latency");
    take(*simple, l.simple_free, "pa_simple_free");
    // One absent function rejects the whole table, so callers need not check its pointers.
    if (!missing.empty()) return std::unexpected("the sound server's library has no " + missing);
    return l;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace platform::pulse
