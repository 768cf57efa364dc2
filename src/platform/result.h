// How the platform layer reports: by value, with the system's error numbers.
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace qel::platform {

// Success, or the error number (ENOENT, ENOSPC, ...) of a failure.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(int error) : error_(error) {}
  static Status FromErrno() { return Status(errno); }

  constexpr bool ok() const { return error_ == 0; }
  constexpr int error() const { return error_; }

 private:
  int error_ = 0;
};

// A value, or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status failure) : status_(failure) {}

  bool ok() const { return value_.has_value(); }
  Status status() const { return status_; }
  int error() const { return status_.error(); }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const { return value_.value_or(std::move(fallback)); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace qel::platform
