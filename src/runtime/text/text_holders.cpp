/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, or completes a file name to a full
 * path, and keeps the result as a heap block. The constructors pass their source to a helper that
 * returns a new block or null, and TextHolder owns it until its destructor, reset or detach. A
 * null source and a lack of memory both end in a null text, so users must expect one.
 */
#include <qeldiag/runtime/text_holders.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/path.h"
#include "runtime/memory/out_of_memory.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"
#include "runtime/text/heap_text.h"
#include "runtime/text/transcode.h"

namespace qel {
namespace {

// Each of these gives a holder its heap text, or null.

template <class T>
utf::Other<T>* Transcoded(const T* source) {
  if (source == nullptr) return nullptr;
  const std::basic_string_view<T> text = source;
  const size_t length = utf::Measure(text, utf::Illegal::kIgnore);
  // Measured beforehand, so one allocation is enough; the extra character is for the terminator.
  auto* const block = AllocateText<utf::Other<T>>(length + 1);
  // Told the room, the conversion takes its fast path to nearer the end.
  if (block != nullptr) utf::Transcode(text, block, length);
  return block;
}

// `make` takes the source and may throw std::bad_alloc.
template <class T>
auto Guarded(const T* source, auto make) -> decltype(make(source)) {
  if (source == nullptr) return nullptr;
  try {
    return make(source);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return nullptr;
  }
}

// `kind` must match what `source` points to, as it decides the cast. Narrow text that is not kAnsi
// is taken as UTF-8 already and just copied.
char* Utf8From(const void* source, int kind) {
  if (kind == Utf8Str::kUtf16) return Transcoded(static_cast<const char16_t*>(source));
  return Guarded(static_cast<const char*>(source), [kind](const char* text) {
    return kind == Utf8Str::kAnsi ? CopyToHeap<char>(AnsiToUtf8(text)) : CopyToHeap<char>(text);
  });
}

template <class T>
char* AnsiFrom(const T* source) {
  return Guarded(source, [](const T* text) { return CopyToHeap<char>(ToAnsi(text)); });
}

char16_t* Utf16FromAnsi(const char* source) {
  return Guarded(source, [](const char* text) { return CopyToHeap<char16_t>(AnsiToUtf16(text)); });
}

// Full names start with a slash, or with one character, a colon and a slash: "c:\x" is full, "c:x"
// and the empty name are not.
template <class T>
bool IsFull(const T* name) {
  if (name[0] == 0 || IsSlash(name[0])) return name[0] != 0;
  // The first character may take several units, so its decoded length is skipped. rest[1] is read
  // only behind a colon, hence not past the terminator.
  const T* const rest = name + utf::Decode(name).length;
  return rest[0] == ':' && IsSlash(rest[1]);
}

char* Completed(const char* name) {
  const platform::Result<std::string> full = platform::FullPath(name);
  return full.ok() ? CopyToHeap<char>(*full) : nullptr;
}

// Takes the way through UTF-8, since the platform call returns its path as a narrow string.
char16_t* Completed(const char16_t* name) {
  const platform::Result<std::string> full = platform::FullPath(ToUtf8(name));
  return full.ok() ? Transcoded(full->c_str()) : nullptr;
}

// A name that is already full is copied as it stands, without asking the platform.
template <class T>
T* FullName(const T* source) {
  return Guarded(
      source, [](const T* name) { return IsFull(name) ? CopyToHeap<T>(name) : Completed(name); });
}

}  // namespace
}  // namespace qel

template <class T>
TextHolder<T>::~TextHolder() {
  std::free(text_);
}

// The caller now owns the block and must free it with std::free; the holder is left with null.
template <class T>
T* TextHolder<T>::detach() {
  return std::exchange(text_, nullptr);
}

template <class T>
void TextHolder<T>::reset(T* text) {
  // The new text is in place before the old one is freed. The holder takes ownership, so `text`
  // must be null or a block that std::free accepts.
  std::free(std::exchange(text_, text));
}

template class TextHolder<char>;
template class TextHolder<char16_t>;

Utf8Str::Utf8Str(const char16_t* utf16) : Utf8Str(utf16, kUtf16) {}
Utf8Str::Utf8Str(const char* ansi) : Utf8Str(ansi, kAnsi) {}
Utf8Str::Utf8Str(const void* text, int kind) : TextHolder(qel::Utf8From(text, kind)) {}
void Utf8Str::set(const char16_t* utf16) { reset(qel::Transcoded(utf16)); }

Utf8toUtf16::Utf8toUtf16(const char* utf8) : TextHolder(qel::Transcoded(utf8)) {}

AcpStr::AcpStr(const char16_t* utf16) : TextHolder(qel::AnsiFrom(utf16)) {}
AcpStr::AcpStr(const char* utf8) : TextHolder(qel::AnsiFrom(utf8)) {}

AcptoUtf16::AcptoUtf16(const char* ansi) : TextHolder(qel::Utf16FromAnsi(ansi)) {}

Utf8Fullname::Utf8Fullname(const char* name) : TextHolder(qel::FullName(name)) {}
Utf16Fullname::Utf16Fullname(const char16_t* name) : TextHolder(qel::FullName(name)) {}
