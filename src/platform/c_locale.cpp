#include "platform/c_locale.h"

#include <clocale>
#include <cstdlib>

namespace qel::platform {

double ParseDouble(const char* text, char** end) {
  // The C library hands out its built-in object for this name: nothing can fail or need freeing.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text, end, c_locale);
}

}  // namespace qel::platform
