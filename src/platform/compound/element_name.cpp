#include "platform/compound/element_name.h"

#include <algorithm>
#include <iterator>

#include "platform/compound/format.h"

namespace qel::platform::compound {
namespace {

// Every `step`th unit from `first` to `last` is a lower-case letter, `offset` from its capital.
struct LowerCaseRun {
  char16_t first;
  char16_t last;
  int step;
  int offset;
};

// Stored files depend on this order, so it follows neither the locale nor newer Unicode versions.
constexpr LowerCaseRun kLowerCaseRuns[] = {
#include "platform/compound/lower_case_runs.inc"
};

int ToUpper(char16_t unit) {
  if (unit < kLowerCaseRuns[0].first) return unit;
  const LowerCaseRun& run =
      *std::prev(std::ranges::upper_bound(kLowerCaseRuns, unit, {}, &LowerCaseRun::first));
  return unit <= run.last && (unit - run.first) % run.step == 0 ? unit + run.offset : unit;
}

}  // namespace

bool IsValidName(std::u16string_view name) {
  using namespace std::string_view_literals;
  return !name.empty() && name.size() <= kMaxNameLength &&
         name.find_first_of(u"/\\:!\0"sv) == std::u16string_view::npos;
}

std::weak_ordering CompareNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (const auto order = ToUpper(a[i]) <=> ToUpper(b[i]); std::is_neq(order)) return order;
  }
  return std::weak_ordering::equivalent;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = ToUpper(unit);
  return folded;
}

}  // namespace qel::platform::compound
