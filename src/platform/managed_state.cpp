/*
 * Turns a failed service lookup into a readable type name before the program stops.
 */
#include "platform/managed_state.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/owned.h"

namespace platform {

void ManagedState::missing_state(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free.
  Owned<char, std::free> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status));
  std::fprintf(stderr, "state() called before manage() for %s\n",
               status == 0 && name ? name.get() : type.name());
  std::abort();
}

}  // namespace platform
