// zlib's two directions as objects that free themselves and draw on the library's heap.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel::zip {

// What surrounds the deflated data, as zlib's "window bits".
enum class Wrapper {
  kNone = -MAX_WBITS,
  kZlib = MAX_WBITS,
  kGzip = MAX_WBITS + 16,
  kZlibOrGzip = MAX_WBITS + 32,  // Only for inflating.
};

// zlib counts in 32 bits: give it less than 4 GiB at a time.
class ZlibStream {
 public:
  struct Step {
    int code;  // Z_OK, Z_STREAM_END or one of zlib's failures.
    size_t produced;
  };

  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

 protected:
  ZlibStream();
  ~ZlibStream() = default;

  Step Run(int (*process)(z_stream*, int), int flush, std::string_view& input,
           std::span<char> output);

  z_stream stream_ = {};
};

class Inflater : public ZlibStream {
 public:
  ~Inflater() { inflateEnd(&stream_); }

  // Fails only for lack of memory.
  [[nodiscard]] bool Start(Wrapper wrapper);

  // Takes what it uses off the front of `input`.
  Step Inflate(std::string_view& input, std::span<char> output) {
    return Run(inflate, Z_NO_FLUSH, input, output);
  }
};

class Deflater : public ZlibStream {
 public:
  ~Deflater() { deflateEnd(&stream_); }

  // Z_OK, Z_MEM_ERROR, or Z_STREAM_ERROR for a level that zlib does not have.
  [[nodiscard]] int Start(Wrapper wrapper, int level);

  // Takes what it uses off the front of `input`. `flush` is Z_NO_FLUSH, or Z_FINISH from the last
  // input on until the stream has ended.
  Step Deflate(std::string_view& input, std::span<char> output, int flush) {
    return Run(deflate, flush, input, output);
  }

  bool saw_text() const { return stream_.data_type == Z_TEXT; }
};

inline uint32_t UpdateCrc(uint32_t crc, std::string_view bytes) {
  // For a null pointer zlib would start afresh.
  if (bytes.empty()) return crc;
  return crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
}

}  // namespace qel::zip
