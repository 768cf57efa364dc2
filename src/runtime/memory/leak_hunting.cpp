/*
 * Turns raw bytes into a text column and a hexadecimal column and passes them to a dumper client's
 * DumpClient, which for the file client appends to a file. Both DumpDataClient methods share one
 * formatter and differ only in where the width comes from. The default client discards text, and
 * the checkpoint and leak functions at the end do nothing and report null or zero.
 */
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/leak_hunting.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/runtime/utf8_files.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "platform/immortal.h"

namespace {

constexpr size_t kMostAsText = 198;
constexpr size_t kMostInHexadecimal = 66;

using Bytes = std::span<const unsigned char>;

// Both lines have the same length however few bytes there are, so that dumps form columns.
std::string TextLine(Bytes bytes, size_t width) {
  // The extra character is for the closing '>', which stands right behind the last byte shown: 3
  // bytes at width 8 give "abc>" and five spaces, 9 characters in all.
  std::string line(width + 1, ' ');
  const size_t shown = std::min(bytes.size(), width);
  for (size_t i = 0; i < shown; ++i) {
    // Other bytes stay spaces. That includes zeros, which would otherwise cut the line short when
    // it is passed on through c_str().
    if (bytes[i] >= ' ' && bytes[i] <= '~') line[i] = static_cast<char>(bytes[i]);
  }
  line[shown] = '>';
  return line;
}

std::string HexadecimalLine(Bytes bytes, size_t width) {
  buff_of<char> values;
  for (size_t i = 0; i < std::min(bytes.size(), width); ++i) values.addf(" %.2X", bytes[i]);
  std::string line = values.str();
  // Each byte takes three characters, a space and two digits, so 2 bytes at width 4 fill 6 of the
  // 12 and the rest is padding.
  line.resize(3 * width, ' ');
  return line;
}

// Each column has its own cap, so they may cover different numbers of bytes: at width 100 the text
// shows up to 100 bytes and the hexadecimal only the first 66.
void DumpData(ARmDumperClient& client, const void* data, size_t size, size_t width) {
  const Bytes bytes(static_cast<const unsigned char*>(data), size);
  client.DumpClient(" <");
  client.DumpClient(TextLine(bytes, std::min(width, kMostAsText)).c_str());
  client.DumpClient(HexadecimalLine(bytes, std::min(width, kMostInHexadecimal)).c_str());
}

constinit qel::Immortal<CRmDefaultDumperClient> g_default_client;

}  // namespace

constinit CRmDefaultDumperClient& RmDefaultDumperClient = *g_default_client;

void ARmDumperClient::DumpDataClient(const void* data, size_t size) {
  DumpData(*this, data, size, kDefaultDataLength);
}

// The filter is duplicated because each client frees its own in the destructor; a copied pointer
// would be freed twice.
CRmDefaultDumperClient::CRmDefaultDumperClient(const CRmDefaultDumperClient& other)
    : ARmDumperClient(other),
      data_length_(other.data_length_),
      filter_(D_rm_strdup(other.filter_)) {}

CRmDefaultDumperClient& CRmDefaultDumperClient::operator=(const CRmDefaultDumperClient& other) {
  if (this == &other) return *this;
  data_length_ = other.data_length_;
  SetFilterString(other.filter_);
  return *this;
}

CRmDefaultDumperClient::~CRmDefaultDumperClient() { D_RmFree(filter_); }

void CRmDefaultDumperClient::DumpClient(const char*) {}

void CRmDefaultDumperClient::DumpCrtMemoryBlockHeader(RmMemBlockHeader*) {}

void CRmDefaultDumperClient::DumpDataClient(const void* data, size_t size) {
  DumpData(*this, data, size, data_length_);
}

void CRmDefaultDumperClient::SetFilterString(const char* filter) {
  // Copied before the old one goes, since it may be a part of that.
  D_RmFree(std::exchange(filter_, D_rm_strdup(filter)));
}

// If the file cannot be opened, `file_` stays null and DumpClient silently drops its text. Copies
// of the client share the stream, and the last one to let go closes it through this deleter.
CRmToFileDumperClient::CRmToFileDumperClient(const char* path) {
  if (std::FILE* file = fopenU8(path, "a+t")) {
    file_.reset(file, [](std::FILE* opened) { std::fclose(opened); });
  }
}

void CRmToFileDumperClient::DumpClient(const char* text) {
  if (file_ != nullptr && text != nullptr) std::fputs(text, file_.get());
}

// Afterwards this client writes nothing, while copies can go on writing to the same stream.
void CRmToFileDumperClient::Close() {
  if (file_ != nullptr) std::fflush(file_.get());  // A copy may keep it open.
  file_.reset();
}

// Checkpoints record nothing, so a caller must be ready for a null block header from
// SetCheckPointNow.
CRmCheckPoint::~CRmCheckPoint() = default;
RmMemBlockHeader* CRmCheckPoint::SetCheckPointNow() { return nullptr; }
size_t CRmCheckPoint::SizeBeetween(const CRmCheckPoint&) const { return 0; }
size_t CRmCheckPoint::SizeBeforeThis() const { return 0; }
size_t CRmCheckPoint::SizeAfterThis() const { return 0; }
void CRmCheckPoint::DumpBeetween(const CRmCheckPoint&, ARmDumperClient&) const {}
void CRmCheckPoint::DumpBeforeThis(ARmDumperClient&) const {}
void CRmCheckPoint::DumpAfterThis(ARmDumperClient&) const {}

size_t RmMemDumpMemOwners() { return 0; }
size_t RmMemSizeOfAllObjectsBeetween(RmMemBlockHeader*, RmMemBlockHeader*, unsigned) { return 0; }
void RmMemDumpAllObjectsBeetween(RmMemBlockHeader*, RmMemBlockHeader*, ARmDumperClient&, unsigned) {
}
