#include <qeldiag/settings/enum_type.h>

#include <algorithm>
#include <numeric>

#include "platform/ascii_case.h"
#include "settings/argument_lists.h"

using qel::settings::ReadPairs;

namespace {

constexpr std::string_view kSeparatorName = "---";

std::vector<SEnumTypeElement> ListOf(const SEnumTypeElement* elements) {
  const SEnumTypeElement* last = elements;
  while (last != nullptr && last->name != nullptr) ++last;
  std::vector list(elements, last);
  list.push_back({});
  return list;
}

// The positions below `count`, in the order of their keys.
std::vector<int> SortedPositions(size_t count, auto key) {
  std::vector<int> positions(count);
  std::iota(positions.begin(), positions.end(), 0);
  std::sort(positions.begin(), positions.end(),
            [&](int a, int b) { return std::pair(key(a), a) < std::pair(key(b), b); });
  return positions;
}

}  // namespace

CEnumType::CEnumType(int first, int last, const char* (*value_to_name)(int), NameCallback callback)
    : callback_(callback) {
  // Each answer is copied at once, for the next may reuse its buffer.
  std::vector<std::string> names;
  for (int value = first; value < last; ++value) {
    const char* name = value_to_name(value);
    names.push_back(name != nullptr ? name : std::to_string(value));
  }
  std::vector<SEnumTypeElement> elements(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) elements[i] = {names[i].c_str(), first++};
  Build(elements, 0);
}

CEnumType::CEnumType(NameCallback callback, const char* name, int value, ...)
    : callback_(callback) {
  va_list more;
  va_start(more, value);
  Build(ReadPairs(name, value, more), 1);
  va_end(more);
}

CEnumType::CEnumType(const char* name, int value, ...) {
  va_list more;
  va_start(more, value);
  Build(ReadPairs(name, value, more), 1);
  va_end(more);
}

CEnumType::CEnumType(const SEnumTypeElement* elements, NameCallback callback)
    : callback_(callback) {
  Build(ListOf(elements), 0);
}

CEnumType::CEnumType(const CEnumType* other, NameCallback callback)
    : callback_(callback != nullptr ? callback : other->callback_) {
  Build(other->elements_, other->valid_count_);
}

CEnumType::CEnumType(const CEnumType& other) : CEnumType(&other, nullptr) {}

CEnumType& CEnumType::operator=(const CEnumType& other) {
  CEnumType copy(other);
  names_.swap(copy.names_);
  elements_.swap(copy.elements_);
  by_value_.swap(copy.by_value_);
  by_name_.swap(copy.by_name_);
  valid_count_ = copy.valid_count_;
  callback_ = copy.callback_;
  return *this;
}

CEnumType::~CEnumType() = default;

// `elements` ends with its null name. None before `first_separator` is taken for the separator.
void CEnumType::Build(const std::vector<SEnumTypeElement>& elements, int first_separator) {
  const int count = static_cast<int>(elements.size()) - 1;
  elements_ = elements;
  names_.reserve(count);
  valid_count_ = count;
  for (int i = 0; i < count; ++i) {
    elements_[i].name = names_.emplace_back(+elements[i].name).c_str();
    if (i >= first_separator && names_[i] == kSeparatorName) valid_count_ = i;
  }
  by_value_ = SortedPositions(count, [&](int i) -> unsigned { return elements_[i].value; });
  by_name_ = SortedPositions(count, [&](int i) -> std::string_view { return names_[i]; });
}

int CEnumType::GetIndexOfName(const char* name) const {
  const auto found = std::partition_point(by_name_.begin(), by_name_.end(),
                                          [&](int i) { return names_[i] < name; });
  if (found != by_name_.end() && names_[*found] == name) return *found;
  return callback_ != nullptr ? callback_(name) : -1;
}

int CEnumType::GetIndexOfGreatestSet(unsigned value) const {
  const auto found = std::find_if(by_value_.rbegin(), by_value_.rend(), [&](int i) {
    const unsigned bits = elements_[i].value;
    return i != valid_count_ && (bits & value) == bits && (bits != 0 || value == 0);
  });
  return found != by_value_.rend() ? *found : -1;
}

int BoolNameToValue(const char* name) {
  using qel::EqualsIgnoringCase;
  if (EqualsIgnoringCase(name, "false") || EqualsIgnoringCase(name, "no")) return 0;
  return EqualsIgnoringCase(name, "true") || EqualsIgnoringCase(name, "yes") ? 1 : -1;
}
