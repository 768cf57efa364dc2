/*
 * Sets up zlib streams on the platform's heap and runs single steps in either direction. The
 * allocators are set on construction, because the init calls in Start already allocate through
 * them.
 */
#include "files/zip/zlib_stream.h"

#include "platform/heap.h"

namespace qel::zip {
namespace {

constexpr int kMemoryLevel = 8;

}  // namespace

ZlibStream::ZlibStream() {
  stream_.zalloc = [](void*, uInt count, uInt size) {
    // Widened before multiplying, so that 65536 items of 65536 bytes do not wrap to 0 in 32 bits.
    return platform::Allocate(size_t{count} * size);
  };
  stream_.zfree = [](void*, void* block) { platform::FreeBlock()(block); };
}

ZlibStream::Step ZlibStream::Run(int (*process)(z_stream*, int), int flush, std::string_view& input,
                                 std::span<char> output) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = input.size();
  stream_.next_out = reinterpret_cast<Bytef*>(output.data());
  stream_.avail_out = output.size();
  const int code = process(&stream_, flush);
  // avail_in now counts the unread bytes: of 100 given with 30 left, 70 come off the front.
  input.remove_prefix(input.size() - stream_.avail_in);
  return {code, output.size() - stream_.avail_out};
}

bool Inflater::Start(Wrapper wrapper) {
  return inflateInit2(&stream_, static_cast<int>(wrapper)) == Z_OK;
}

int Deflater::Start(Wrapper wrapper, int level) {
  return deflateInit2(&stream_, level, Z_DEFLATED, static_cast<int>(wrapper), kMemoryLevel,
                      Z_DEFAULT_STRATEGY);
}

}  // namespace qel::zip
