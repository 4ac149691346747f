#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform {

// Owns one reference of a GObject and releases it in its destructor.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns.
  explicit GObjectPtr(T* object) : object_(object) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GObjectPtr() { reset(); }

  // Adds a reference of its own to an object it does not own.
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  void reset(T* object = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = object;
  }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owners of the other reference-counted or freed GLib types.
template <auto Free>
struct GLibFree {
  template <typename T>
  void operator()(T* value) const {
    if (value) Free(value);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GLibFree<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GLibFree<g_variant_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GLibFree<g_key_file_unref>>;

// Receives the GError of a call (`out()` as its last argument) and frees it.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  explicit GErrorPtr(GError* error) : error_(error) {}
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { reset(); }

  GError** out() {
    reset();
    return &error_;
  }
  void reset() { g_clear_error(&error_); }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The message, or `fallback` when no error was set.
  const char* message(const char* fallback = "") const {
    return error_ ? error_->message : fallback;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace platform
