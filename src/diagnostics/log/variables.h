// The named, typed values that the configuration gives a module or a marker.
#pragma once

#include <qeldiag/runtime/critical_section.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel::diagnostics {

// What a caller's name for a variable or a marker is looked up as: cut, and in lower case.
std::string LookupName(const char* name);

// Any thread may use it. Operations give false for a missing name and for another type; T is int,
// double or bool.
class CVarList {
 public:
  enum class Type { kInt, kString, kDouble, kBool };

  // Also false for a name that is taken or could never be found, and a text that is no bool.
  bool Add(Type type, const std::string& name, const std::string& text);

  template <class T>
  bool Get(const char* name, T* value) {
    return value != nullptr && With<Number<T>>(name, [&](auto& number) { *value = number.now(); });
  }

  template <class T>
  bool Set(const char* name, T value) {
    return With<Number<T>>(name, [&](auto& number) { number.now() = value; });
  }

  template <class T>
  bool Bind(const char* name, T* storage) {
    return storage != nullptr && With<Number<T>>(name, [&](auto& number) {
             number.bound = storage;
             *storage = number.own;
           });
  }

  bool GetString(const char* name, char* buffer, int* size);
  bool SetString(const char* name, const char* value);
  bool BindString(const char* name, char* buffer, int size);
  bool Unbind(const char* name);

  // " name: value" for each variable.
  std::string Describe();

 private:
  template <class T>
  struct Number {
    T& now() { return bound != nullptr ? *bound : own; }
    void Unbind() {
      own = now();
      bound = nullptr;
    }

    T own;
    T* bound;
  };

  struct Text {
    std::optional<std::string> now() const;
    void Unbind();

    std::optional<std::string> own;
    std::optional<char*> bound = {};
    int limit = 0;  // The size of the last buffer bound, which outlasts the binding.
  };

  using Value = std::variant<Number<int>, Text, Number<double>, Number<bool>>;

  struct CMVariable {
    std::string name;
    Value value;
  };

  static std::optional<Value> Parse(Type type, const std::string& text);
  Value* Find(std::string_view name);

  template <class Kind>
  bool With(const char* name, auto operation) {
    Kind* const value = std::get_if<Kind>(Find(LookupName(name)));
    if (value == nullptr) return false;
    const ENTER_CRITICAL_SECTION guard(&lock_);
    operation(*value);
    return true;
  }

  CritSect lock_{CritSect::kNotCollected};  // For the values; names and types never change.
  std::vector<CMVariable> variables_;
};

}  // namespace qel::diagnostics
