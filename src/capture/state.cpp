/*
 * Puts one instance of each shared capture type into the registry, where the capture code looks it
 * up by type.
 */
#include "capture/state.hpp"

#include "capture/ahead.hpp"
#include "capture/pins.hpp"
#include "capture/preview.hpp"
#include "capture/session.hpp"
#include "util/registry.hpp"

namespace capture {

namespace {
template <class T>
void manage_once() {
  // An instance already there stays, along with its state.
  if (!registry::has<T>()) registry::manage<T>();
}
}  // namespace

void manage_state() {
  manage_once<session::Session>();
  manage_once<session::LastSelection>();
  manage_once<preview::LastCapture>();
  manage_once<preview::LastText>();
  manage_once<pin::Pins>();
  manage_once<ahead::Ahead>();
}

}  // namespace capture
