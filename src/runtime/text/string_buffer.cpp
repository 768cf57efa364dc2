/*
 * Keeps a growable, terminated text that starts in an inline array and moves to a heap block once
 * it outgrows it. Edits ask make_room for space, which may call extend with a capacity from
 * grown_capacity, and finish in end_at, which sets length and terminator together. When growth
 * fails, the failure is reported and the edit goes on with as much as fits. Insertion, removal and
 * substitution meet in replace, while the output of a producer function passes through a fixed
 * array first. Sources may lie in the buffer's own storage, so several steps depend on their
 * order.
 */
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/characters.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/memory/uncleared.h"
#include "runtime/text/ascii.h"
#include "runtime/text/buffer_fill.h"
#include "runtime/text/failure_callback.h"
#include "runtime/text/format_targets.h"
#include "runtime/text/heap_text.h"

using qel::ReportFailure;

namespace {

// More copies of one character than this are more likely swapped arguments than a wish.
constexpr int kPlausibleRepeats = 200;

// A long text grows by at least this share of its capacity, so that appending stays linear even
// where every reallocation copies.
constexpr size_t kLongText = 4096;
// The limit kLargestLead takes over from a capacity of 16777216 characters, where an eighth is
// 2097152.
constexpr size_t kGrowthDivisor = 8;
// But by no more than this beyond the need: blocks that large are remapped, not copied, and their
// spare room is zeroed, which makes it real memory.
constexpr size_t kLargestLead = 2 << 20;

template <class T>
using View = std::basic_string_view<T>;

// Null counts as empty text, so add, set, subst and equals accept it.
template <class T>
size_t LengthOf(const T* text) {
  return text != nullptr ? std::char_traits<T>::length(text) : 0;
}

// Offsets already clamped to the text. `to` may still lie before `from`, and users of a Range
// decide what that means.
struct Range {
  size_t from;
  size_t to;
};

// Negative positions count from the end, and a `to` of 0 is the end itself. For a length of 10,
// (-3, 0) gives 7 to 10 and (2, -1) gives 2 to 9. Positions out of reach are clamped, so a `from`
// of -20 becomes 0.
Range FixRange(int from, int to, size_t length) {
  // Signed, because whole + from can fall below zero before the clamp.
  const auto whole = static_cast<ptrdiff_t>(length);
  const auto within = [whole](ptrdiff_t position) {
    return static_cast<size_t>(std::clamp<ptrdiff_t>(position, 0, whole));
  };
  return {within(from < 0 ? whole + from : from), within(to <= 0 ? whole + to : to)};
}

// A range whose end lies before its start becomes an empty view here, whereas subst lets it run to
// the end of the text.
template <class T>
View<T> Slice(const buff_of<T>& buffer, int from, int to) {
  const Range range = FixRange(from, to, buffer.size());
  return {buffer.str() + range.from, std::max(range.from, range.to) - range.from};
}

char Lowered(char c) { return qel::ToAsciiLower(c); }
char16_t Lowered(char16_t c) { return tolower_uni(c, 0); }

// What a buff_func writes.
template <class T>
class Produced {
 public:
  Produced(buff_func<T> producer, const char* failure_tag) {
    // A producer that writes nothing thus leaves an empty text.
    text_[0] = 0;
    // A failure is reported, yet what the producer has written is still used.
    if (producer(text_, kSize) != 0) ReportFailure(failure_tag);
    // Bounds the size to 1023 characters, for a producer that fills the array and leaves no
    // terminator.
    size_ = qel::BoundedView(text_, kSize - 1).size();
  }

  const T* data() const { return text_; }
  size_t size() const { return size_; }

 private:
  static constexpr int kSize = 1024;
  T text_[kSize];
  size_t size_;
};

}  // namespace

// Storage

template <class T>
bool buff_of<T>::holds(const T* text) const {
  // std::less orders pointers into unrelated objects too, for which a plain < promises no
  // consistent result. The whole capacity counts, not just the text in use.
  return !std::less()(text, data_) && std::less()(text, data_ + capacity_);
}

template <class T>
void buff_of<T>::init(size_t room) {
  // `room` leaves out the terminator, so a room equal to kInlineCapacity already needs a heap
  // block.
  if (room < kInlineCapacity) return;
  // Also keeps room + 1 from overflowing. A refused or failed reservation leaves the buffer inline
  // and usable.
  if (room < qel::kLargestCapacity - 1) {
    reinit(qel::RoundedCapacity(room + 1));
  } else {
    ReportFailure("buff_r alloc");
  }
}

// Leaves the inline array.
template <class T>
bool buff_of<T>::reinit(size_t capacity) {
  // The old storage is not freed here, so the text must still be inline when this is called; a
  // heap block would leak.
  T* const block = qel::AllocateText<T>(capacity);
  if (block == nullptr) {
    ReportFailure("buff_r alloc");
    return false;
  }
  // Copies the text without its terminator. A caller that appends sets that through end_at.
  std::copy_n(data_, length_, block);
  data_ = block;
  capacity_ = capacity;
  return true;
}

// 0 when the text cannot grow so far.
template <class T>
size_t buff_of<T>::grown_capacity(size_t count) const {
  // Compared by subtraction, since capacity_ + count could overflow for a huge count. The count is
  // added to the capacity, not to the length, so the result has room for it however full the
  // buffer is.
  if (count >= qel::kLargestCapacity - capacity_) return 0;
  // At a capacity of 8192, a request for 10 more is raised to 1024, and the appends that follow
  // find room. Below kLongText the request stays as it is and is just rounded.
  if (capacity_ >= kLongText)
    count = std::max(count, std::min(capacity_ / kGrowthDivisor, kLargestLead));
  // The raised count has not been tested against the limit, hence the cap. The count asked for was
  // tested, so it fits even when the cap applies.
  return std::min(qel::RoundedCapacity(capacity_ + count), qel::kLargestCapacity);
}

template <class T>
bool buff_of<T>::extend(size_t count) {
  if (const size_t capacity = grown_capacity(count)) {
    // The inline array is part of the object and cannot be reallocated. reinit reports its own
    // failure, hence the direct return.
    if (is_inline()) return reinit(capacity);
    // The members change after success alone, so on failure the buffer goes on with its old block.
    if (T* const block = qel::GrowText(data_, capacity)) {
      data_ = block;
      capacity_ = capacity;
      return true;
    }
  }
  ReportFailure("buff_r extend");
  return false;
}

// Fails as extend does.
template <class T>
T* qel::BufferFill::Room(buff_of<T>& text, size_t count) {
  // Gives the place behind the text where a caller may write `count` characters itself. End must
  // follow, because length and terminator are not yet updated and a new block may hold leftover
  // data.
  if (count <= text.spare()) return text.data_ + text.length_;
  const size_t capacity = text.grown_capacity(count);
  const bool was_inline = text.is_inline();
  T* block = nullptr;
  if (capacity != 0 && was_inline) {
    block = static_cast<T*>(AllocateUncleared(capacity * sizeof(T)));
    if (block != nullptr) std::copy_n(text.data_, text.length_, block);
  } else if (capacity != 0) {
    block = static_cast<T*>(ReallocateUncleared(text.data_, capacity * sizeof(T)));
  }
  if (block == nullptr) {
    ReportFailure(capacity != 0 && was_inline ? "buff_r alloc" : "buff_r extend");
    return nullptr;
  }
  text.data_ = block;
  text.capacity_ = capacity;
  return block + text.length_;
}

// Completes what Room began: takes over at most the spare room as text and clears the rest of the
// block, which came uncleared.
template <class T>
void qel::BufferFill::End(buff_of<T>& text, size_t written) {
  written = std::min(written, text.spare());
  // Must run before end_at, because the start of the cleared part is computed from the old length.
  std::fill(text.data_ + text.length_ + written, text.data_ + text.capacity_, T{});
  text.end_at(text.length_ + written);
}

template char* qel::BufferFill::Room(buff_of<char>&, size_t);
template void qel::BufferFill::End(buff_of<char>&, size_t);

// Returns how many of `count` more characters now fit.
template <class T>
size_t buff_of<T>::make_room(size_t count) {
  // After a failed growth the answer is the room that is left: with 5 spare, a request for 8
  // returns 5, and the caller stores a shortened text.
  return count <= spare() || extend(count) ? count : spare();
}

// `length` must be below capacity_, as the terminator is written at that index.
template <class T>
void buff_of<T>::end_at(size_t length) {
  length_ = length;
  data_[length] = 0;
}

// Puts `text` in the place of at most `removed` characters. What does not fit falls off the end.
template <class T>
void buff_of<T>::replace(size_t position, size_t removed, const T* text, size_t count) {
  buff_of copy;
  // The move below would shift or overwrite a source in this buffer, so it is copied first. If the
  // copy could not take it whole, `count` shrinks to what the copy holds.
  if (holds(text)) {
    copy.add(text, count);
    text = copy.data_;
    count = copy.length_;
  }
  // Needs a position of at most length_, or the subtraction would wrap; the callers clamp or check
  // it. A `removed` that is too large means up to the end.
  removed = std::min(removed, length_ - position);
  // With 10 characters, replacing 2 at position 4 by 5 needs 3 more and gives 13. If just 1 more
  // fits, the length is 11, the new text still goes in whole, and 2 of the 4 characters behind it
  // are kept.
  const size_t length =
      count > removed ? length_ + make_room(count - removed) : length_ - (removed - count);
  count = std::min(count, length - position);
  // The tail moves before the new text is written, which could otherwise overwrite it. The two
  // places can overlap, so this has to be a move.
  std::char_traits<T>::move(data_ + position + count, data_ + position + removed,
                            length - position - count);
  std::copy_n(text, count, data_ + position);
  end_at(length);
}

// Hands the text over as a heap block that the caller must free with std::free. Inline text is
// copied for this, and if that fails the buffer keeps it.
template <class T>
T* buff_of<T>::detach() {
  T* const block = is_inline() ? qel::CopyToHeap(View<T>(data_, length_)) : data_;
  if (block == nullptr) {
    ReportFailure("buff_r detach");
    return nullptr;
  }
  // Returning to the inline array keeps the destructor from freeing the block given away. It comes
  // before end_at, which would otherwise write its terminator into that block.
  data_ = inline_;
  capacity_ = kInlineCapacity;
  end_at(0);
  return block;
}

// Construction

template <class T>
buff_of<T>::buff_of() = default;

template <class T>
buff_of<T>::buff_of(size_t room) {
  init(room);
}

template <class T>
buff_of<T>::buff_of(const T* text) {
  add(text);
}

template <class T>
buff_of<T>::buff_of(size_t room, const T* text) : buff_of(room) {
  add(text);
}

template <class T>
buff_of<T>::buff_of(const buff_of& other) {
  add(other);
}

template <class T>
buff_of<T>::buff_of(buff_func<T> producer) {
  // The producer runs before storage is reserved, so the reservation matches its output.
  const Produced text(producer, "buff_r func ctor");
  init(text.size());
  add(text.data(), text.size());
}

template <class T>
buff_of<T>::buff_of(buff_func<T> producer, const T* text) {
  add(producer, text);
}

template <class T>
buff_of<T>::buff_of(size_t room, buff_func<T> producer) : buff_of(room) {
  add(producer);
}

template <class T>
buff_of<T>::buff_of(size_t room, buff_func<T> producer, const T* text) : buff_of(room) {
  add(producer, text);
}

template <class T>
buff_of<T>::~buff_of() {
  if (!is_inline()) std::free(data_);
}

// Appending

template <class T>
void buff_of<T>::add(const T* text, size_t count) {
  // Where the text has to be cut, the reduced count below is also the one that is copied.
  if (count > spare()) [[unlikely]] {
    // Growth may move the storage from under a source that lies in it.
    const ptrdiff_t own_offset = holds(text) ? text - data_ : -1;
    count = make_room(count);
    if (own_offset >= 0) text = data_ + own_offset;
  }
  // A move, since the source can overlap the target: set() rewinds the length and may then shift a
  // later part of the same text to the front.
  std::char_traits<T>::move(data_ + length_, text, count);
  end_at(length_ + count);
}

template <class T>
void buff_of<T>::add(const T* text) {
  add(text, LengthOf(text));
}

template <class T>
void buff_of<T>::add(const buff_of& other) {
  add(other.data_, other.length_);
}

template <class T>
void buff_of<T>::add(T character, int count) {
  // A negative count is reported and adds nothing. An implausibly large one is reported too, but
  // still carried out; zero characters are exempt.
  if (count < 0 || (count > kPlausibleRepeats && character != 0)) ReportFailure("buff_r addch");
  const size_t fitting = make_room(std::max(count, 0));
  std::fill_n(data_ + length_, fitting, character);
  end_at(length_ + fitting);
}

template <class T>
void buff_of<T>::add(buff_func<T> producer) {
  add(producer, nullptr);
}

template <class T>
void buff_of<T>::add(buff_func<T> producer, const T* text) {
  const Produced first(producer, "buff_r func");
  // In this order nothing has changed yet when `text` is read.
  const size_t position = length_;
  // With "ab" in the buffer, "1" from the producer and "xy" as `text`, this gives "abxy", and the
  // insertion then makes it "ab1xy".
  add(text);
  replace(position, 0, first.data(), first.size());
}

template <class T>
void buff_of<T>::add_dll(const T* text) {
  add(text);
}

template <class T>
void buff_of<T>::addf(const T* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qel::FormatToBuffer(*this, qel::OldText::kKeep, format, arguments);
  va_end(arguments);
}

template <class T>
buff_of<T>& buff_of<T>::operator+=(const T* text) {
  add(text);
  return *this;
}

template <class T>
buff_of<T>& buff_of<T>::operator+=(const buff_of& other) {
  add(other);
  return *this;
}

// Gives all the room asked for or null, not a part. The caller writes at the returned place and
// then calls added with the number written; growth in between may make the pointer stale.
template <class T>
T* buff_of<T>::reserve_add(size_t count) {
  return make_room(count) == count ? data_ + length_ : nullptr;
}

template <class T>
void buff_of<T>::added(size_t count) {
  // A count beyond the spare room is reported and cut, which keeps the terminator inside the
  // storage.
  if (count > spare()) ReportFailure("buff_r added");
  end_at(length_ + std::min(count, spare()));
}

// Replacing

template <class T>
void buff_of<T>::set(const T* text, size_t count) {
  length_ = 0;  // No terminator yet: the source may be the old text.
  add(text, count);
}

template <class T>
void buff_of<T>::set(const T* text) {
  set(text, LengthOf(text));
}

template <class T>
void buff_of<T>::set(const buff_of& other) {
  set(other.data_, other.length_);
}

template <class T>
void buff_of<T>::set(T character, int count) {
  reset();
  add(character, count);
}

template <class T>
void buff_of<T>::set(buff_func<T> producer) {
  set(producer, nullptr);
}

template <class T>
void buff_of<T>::set(buff_func<T> producer, const T* text) {
  // The old characters stay in place without a new terminator, because `text` may point to them.
  length_ = 0;
  add(producer, text);
}

template <class T>
void buff_of<T>::setf(const T* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qel::FormatToBuffer(*this, qel::OldText::kReplace, format, arguments);
  va_end(arguments);
}

template <class T>
buff_of<T>& buff_of<T>::operator=(const T* text) {
  set(text);
  return *this;
}

template <class T>
buff_of<T>& buff_of<T>::operator=(const buff_of& other) {
  if (this != &other) set(other);
  return *this;
}

// Editing

template <class T>
void buff_of<T>::insert_at(size_t position, const T* text, size_t count) {
  // A position past the end is reported, and the text is then appended instead.
  if (position > length_) ReportFailure("buff_r insert_at");
  replace(std::min(position, length_), 0, text, count);
}

template <class T>
void buff_of<T>::insert_at(size_t position, const T* text) {
  insert_at(position, text, LengthOf(text));
}

// The reference may name a character of this very buffer; replace notices that and copies it
// first.
template <class T>
void buff_of<T>::insert_at(size_t position, const T& character) {
  insert_at(position, &character, 1);
}

template <class T>
void buff_of<T>::remove(size_t count) {
  // Removing more than there is gets reported and empties the text.
  if (count > length_) ReportFailure("buff_r remove");
  end_at(length_ - std::min(count, length_));
}

template <class T>
void buff_of<T>::remove_at(size_t position, size_t count) {
  // Unlike insert_at, this changes nothing when the position is past the end.
  if (position > length_) return ReportFailure("buff_r remove_at");
  replace(position, count, nullptr, 0);
}

template <class T>
buff_of<T>& buff_of<T>::remove_range(int from, int to) {
  return subst(nullptr, from, to);
}

template <class T>
buff_of<T>& buff_of<T>::subst(const T* text, int from, int to) {
  const Range range = FixRange(from, to, length_);
  // A crossed range reaches to the end of the text: with 10 characters, from 6 and to 3 replaces 6
  // to 10.
  const size_t end = range.to < range.from ? length_ : range.to;
  replace(range.from, end - range.from, text, LengthOf(text));
  return *this;
}

template <class T>
void buff_of<T>::resize(size_t length) {
  // Can only shorten; a greater length is reported and leaves the text unchanged.
  if (length > length_) return ReportFailure("buff_r resize");
  end_at(length);
}

template <class T>
void buff_of<T>::reset() {
  end_at(0);
}

// Searching

template <class T>
size_t buff_of<T>::find_first(T character, int from, int to) const {
  const View<T> range = Slice(*this, from, to);
  const size_t found = range.find(character);
  // The result counts from the start of the buffer, not of the range, and length_ stands for not
  // found.
  return found == range.npos ? length_ : &range[found] - data_;
}

template <class T>
size_t buff_of<T>::find_last(T character, int from, int to) const {
  const View<T> range = Slice(*this, from, to);
  const size_t found = range.rfind(character);
  return found == range.npos ? length_ : &range[found] - data_;
}

template <class T>
bool buff_of<T>::equals(const T* text, int from, int to) const {
  return Slice(*this, from, to) == View<T>(text, LengthOf(text));
}

template <class T>
bool buff_of<T>::equals_i(const T* text, int from, int to) const {
  const View<T> range = Slice(*this, from, to);
  // With both ends given, std::equal also finds texts of different lengths unequal.
  return std::equal(range.begin(), range.end(), text, text + LengthOf(text),
                    [](T a, T b) { return Lowered(a) == Lowered(b); });
}

// Formatting on construction

template <class T>
buff_of_f<T>::buff_of_f(const T* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  qel::FormatToBuffer(*this, qel::OldText::kReplace, format, arguments);
  va_end(arguments);
}

template <class T>
buff_of_f<T>::buff_of_f(size_t room, const T* format, ...) : buff_of<T>(room) {
  va_list arguments;
  va_start(arguments, format);
  qel::FormatToBuffer(*this, qel::OldText::kReplace, format, arguments);
  va_end(arguments);
}

template <class T>
buff_of_f<T>::buff_of_f(const buff_of_f&) = default;
template <class T>
buff_of_f<T>::buff_of_f(buff_of_f&&) noexcept = default;
template <class T>
buff_of_f<T>& buff_of_f<T>::operator=(const buff_of_f&) = default;
template <class T>
buff_of_f<T>& buff_of_f<T>::operator=(buff_of_f&&) noexcept = default;

// This covers the members defined above; the other string_buffer_*.cpp add theirs.
template class buff_of<char>;
template class buff_of<char16_t>;
template class buff_of_f<char>;
template class buff_of_f<char16_t>;
