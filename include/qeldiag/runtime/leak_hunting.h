// The toolkit's interface for hunting memory leaks. Our heap keeps no history, so every measurement
// is 0 and every listing empty; the dump clients are usable on their own. Each object belongs to
// one thread at a time.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstdio>
#include <memory>

// A heap block's place in the history. There never is one.
struct RmMemBlockHeader;

class QEL_API ARmDumperClient {
 public:
  // Receives one piece of output.
  virtual void DumpClient(const char* text) = 0;
  virtual void DumpCrtMemoryBlockHeader(RmMemBlockHeader* block) = 0;
  virtual ~ARmDumperClient() = default;
  // Gives DumpClient three pieces: " <", the first 16 bytes as text, and the same in hexadecimal.
  virtual void DumpDataClient(const void* data, size_t size);

 protected:
  static constexpr size_t kDefaultDataLength = 16;
};

// Its output goes nowhere.
class QEL_API CRmDefaultDumperClient : public ARmDumperClient {
 public:
  constexpr CRmDefaultDumperClient() = default;
  CRmDefaultDumperClient(const CRmDefaultDumperClient& other);
  CRmDefaultDumperClient& operator=(const CRmDefaultDumperClient& other);
  ~CRmDefaultDumperClient() override;

  void DumpClient(const char* text) override;
  void DumpCrtMemoryBlockHeader(RmMemBlockHeader* block) override;
  void DumpDataClient(const void* data, size_t size) override;

  // The filter is only kept. It reads as "" when it is null or could not be copied.
  void SetFilterString(const char* filter);
  const char* GetFilterString() const { return filter_ != nullptr ? filter_ : ""; }

  // How many bytes DumpDataClient shows, though never more than 198 as text and 66 in hexadecimal.
  void SetMaxDumpDataLength(size_t length) { data_length_ = length; }
  size_t GetMaxDumpDataLength() const { return data_length_; }

 private:
  size_t data_length_ = kDefaultDataLength;
  char* filter_ = nullptr;
};

// It is never destroyed.
extern QEL_API CRmDefaultDumperClient& RmDefaultDumperClient;

// Appends its output to a file. Copies share the file, which the last of them closes.
class QEL_API CRmToFileDumperClient : public CRmDefaultDumperClient {
 public:
  // `path` is UTF-8. If it cannot be opened, nothing is written.
  explicit CRmToFileDumperClient(const char* path);

  void DumpClient(const char* text) override;
  void Close();

 private:
  std::shared_ptr<std::FILE> file_;
};

// A moment in the history of allocations.
class QEL_API CRmCheckPoint {
 public:
  virtual ~CRmCheckPoint();

  RmMemBlockHeader* SetCheckPointNow();

  size_t SizeBeetween(const CRmCheckPoint& other) const;
  size_t SizeBeforeThis() const;
  size_t SizeAfterThis() const;

  void DumpBeetween(const CRmCheckPoint& other, ARmDumperClient& client) const;
  void DumpBeforeThis(ARmDumperClient& client) const;
  void DumpAfterThis(ARmDumperClient& client) const;
};

extern "C" {

QEL_API size_t RmMemDumpMemOwners();
QEL_API size_t RmMemSizeOfAllObjectsBeetween(RmMemBlockHeader* from, RmMemBlockHeader* to,
                                             unsigned flags);

}  // extern "C"

QEL_API void RmMemDumpAllObjectsBeetween(RmMemBlockHeader* from, RmMemBlockHeader* to,
                                         ARmDumperClient& client, unsigned flags);
