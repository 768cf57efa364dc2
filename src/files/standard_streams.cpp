#include <qeldiag/files/memory_files.h>
#include <qeldiag/files/standard_streams.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr std::streamoff kNoPosition = -1;

// `direction` is ios_base::in or ios_base::out.
void Open(std::ios& stream, QELERR& status, std::filebuf_r& buffer, const char* name, int mode,
          int direction) {
  if (status == QEL_OK || (mode & ~std::ios_base::binary) != direction) {
    return stream.setstate(std::ios_base::failbit);
  }
  const bool writing = direction == std::ios_base::out;
  HQELFILE handle = 0;
  status = kQelOpenU8(name, writing ? QELF_CREATE | QELF_WRITE : QELF_READ, &handle);
  try {
    if (status == QEL_OK) buffer.attachHandle(handle, writing);
  } catch (const std::bad_alloc&) {
    kQelClose(handle);
    status = FILE_MEM_ERR;
  }
  stream.clear(status == QEL_OK ? std::ios_base::goodbit
                                : stream.rdstate() | std::ios_base::failbit);
}

bool Close(QELERR& status, std::filebuf_r& buffer) {
  if (status != QEL_OK) return false;
  status = FILE_OPEN_ERR;
  const bool synced = buffer.pubsync() == 0;
  return kQelClose(buffer.detachHandle()) == QEL_OK && synced;
}

}  // namespace

namespace std {

filebuf_r::~filebuf_r() { filebuf_r::sync(); }

void filebuf_r::attachHandle(HQELFILE handle, bool forWriting) {
  detachHandle();
  unsigned char* data = nullptr;
  uint64_t size = 0;
  if (!forWriting && kQelIsMemFile(handle) == QEL_OK &&
      kQelGetMemFilePtr(handle, &data, &size) == QEL_OK) {
    char* const text = reinterpret_cast<char*>(data);
    setg(text, text, text + size);
    in_place_ = true;
  } else {
    if (!buffer_) buffer_ = make_unique_for_overwrite<char[]>(kBufferSize);
    if (forWriting) setp(buffer_.get(), buffer_.get() + kBufferSize);
  }
  handle_ = handle;
  start_ = 0;
}

HQELFILE filebuf_r::detachHandle() {
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  in_place_ = false;
  return exchange(handle_, 0);
}

int filebuf_r::sync() {
  const auto pending = static_cast<uint32_t>(pptr() - pbase());
  if (pending == 0) return 0;
  uint32_t written = 0;
  const QELERR result = kQelWrite(handle_, pbase(), pending, &written);
  // What went through must not be written again by the next try.
  memmove(pbase(), pbase() + written, pending - written);
  pbump(-static_cast<int>(written));
  start_ += written;
  return result == QEL_OK && written == pending ? 0 : -1;
}

filebuf_r::int_type filebuf_r::overflow(int_type c) {
  if (pbase() == nullptr || sync() != 0) return traits_type::eof();
  return c == traits_type::eof() ? 0 : sputc(traits_type::to_char_type(c));
}

streamsize filebuf_r::xsputn(const char* text, streamsize count) {
  streamsize done = 0;
  while (done < count && pbase() != nullptr && (pptr() < epptr() || sync() == 0)) {
    const streamsize piece = min<streamsize>(count - done, epptr() - pptr());
    memcpy(pptr(), text + done, piece);
    pbump(static_cast<int>(piece));
    done += piece;
  }
  return done;
}

filebuf_r::int_type filebuf_r::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (handle_ == 0 || in_place_ || pbase() != nullptr) return traits_type::eof();

  // The last character stays, so that it can be put back.
  char* const buffer = buffer_.get();
  const int kept = eback() < egptr() ? 1 : 0;
  if (kept != 0) buffer[0] = egptr()[-1];
  start_ = Position() - kept;
  uint32_t count = 0;
  kQelRead(handle_, buffer + kept, kBufferSize - kept, &count);
  setg(buffer, buffer + kept, buffer + kept + count);
  return count == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

filebuf_r::pos_type filebuf_r::seekoff(off_type offset, ios_base::seekdir way, ios_base::openmode) {
  if (handle_ == 0) return kNoPosition;
  if (way == ios_base::cur && offset == 0) return Position();
  if (sync() != 0) return kNoPosition;
  const off_type origin = Origin(way);
  off_type target = 0;
  if (origin < 0 || __builtin_add_overflow(origin, offset, &target) || target < 0)
    return kNoPosition;

  if (eback() != nullptr && target >= start_ && target - start_ <= egptr() - eback()) {
    setg(eback(), eback() + (target - start_), egptr());
    return target;
  }
  return !in_place_ && MoveHandle(target) ? target : kNoPosition;
}

filebuf_r::pos_type filebuf_r::seekpos(pos_type position, ios_base::openmode which) {
  return seekoff(position, ios_base::beg, which);
}

// One of the two areas is always empty.
filebuf_r::off_type filebuf_r::Position() const {
  return start_ + (gptr() - eback()) + (pptr() - pbase());
}

filebuf_r::off_type filebuf_r::Origin(ios_base::seekdir way) const {
  if (way != ios_base::end) return way == ios_base::cur ? Position() : 0;
  if (in_place_) return egptr() - eback();
  uint64_t size = 0;
  return kQelGetFileSize(handle_, &size) == QEL_OK ? static_cast<off_type>(size) : kNoPosition;
}

// A memory file stops at its end without calling that a failure.
bool filebuf_r::MoveHandle(off_type target) {
  if (kQelSeek(handle_, target, QEL_SEEK_SET) != QEL_OK) return false;
  uint64_t reached = target;
  if (kQelIsMemFile(handle_) == QEL_OK) kQelTell(handle_, &reached);
  setg(nullptr, nullptr, nullptr);
  start_ = static_cast<off_type>(reached);
  return start_ == target;
}

ifstream_r::ifstream_r(const char* name, int mode) : istream(nullptr) {
  rdbuf(&buffer_);
  open(name, mode);
}

ifstream_r::~ifstream_r() { Close(status_, buffer_); }

void ifstream_r::open(const char* name, int mode) {
  Open(*this, status_, buffer_, name, mode, ios_base::in);
}

void ifstream_r::close() {
  if (!Close(status_, buffer_)) setstate(failbit);
}

ofstream_r::ofstream_r() : ostream(nullptr) { rdbuf(&buffer_); }

ofstream_r::ofstream_r(const char* name, int mode) : ofstream_r() { open(name, mode); }

ofstream_r::~ofstream_r() { Close(status_, buffer_); }

void ofstream_r::open(const char* name, int mode) {
  Open(*this, status_, buffer_, name, mode, ios_base::out);
}

void ofstream_r::close() {
  if (!Close(status_, buffer_)) setstate(failbit);
}

}  // namespace std
