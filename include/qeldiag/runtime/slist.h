// A lock-free stack of the caller's items, and two atomic counters' operations. The first 8 bytes
// of an item are the stack's link while the item is on it. Any number of threads may use a stack at
// once.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>

// Changes only as a whole.
struct alignas(16) SlistHead {
  void* first;
  uint64_t word;  // The number of items in the low 48 bits, that of pushes in the high 16.
};

extern "C" {

QEL_API void k_initialize_slist(SlistHead* head);
QEL_API void* QEL_SLIST_FIRST_ITEM(const SlistHead* head);

// Null when the stack is empty. A pop may still read the link of an item that another thread has
// just taken, so items must stay readable for as long as any thread may be popping.
QEL_API void* k_interlocked_pop_item_slist(SlistHead* head);
// Takes the whole chain.
QEL_API void* k_interlocked_pop_all_slist(SlistHead* head);
// Pushes a chain of `count` linked items; `last` may be null for a single one. Returns the item
// that was first before.
QEL_API void* k_interlocked_push_items_slist(SlistHead* head, void* first, uint64_t count,
                                             void* last);

// Returns the value before the addition.
QEL_API uint64_t k_interlocked_inc(uint64_t* value, int64_t addend);
// Raises the value to at least `floor`, and returns it.
QEL_API uint64_t k_interlocked_max(uint64_t* value, uint64_t floor);

}  // extern "C"
