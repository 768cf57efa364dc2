// Terminated texts compared and lowered with only A to Z folded.
#include <qeldiag/runtime/characters.h>

#include <cstdint>

#include "runtime/text/ascii.h"

namespace qel {
namespace {

template <class T>
int CompareFolded(const T* first, const T* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (first[i] == 0) return second[i] == 0 ? 0 : -1;
    const int difference = static_cast<int>(CodeOf(ToAsciiLower(first[i]))) -
                           static_cast<int>(CodeOf(ToAsciiLower(second[i])));
    if (difference != 0) return difference;
  }
  return 0;
}

template <class T>
T* LowerInPlace(T* text) {
  for (T* c = text; *c != 0; ++c) *c = ToAsciiLower(*c);
  return text;
}

}  // namespace
}  // namespace qel

using namespace qel;

int stricmp_r(const char* first, const char* second) {
  return CompareFolded(first, second, SIZE_MAX);
}

int wcsicmp_r(const char16_t* first, const char16_t* second) {
  return CompareFolded(first, second, SIZE_MAX);
}

int strnicmp_r(const char* first, const char* second, size_t count) {
  return CompareFolded(first, second, count);
}

int wcsnicmp_r(const char16_t* first, const char16_t* second, size_t count) {
  return CompareFolded(first, second, count);
}

char* strlwr_r(char* text) { return LowerInPlace(text); }

char16_t* wcslwr_r(char16_t* text) { return LowerInPlace(text); }
