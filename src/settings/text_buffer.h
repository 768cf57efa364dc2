// Both ends of the convention by which a setting's text travels in the caller's buffer.
#pragma once

#include <qeldiag/settings/setting.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace qel::settings {

// The size that is reported is at least `least_size`.
inline tagSTSIRC DeliverText(std::string_view text, char* buffer, unsigned* size,
                             size_t least_size = 0) {
  if (buffer != nullptr && text.size() < *size) {
    buffer[text.copy(buffer, text.size())] = '\0';
    return STSIRC_OK;
  }
  if (buffer != nullptr && *size != 0) *buffer = '\0';
  *size = std::max(text.size() + 1, least_size);
  return buffer == nullptr ? STSIRC_OK : STSIRC_SMALL_BUFFER;
}

inline tagSTSIRC DeliverNoText(tagSTSIRC reason, char* buffer, unsigned* size) {
  if (buffer == nullptr) *size = 0;
  if (*size != 0) *buffer = '\0';
  return reason;
}

// Calls `get(buffer, &size)` with buffers that grow until the text fits.
tagSTSIRC FetchText(std::string& text, auto get) {
  constexpr unsigned kUsualSize = 512;
  tagSTSIRC result = STSIRC_SMALL_BUFFER;
  for (unsigned size = kUsualSize; result == STSIRC_SMALL_BUFFER;) {
    text.assign(size, '\0');
    result = get(text.data(), &size);
  }
  text.resize(std::strlen(text.c_str()));
  return result;
}

inline tagSTSIRC FetchText(std::string& text, const CBaseSettingData& setting) {
  return FetchText(
      text, [&](char* buffer, unsigned* size) { return setting.GetValueAsString(buffer, size); });
}

}  // namespace qel::settings
