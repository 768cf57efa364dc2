#include "files/handles/provider_stream.h"

#include <qeldiag/files/stream_callbacks.h>

#include <algorithm>

#include "files/error_mapping.h"
#include "files/handles/handle_table.h"
#include "files/handles/utf8_name.h"
#include "runtime/text/ascii.h"

namespace qel::files {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

constinit QelStreamCallbacks g_provider = {};

Outcome NotProvided() { return Outcome::Quiet(API_PARAMETER_ERR); }

// A URL begins with a scheme and a colon. A single letter there is a drive.
bool IsUrl(std::string_view name) {
  const size_t colon = name.find(':');
  return colon != std::string_view::npos && colon > 1 &&
         std::all_of(name.begin(), name.begin() + colon, [](char c) {
           return IsAsciiLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
         });
}

std::string NameForProvider(std::string name) {
  if (IsUrl(name)) std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class ProviderStream final : public OpenFile {
 public:
  // The object comes first, so that no lack of memory can strand an open stream.
  explicit ProviderStream(std::string_view name) : OpenFile(name, 0) {}

  static std::optional<Outcome> Open(const char* name, uint32_t mode, HQELFILE& handle) {
    LogTrace(kFileManagerModule, "ropen_stream: ");
    auto file = std::make_unique<ProviderStream>(name);
    const std::string offered = NameForProvider(name);
    int result = 0;
    try {
      result = g_provider.ropen_stream(offered.c_str(), mode, &file->stream_);
    } catch (...) {
      file->stream_ = kAllOnes;
    }
    if (file->stream_ == kAllOnes) {
      LogTrace(kFileManagerModule, "not handled by ropen_stream");
      return std::nullopt;
    }
    if (result != 0) {
      return Outcome::Failed(QelErrnoToError(result, FILE_OPEN_ERR), Described(name, mode), result);
    }
    handle = Register(std::move(file));
    if (handle == 0)
      return Outcome::Failed(FILE_OPEN_ERR, Described(name, mode, ", Too many opened"));
    LogTrace(kFileManagerModule, "hLog: %d", static_cast<int>(handle));
    return Outcome::Traced();
  }

  Outcome Read(void* buffer, uint32_t size, uint32_t& count) override {
    if (g_provider.rread_file == nullptr) return NotProvided();
    LogTrace(kFileManagerModule, "rread_file(%u): ", size);
    uint64_t read = 0;
    const int result = size == 0 ? 0 : g_provider.rread_file(stream_, buffer, size, &read);
    LogTrace(kFileManagerModule, "%zi, %zi", int64_t{result}, read);
    // Even a failed transfer tells how far it came.
    count = std::min<uint64_t>(read, size);
    if (result != 0) return Outcome::Failed(FILE_READ_ERR, name_, result);
    return Outcome::Traced();
  }

  Outcome Write(const void* data, uint32_t size, uint32_t& count) override {
    if (g_provider.rwrite_stream == nullptr) return NotProvided();
    LogTrace(kFileManagerModule, "rwrite_stream: ");
    uint64_t written = 0;
    const int result = g_provider.rwrite_stream(stream_, data, size, &written);
    LogTrace(kFileManagerModule, "%i", static_cast<int>(written));
    // What the provider took before it failed must not be offered again.
    count = std::min<uint64_t>(written, size);
    if (result != 0) return Outcome::Failed(FILE_WRITE_ERR, name_, result);
    return Outcome::Traced();
  }

  Outcome Seek(int64_t position, uint32_t origin) override {
    if (g_provider.rseek_stream == nullptr) return NotProvided();
    LogTrace(kFileManagerModule, "rseek_stream: ");
    const int result = SeekStream(origin == QEL_SEEK_SET ? Absolute(position) : position, origin);
    LogTrace(kFileManagerModule, "%i", result);
    return result == 0 ? Outcome::Quiet() : Outcome::Failed(FILE_SEEK_ERR, name_, result);
  }

  Outcome Tell(uint64_t& position) override {
    if (g_provider.rtell_stream == nullptr) return NotProvided();
    LogTrace(kFileManagerModule, "rtell_stream: ");
    uint64_t absolute = 0;
    const int result = g_provider.rtell_stream(stream_, &absolute);
    if (result != 0) return Outcome::Failed(FILE_SEEK_ERR, name_, result);
    position = absolute - window_;
    LogTrace(kFileManagerModule, "%i", static_cast<int>(position));
    return Outcome::Quiet();
  }

  Outcome GetSize(uint64_t& size) override {
    uint64_t position = 0;
    if (Outcome told = Tell(position); !told.ok()) return told;
    if (Outcome moved = Seek(0, QEL_SEEK_END); !moved.ok()) return moved;
    Outcome measured = Tell(size);
    if (Outcome back = Seek(position, QEL_SEEK_SET); !back.ok()) return back;
    return measured.ok() ? Outcome::Traced() : std::move(measured);
  }

  Outcome SetSize(int64_t size) override {
    if (g_provider.rsetsize_stream == nullptr) return NotProvided();
    if (size < kSizeAtPosition) return Outcome::Quiet(FILE_WRITE_ERR);
    const uint64_t whole = size == kSizeAtPosition ? StreamPosition() : Absolute(size);
    const bool done = whole != kAllOnes && g_provider.rsetsize_stream(stream_, whole) == 0;
    return Outcome::Quiet(done ? QEL_OK : FILE_WRITE_ERR);
  }

  Outcome Commit() override {
    if (g_provider.rcommit_stream == nullptr) return NotProvided();
    return Outcome::Traced(g_provider.rcommit_stream(stream_) == 0 ? QEL_OK : FILE_NOTFOUND_ERR);
  }

  Outcome OpenAtPosition(uint32_t mode, HQELFILE& handle) override {
    if (g_provider.ropen_stream == nullptr || g_provider.rseek_stream == nullptr) {
      return NotProvided();
    }
    auto file = std::make_unique<ProviderStream>(name_);
    file->stream_ = 0;
    if (g_provider.rcommit_stream != nullptr && g_provider.rcommit_stream(stream_) != 0) {
      return Outcome::Failed(FILE_OPEN_ERR, Described(name_, mode));
    }
    int opened = 0;
    try {
      opened = g_provider.ropen_stream(NameForProvider(name_).c_str(), mode, &file->stream_);
    } catch (...) {
      file->AbandonIfGiven();
      throw;
    }
    if (opened != 0 || file->stream_ == kAllOnes) {
      // A provider may hand out a stream and still report a failure.
      file->AbandonIfGiven();
      return Outcome::Failed(FILE_OPEN_ERR, Described(name_, mode));
    }
    file->window_ = StreamPosition();
    const bool told = file->window_ != kAllOnes;
    if (!told || file->SeekStream(file->Absolute(0), QEL_SEEK_SET) != 0) {
      file->Abandon();
      return told ? Outcome::Failed(FILE_SEEK_ERR, name_) : Outcome::Quiet(FILE_ERR);
    }
    handle = Register(std::move(file));
    if (handle == 0)
      return Outcome::Failed(FILE_OPEN_ERR, Described(name_, mode, "; Too many opened"));
    LogTrace(kFileManagerModule, "pos: %d", static_cast<int>(handle));
    return Outcome::Traced();
  }

  Outcome Close(HQELFILE handle) override {
    if (g_provider.rclose_stream == nullptr) return NotProvided();
    const TableLock lock;
    LogTrace(kFileManagerModule, "rclose_stream: ");
    int result = 0;
    try {
      result = g_provider.rclose_stream(stream_);
    } catch (...) {
      return Outcome::Failed(API_GPFAULT_ERR, name_);
    }
    LogTrace(kFileManagerModule, "%i", result);
    if (result != 0) return Outcome::Failed(FILE_ACCESS_ERR, name_, result).WithReturnLine();
    FreeSlot(handle);
    return Outcome::Traced();
  }

 private:
  // Gives 0, and closes the stream, when the table is full.
  static HQELFILE Register(std::unique_ptr<ProviderStream> file) {
    const TableLock lock;
    const HQELFILE handle = FindFreeQelSlot();
    if (handle != 0) {
      FillSlot(handle, std::move(file));
    } else {
      file->Abandon();
    }
    return handle;
  }

  void Abandon() const {
    if (g_provider.rclose_stream != nullptr) g_provider.rclose_stream(stream_);
  }

  // For a second stream, whose handle starts out as 0.
  void AbandonIfGiven() const {
    if (stream_ != 0 && stream_ != kAllOnes) Abandon();
  }

  int SeekStream(int64_t position, uint32_t origin) const {
    uint64_t reached = 0;
    return g_provider.rseek_stream(stream_, position, origin, &reached);
  }

  // From the start of the whole stream; all ones when the provider cannot tell.
  uint64_t StreamPosition() const {
    uint64_t position = 0;
    const bool told =
        g_provider.rtell_stream != nullptr && g_provider.rtell_stream(stream_, &position) == 0;
    return told ? position : kAllOnes;
  }

  uint64_t stream_ = kAllOnes;
};

}  // namespace

std::optional<Outcome> OpenProviderStream(const char* name, uint32_t mode, HQELFILE& handle) {
  if (g_provider.ropen_stream == nullptr) return std::nullopt;
  return ProviderStream::Open(name, mode, handle);
}

std::optional<bool> ExistsAtProvider(const char* name, int access) {
  if (g_provider.raccess_stream == nullptr) return std::nullopt;
  LogTrace(kFileManagerModule, "raccess_stream: ");
  const int answer = g_provider.raccess_stream(name, access);
  LogTrace(kFileManagerModule, "%i", answer);
  if (answer < 0 || answer == 1) return answer == 1;
  return std::nullopt;
}

}  // namespace qel::files

using namespace qel::files;

QELERR RmSetStreamCB(const QelStreamCallbacks* table) {
  g_provider = table != nullptr ? *table : QelStreamCallbacks{};
  return QEL_OK;
}

QELERR kQelIsStreamFile(const char16_t* name) {
  if (g_provider.ris_stream_file == nullptr) return FILE_ACCESS_ERR;
  return WithUtf8Name(name, [](const char* utf8) {
    try {
      return g_provider.ris_stream_file(utf8) != 0 ? QEL_OK : FILE_ACCESS_ERR;
    } catch (...) {
      return API_GPFAULT_ERR;
    }
  });
}
