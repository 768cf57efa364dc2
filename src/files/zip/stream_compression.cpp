/*
 * Compresses and inflates through zlib into a buffer that grows by one fixed pass at a time. Both
 * loops reserve room, run one zlib step, commit what it produced and stop at the first code other
 * than Z_OK. The two global functions turn away a null input with a length and hand the rest to
 * these loops whole.
 */
#include "files/zip/stream_compression.h"

#include <qeldiag/files/compression.h>
#include <qeldiag/runtime/string_buffer.h>

#include <utility>

#include "files/zip/zlib_stream.h"

namespace qel::zip {
namespace {

constexpr size_t kPassSize = 16384;

QELERR DeflateStream(std::string_view input, Wrapper wrapper, int level, buff_of<char>& output) {
  Deflater deflater;
  if (const int code = deflater.Start(wrapper, level); code != Z_OK) {
    return code == Z_MEM_ERROR ? MEM_NOTENOUGH_ERR : API_PARAMETER_ERR;
  }
  while (char* room = output.reserve_add(kPassSize)) {
    // Z_FINISH from the first pass on, since all the input is here; Z_OK then means that the room
    // ran out. An output of 40000 bytes takes three passes: 16384, 16384 and 7232.
    const auto [code, produced] = deflater.Deflate(input, {room, kPassSize}, Z_FINISH);
    output.added(produced);
    if (code != Z_OK) return code == Z_STREAM_END ? QEL_OK : IMF_COMP_ERR;
  }
  return MEM_NOTENOUGH_ERR;
}

}  // namespace

QELERR InflateStream(const std::function<std::string_view()>& next_piece, buff_of<char>& output) {
  Inflater inflater;
  if (!inflater.Start(Wrapper::kZlibOrGzip)) return MEM_NOTENOUGH_ERR;
  std::string_view input;
  while (char* room = output.reserve_add(kPassSize)) {
    if (input.empty()) input = next_piece();
    // Once the pieces run out, a step that can neither read nor write yields Z_BUF_ERROR, so data
    // that is cut short ends as IMF_COMP_ERR instead of looping.
    const auto [code, produced] = inflater.Inflate(input, {room, kPassSize});
    const bool sound = code == Z_OK || code == Z_STREAM_END;
    output.added(sound ? produced : 0);
    if (code != Z_OK) return sound ? QEL_OK : IMF_COMP_ERR;
  }
  return MEM_NOTENOUGH_ERR;
}

}  // namespace qel::zip

QELERR kQelStreamZip(const void* input, uint32_t length, buff_of<char>& output, int gzip,
                     int level) {
  using qel::zip::Wrapper;
  if (input == nullptr && length != 0) return API_PARAMETER_ERR;
  return qel::zip::DeflateStream({static_cast<const char*>(input), length},
                                 gzip != 0 ? Wrapper::kGzip : Wrapper::kZlib, level, output);
}

QELERR kQelStreamUnZip(const void* input, uint32_t length, buff_of<char>& output) {
  if (input == nullptr && length != 0) return API_PARAMETER_ERR;
  std::string_view whole(static_cast<const char*>(input), length);
  // Hands over everything once; later calls get an empty view, which marks the end.
  return qel::zip::InflateStream([&whole] { return std::exchange(whole, {}); }, output);
}
