// The sound server's client libraries, opened the first time a recording or a source list needs
// them rather than at start: with the codecs they bring they are a part of every start otherwise.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <expected>
#include <string>

namespace platform::pulse {

// The functions we call, with the libraries' own signatures.
struct Library {
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_strerror) strerror;
  decltype(&::pa_simple_new) simple_new;
  decltype(&::pa_simple_read) simple_read;
  decltype(&::pa_simple_get_latency) simple_get_latency;
  decltype(&::pa_simple_free) simple_free;
};

// Loads both libraries once; later calls answer the first outcome. Any thread.
std::expected<const Library*, std::string> library();

}  // namespace platform::pulse
