#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <functional>
#include <string_view>

template <class T>
class buff_of;

namespace qel::zip {

// kQelStreamUnZip for input that comes in pieces; an empty piece is its end.
QELERR InflateStream(const std::function<std::string_view()>& next_piece, buff_of<char>& output);

}  // namespace qel::zip
