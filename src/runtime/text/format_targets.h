// Formatting into each kind of target; the results are those of qeldiag/runtime/printf.h.
#pragma once

#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "runtime/text/failure_callback.h"
#include "runtime/text/format_engine.h"
#include "runtime/text/heap_text.h"

namespace qel {

// A formatted text of any length, in storage of its own. A growing target is only touched once
// this is complete, so the format and its arguments may lie inside that target.
template <class T>
class FormattedText {
 public:
  FormattedText(const T* format, va_list arguments, TextMode mode,
                std::basic_string_view<T> before = {})
      : output_(array_, std::size(array_), FormatOutput<T>::kMoveToHeap) {
    prf_r(output_, format, arguments, mode, before);
  }

  // It is terminated, and cut only when memory ran out.
  std::basic_string_view<T> text() const { return output_.text(); }
  bool is_cut() const { return output_.is_cut(); }

  // What a front end returns for a target that now holds `length` characters.
  int Result(size_t length) const { return is_cut() ? -1 : static_cast<int>(length); }

  // What it returns for a target that could not take this text.
  int Refused() const {
    if (!is_cut()) ReportFailure("prf_r small");
    return -1;
  }

 private:
  T array_[512];
  FormatOutput<T> output_;
};

enum class OldText { kReplace, kKeep };
enum class Counted { kStored, kNeeded };

template <class T>
int FormatToArray(T* array, size_t size, const T* format, va_list arguments,
                  TextMode mode = TextMode::kPlain, Counted counted = Counted::kStored) {
  if (static_cast<ptrdiff_t>(size) < 1) {
    ReportFailure("prf_r maxlen");
    return 0;
  }
  FormatOutput<T> output(array, size, FormatOutput<T>::kCut);
  prf_r(output, format, arguments, mode);
  const size_t length = counted == Counted::kStored ? output.text().size() : output.full_length();
  return static_cast<int>(std::min<size_t>(length, INT_MAX));
}

template <class T>
int FormatToBuffer(buff_of<T>& buffer, OldText old_text, const T* format, va_list arguments) {
  const size_t kept = old_text == OldText::kKeep ? buffer.size() : 0;
  const FormattedText<T> formatted(format, arguments, TextMode::kPlain, {buffer.str(), kept});
  const std::basic_string_view<T> text = formatted.text();
  buffer.resize(kept);
  buffer.add(text.data(), text.size());
  const size_t stored = buffer.size() - kept;
  if (stored == text.size()) return formatted.Result(buffer.size());
  buffer.resize(kept + utf::WithoutSplitEnd(text.substr(0, stored)).size());
  return formatted.Refused();
}

template <class T>
int FormatToHeap(T*& heap_text, OldText old_text, const T* format, va_list arguments,
                 TextMode mode = TextMode::kPlain) {
  T* const old = old_text == OldText::kKeep ? heap_text : nullptr;
  const size_t kept = old != nullptr ? std::char_traits<T>::length(old) : 0;
  const FormattedText<T> formatted(format, arguments, mode, {old, kept});
  const std::basic_string_view<T> text = formatted.text();

  const size_t length = kept + text.size();
  if (length > INT_MAX) return formatted.Refused();
  const size_t capacity = RoundedCapacity(length + 1);
  T* const block = old != nullptr ? GrowText(old, capacity) : AllocateText<T>(capacity);
  heap_text = block != nullptr ? block : old;
  if (block == nullptr) return formatted.Refused();
  std::copy_n(text.data(), text.size() + 1, block + kept);
  return formatted.Result(length);
}

template <class T>
int FormatToStream(FILE* stream, const T* format, va_list arguments,
                   TextMode mode = TextMode::kPlain) {
  const FormattedText<T> formatted(format, arguments, mode);
  const std::basic_string_view<T> text = formatted.text();
  if constexpr (std::is_same_v<T, char>) {
    if (fputs_r(text.data(), stream) >= 0) return formatted.Result(text.size());
    ReportFailure("prf_r fputs");
  } else {
    if (fputws_r(text.data(), stream) >= 0) return formatted.Result(text.size());
    ReportFailure("prf_r fputws");
  }
  return -1;
}

}  // namespace qel
