#include "util/registry.hpp"

#include "diag/diag.hpp"

namespace registry::detail {

Store& store() {
  static auto* s = new Store();  // never destroyed: threads may read it during exit
  return *s;
}

void missing(const char* type_name) {
  diag::panic(std::string("state not managed for type ") + type_name);
}

void twice(const char* type_name) {
  diag::panic(std::string("state for type ") + type_name + " is already managed");
}

}  // namespace registry::detail
