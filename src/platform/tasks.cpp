/*
 * Runs a task on its own detached thread; false means none could start.
 */
#include "platform/tasks.h"

#include <system_error>
#include <thread>

namespace platform {

bool spawn_task(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace platform
