#include <qeldiag/settings/values.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz_target.h"

namespace {

std::string TextOf(const CBaseSettingData& setting) {
  unsigned size = 0;
  QEL_FUZZ_CHECK(setting.GetValueAsString(nullptr, &size) == STSIRC_OK);
  std::vector<char> text(size);
  QEL_FUZZ_CHECK(setting.GetValueAsString(text.data(), &size) == STSIRC_OK);
  return text.data();
}

// Whatever a text makes of a setting, the setting's own text is valid and makes the same of it.
void Check(CBaseSettingData&& setting, const std::string& input) {
  const tagSTSIRC result = setting.SetValueAsString(input.c_str());
  QEL_FUZZ_CHECK(result == STSIRC_OK || result == STSIRC_INVALID_TEXT);
  const std::string text = TextOf(setting);
  setting.SetToDefault(false);
  QEL_FUZZ_CHECK(setting.SetValueAsString(text.c_str()) == STSIRC_OK);
  QEL_FUZZ_CHECK(TextOf(setting) == text);
}

// Any wide value, read as little-endian units up to the first zero, comes back from its text.
void CheckWideValue(std::string_view input) {
  std::u16string units(input.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(input[2 * i]) |
                                     static_cast<uint8_t>(input[2 * i + 1]) << 8);
  }
  units.resize(units.find(u'\0') != units.npos ? units.find(u'\0') : units.size());
  CUStringSettingData setting(GLOBAL, u"");
  setting.SetValue(units.c_str());
  const std::string text = TextOf(setting);
  setting.SetToDefault(false);
  QEL_FUZZ_CHECK(setting.SetValueAsString(text.c_str()) == STSIRC_OK);
  const char16_t* value = setting.GetValue();
  QEL_FUZZ_CHECK(value != nullptr && value == units);
}

}  // namespace

QEL_FUZZ_TARGET(settings_text) {
  constexpr SEnumTypeElement kNames[] = {{"O", 0}, {"A", 1}, {"---", 0}, {"BC", 6}, {"N", -2}, {}};
  const std::string text(input);
  Check(CIntSettingData(GLOBAL, 0), text);
  Check(CIntSettingData(GLOBAL, kNames, 0), text);
  Check(CDoubleSettingData(GLOBAL, 0), text);
  Check(CStringSettingData(GLOBAL, "", nullptr), text);
  Check(CUStringSettingData(GLOBAL, u""), text);
  Check(CIntArraySettingData(GLOBAL, 3, nullptr), text);
  Check(CIntArraySettingData(GLOBAL, 3, nullptr, false, nullptr, false), text);
  Check(CIntArraySettingData(GLOBAL, 7, nullptr, true, kNames), text);
  Check(CDoubleArraySettingData(GLOBAL, 3, nullptr), text);
  CheckWideValue(input);
}
