// The JSON value type and the two member wrappers that give a record's field
// presence rules beyond "required" and "nullable":
//
//   member type        key absent      null            written when empty
//   T                  missing field   T's complaint   -
//   std::optional<T>   empty           empty           null
//   Omittable<T>       empty           empty           key left out
//   Patch<T>           absent          null            absent: key left out,
//                                                      null: null
//
// Omittable and Patch members also may be left off the end of a record given
// in array form; plain and std::optional members may not.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::json {

// The DOM: an object keeps its keys in the order they were inserted or read.
using Value = nlohmann::ordered_json;

// An optional member whose key is left out of the written object when empty.
template <class T>
struct Omittable : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;

  // A hidden friend, so comparisons never reach std::optional's
  // value-comparison templates (which would take an Omittable as a value).
  friend bool operator==(const Omittable& a, const Omittable& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }
};

// A request member that must tell "key absent" (leave the stored value alone)
// from "null" (clear it) and from a value (set it).
template <class T>
class Patch {
 public:
  Patch() = default;
  Patch(std::nullptr_t) : present_(true) {}
  Patch(T value) : present_(true), value_(std::move(value)) {}
  static Patch null() { return Patch(nullptr); }

  bool is_absent() const { return !present_; }
  bool is_null() const { return present_ && !value_.has_value(); }
  bool has_value() const { return value_.has_value(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return *std::move(value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Back to "absent".
  void reset() {
    present_ = false;
    value_.reset();
  }
  void set_null() {
    present_ = true;
    value_.reset();
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    present_ = true;
    return value_.emplace(std::forward<Args>(args)...);
  }

  friend bool operator==(const Patch& a, const Patch& b) {
    return a.present_ == b.present_ && a.value_ == b.value_;
  }

 private:
  bool present_ = false;  // the key was given (null or a value)
  std::optional<T> value_;
};

}  // namespace orvane::json
