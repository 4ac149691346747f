#pragma once

#include <string>

#include "base/json.h"

namespace platform {

// Answers one page call exactly once, from any thread: the answer reaches the
// page on the GUI thread. Later answers are dropped; a responder dropped
// without an answer rejects the call.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(base::Json value) = 0;
  virtual void reject(std::string error) = 0;
};

}  // namespace platform
