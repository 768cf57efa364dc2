/*
 * Keeps typed variables whose values live in the list or in storage that a caller has bound. Names
 * are looked up in cut, lower-case form, and while storage is bound, reads go to it. Unbinding
 * copies its value back, after which the storage is no longer touched. The lock covers values
 * only, so variables are to be added before other threads use the list.
 */
#include "diagnostics/log/variables.h"

#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/printf.h>

#include <algorithm>

#include "diagnostics/log/leading_number.h"
#include "runtime/text/ascii.h"
#include "runtime/text/scan_double.h"

namespace qel::diagnostics {
namespace {

std::string ValueText(int value) { return std::to_string(value); }
std::string ValueText(bool value) { return value ? "TRUE" : "FALSE"; }
// A string has no value after it was set to null, or while the bound buffer is null.
std::string ValueText(const std::optional<std::string>& value) { return value.value_or("???"); }

std::string ValueText(double value) {
  char text[30];
  sprintf_r(text, "%f", value);
  return text;
}

}  // namespace

// At most 127 characters count.
std::string LookupName(const char* name) {
  char cut[128] = "";
  strcpy_r(cut, sizeof cut, name);
  return AsciiLowered(cut);
}

// The caller's buffer may never have been terminated.
std::optional<std::string> CVarList::Text::now() const {
  if (!bound) return own;
  // A null buffer can be bound too, and then means "no value", which is not the same as being
  // unbound.
  if (*bound == nullptr) return std::nullopt;
  return std::string(BoundedView(*bound, std::max(limit, 0)));
}

void CVarList::Text::Unbind() {
  // Must precede the reset, since now() reads through the binding.
  own = now();
  bound.reset();
}

std::optional<CVarList::Value> CVarList::Parse(Type type, const std::string& text) {
  if (type == Type::kInt) return Number<int>{LeadingNumber(text).value, nullptr};
  if (type == Type::kString) return Text{text.c_str()};
  if (type == Type::kDouble)
    return Number<double>{ScanDouble(text.c_str(), text.size()).value, nullptr};
  // Only a bool can be refused, and the comparison is exact: "TRUE" is no bool here.
  if (text == "true" || text == "1") return Number<bool>{true, nullptr};
  if (text == "false" || text == "0") return Number<bool>{false, nullptr};
  return std::nullopt;
}

// The pointer holds until the next Add, which may move the variables.
CVarList::Value* CVarList::Find(std::string_view name) {
  const auto found = std::ranges::find(variables_, name, &CMVariable::name);
  return found != variables_.end() ? &found->value : nullptr;
}

bool CVarList::Add(Type type, const std::string& name, const std::string& text) {
  std::optional<Value> value = Parse(type, text);
  // "Level" is refused, because every lookup would search for "level".
  if (!value || LookupName(name.c_str()) != name || Find(name) != nullptr) return false;
  variables_.push_back({name, std::move(*value)});
  return true;
}

bool CVarList::GetString(const char* name, char* buffer, int* size) {
  return size != nullptr && With<Text>(name, [&](const Text& text) {
           const std::optional<std::string> value = text.now();
           // `size` brings the buffer's size and returns the size needed with the terminator: 4
           // for "abc", even if the buffer is null or too small. Without a value it becomes 0 and
           // the buffer stays as it was.
           if (value && buffer != nullptr) strcpy_r(buffer, *size, value->c_str());
           *size = value ? static_cast<int>(value->size() + 1) : 0;
         });
}

bool CVarList::SetString(const char* name, const char* value) {
  return With<Text>(name, [&](Text& text) {
    if (value == nullptr) {
      text.own.reset();
    } else if (text.bound) {
      strcpy_r(*text.bound, text.limit, value);
    } else {
      std::string copy = value;
      // The last buffer's limit still applies after unbinding: with limit 4, "abcdef" is kept as
      // "abc".
      if (text.limit > 0) strcpy_r(copy.data(), text.limit, value);
      text.own = copy.c_str();
    }
  });
}

bool CVarList::BindString(const char* name, char* buffer, int size) {
  return With<Text>(name, [&](Text& text) {
    if (!text.bound && text.own) strcpy_r(buffer, size, text.own->c_str());
    text.bound = buffer;
    text.limit = size;
  });
}

bool CVarList::Unbind(const char* name) {
  Value* const value = Find(LookupName(name));
  if (value == nullptr) return false;
  const ENTER_CRITICAL_SECTION guard(&lock_);
  // Works for each type, and for a variable that is not bound it changes nothing.
  std::visit([](auto& kind) { kind.Unbind(); }, *value);
  return true;
}

std::string CVarList::Describe() {
  const ENTER_CRITICAL_SECTION guard(&lock_);
  std::string text;
  for (CMVariable& variable : variables_) {
    text += " " + variable.name + ": ";
    text += std::visit([](auto& kind) { return ValueText(kind.now()); }, variable.value);
  }
  return text;
}

}  // namespace qel::diagnostics
