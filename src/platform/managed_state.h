#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace platform {

// The application's services, keyed by type: each placed once, living as long
// as the application.
class ManagedState {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }

  template <typename T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>&>(it->second).get();
  }

  // Missing state is a fault of assembly: stop at once.
  template <typename T>
  T& state() {
    if (T* value = try_state<T>()) return *value;
    missing_state(typeid(T));
  }

 private:
  // Names the type on the standard error stream and aborts.
  [[noreturn]] static void missing_state(const std::type_info& type);

  std::mutex state_mutex_;
  std::map<std::type_index, std::any> state_;
};

}  // namespace platform
