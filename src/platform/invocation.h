#pragma once

#include <memory>
#include <string>

#include "base/json.h"
#include "platform/responder.h"

namespace platform {

// A page's call of a command that is not one of the platform layer's own.
struct Invocation {
  std::string name;
  base::Json args;  // always an object
  std::string window_label;
  std::shared_ptr<Responder> responder;
};

}  // namespace platform
