// The standard library's streams over the handle API, for any name of file_api.h. An object is for
// one thread at a time.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

namespace std {

// Reads or writes one handle. A memory file is read in place, from the start of its buffer, and
// must not be removed meanwhile; all else goes through 4096 bytes of buffer. A read error looks
// like the end of the file. One character can always be put back, except after a seek.
class QEL_API filebuf_r : public streambuf {
 public:
  filebuf_r() = default;
  filebuf_r(const filebuf_r&) = delete;
  filebuf_r& operator=(const filebuf_r&) = delete;
  ~filebuf_r() override;

  // The handle stays the caller's, and should stand at position 0.
  void attachHandle(HQELFILE handle, bool forWriting);
  // Drops output that has not been synced.
  HQELFILE detachHandle();

 protected:
  int_type overflow(int_type c) override;
  int_type underflow() override;
  streamsize xsputn(const char* text, streamsize count) override;
  // Writes pending output first.
  pos_type seekoff(off_type offset, ios_base::seekdir way, ios_base::openmode which) override;
  pos_type seekpos(pos_type position, ios_base::openmode which) override;
  // Hands pending output to the handle; kQelCommit takes it further.
  int sync() override;

 private:
  static constexpr int kBufferSize = 4096;

  off_type Position() const;
  off_type Origin(ios_base::seekdir way) const;
  bool MoveHandle(off_type target);

  HQELFILE handle_ = 0;
  bool in_place_ = false;
  off_type start_ = 0;  // Where in the file the get area or the put area begins.
  unique_ptr<char[]> buffer_;
};

// In both streams every failure of open or close sets failbit, and a successful open clears the
// state.

// `mode` is ios_base::in, with or without ios_base::binary.
class QEL_API ifstream_r : public istream {
 public:
  explicit ifstream_r(const char* name, int mode = ios_base::in);
  ~ifstream_r() override;

  void open(const char* name, int mode = ios_base::in);
  void close();
  bool is_open() const { return status_ == QEL_OK; }

 private:
  QELERR status_ = FILE_OPEN_ERR;
  filebuf_r buffer_;
};

// `mode` is ios_base::out, with or without ios_base::binary. The file is created or emptied. Only
// close tells whether all of the output has reached it.
class QEL_API ofstream_r : public ostream {
 public:
  ofstream_r();
  explicit ofstream_r(const char* name, int mode = ios_base::out);
  ~ofstream_r() override;

  void open(const char* name, int mode = ios_base::out);
  void close();
  bool is_open() const { return status_ == QEL_OK; }

 private:
  QELERR status_ = FILE_OPEN_ERR;
  filebuf_r buffer_;
};

}  // namespace std
