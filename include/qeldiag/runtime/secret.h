// Keeps a short secret text scrambled in memory while nobody has it open. There is no key: this
// hides it from a casual look, not from someone who knows the method. All four accept null.
#pragma once

#include <qeldiag/platform/export.h>

extern "C" {

// Keeps the first 127 bytes. Null for null and when there is no memory for the text; throws
// std::bad_alloc when there is none for the holder.
[[nodiscard]] QEL_API void* rm_create_safe_data_str(const char* text);

// Any thread may open and close a holder. The text is valid until the last opener closes it; a
// close too many does nothing.
QEL_API const char* rm_open_safe_data_str(void* holder);
QEL_API void rm_close_safe_data(void* holder);

}  // extern "C"

// Wipes and frees the holder, which no other thread may be using. The variable is left random, not
// null, and must not be used again.
QEL_API void rm_remove_safe_data(void*& holder);
