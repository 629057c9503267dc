// The shared-state registry: one process-long value per type, registered once at start-up,
// created empty, found again by type. Registering a type twice, or asking for one that was
// never registered, is a programming error and panics.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace registry {
namespace detail {
struct Store {
  std::mutex mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;
};
Store& store();
[[noreturn]] void missing(const char* type_name);
[[noreturn]] void twice(const char* type_name);
}  // namespace detail

// Registers a default-constructed T.
template <class T>
void manage() {
  auto& s = detail::store();
  std::lock_guard lock(s.mutex);
  auto [it, inserted] = s.values.emplace(std::type_index(typeid(T)), nullptr);
  if (!inserted) detail::twice(typeid(T).name());
  it->second = std::make_shared<T>();
}

// Whether T was registered.
template <class T>
bool has() {
  auto& s = detail::store();
  std::lock_guard lock(s.mutex);
  return s.values.contains(std::type_index(typeid(T)));
}

// The registered T. Values are never removed, so the reference stays valid.
template <class T>
T& get() {
  auto& s = detail::store();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find(std::type_index(typeid(T)));
  if (it == s.values.end()) detail::missing(typeid(T).name());
  return *static_cast<T*>(it->second.get());
}

}  // namespace registry
