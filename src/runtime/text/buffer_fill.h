// Room at the end of a buffer for a loader that writes it whole, as a file read straight into it. A
// buffer keeps its room zero, and clearing room that is then overwritten would cost a pass over it.
#pragma once

#include <qeldiag/runtime/string_buffer.h>

#include <cstddef>

namespace qel {

struct BufferFill {
  // Lets `fill` write up to `count` characters behind the text, into room that need not be clear,
  // and takes in as many as it returns; the room that it leaves is cleared. False, with the text as
  // it was, when there is no memory for the room ("buff_r alloc", "buff_r extend").
  template <class T, class Fill>
  static bool Append(buff_of<T>& text, size_t count, Fill fill) {
    static_assert(noexcept(fill(static_cast<T*>(nullptr))));
    T* const room = Room(text, count);
    if (room == nullptr) return false;
    End(text, fill(room));
    return true;
  }

 private:
  template <class T>
  static T* Room(buff_of<T>& text, size_t count);
  template <class T>
  static void End(buff_of<T>& text, size_t written);
};

}  // namespace qel
