#pragma once

// The one owner of C library objects: `Owned<T, free>` is a unique_ptr that
// hands its object to `free` (g_object_unref, g_free, webkit_*_unref,
// curl_easy_cleanup, cairo_region_destroy, …) when it lets go.
//
//   Owned<GtkApplication, g_object_unref> app(gtk_application_new(…));
//   Owned<GError, g_error_free> error;
//   if (!g_application_register(app.get(), nullptr, out(error))) report(message_of(error));

#include <glib-object.h>

#include <memory>

namespace platform {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* value) const {
    Free(value);  // unique_ptr calls it only with an object
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// A reference of its own to a GObject that the caller does not own.
template <typename T>
Owned<T, g_object_unref> ref_object(T* object) {
  if (object) g_object_ref(object);
  return Owned<T, g_object_unref>(object);
}

// The out-parameter of a C call (T**): the owner takes over what the call
// leaves there once the call's full expression ends, so read the owner in a
// later statement (an if's body is one), not in the same expression.
template <typename T, auto Free>
class OutParam {
 public:
  explicit OutParam(Owned<T, Free>& owner) : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(value_); }
  operator T**() { return &value_; }  // NOLINT(google-explicit-constructor): handed to C calls

 private:
  Owned<T, Free>& owner_;
  T* value_ = nullptr;
};
template <typename T, auto Free>
OutParam<T, Free> out(Owned<T, Free>& owner) {
  return OutParam<T, Free>(owner);
}

// The error's message, or `fallback` when none was set.
inline const char* message_of(const Owned<GError, g_error_free>& error, const char* fallback = "") {
  return error ? error->message : fallback;
}

}  // namespace platform
