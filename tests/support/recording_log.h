/*
 * Diverts the texts printed to one log module into a vector, where a test can examine them. The
 * constructor puts the object into g_QelLogModules and keeps the pointer it displaced, and the
 * destructor puts that pointer back. In between, a print through the table entry lands in
 * PrintAll, which formats the text and stores it until TakeTexts hands the stored texts over and
 * leaves none. Neither the table nor the vector is guarded by a lock. The other overrides store
 * nothing and return zero, null, false or the object itself.
 */
#pragma once

#include <qeldiag/qeldiag.h>

#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// Stands in the table for one log module while it lives, and keeps the texts of its whole lines.
// For one thread.
class RecordingLog final : public ILogModule {
 public:
  // `id` indexes the table unchecked, so it must name an existing entry. Two recorders for the
  // same module must end in reverse order: with A and then B, B's end brings A back and A's end
  // the module before it. If A ended first, B would later put back a pointer to the dead A.
  explicit RecordingLog(tagQELMODULES id)
      : id_(id), replaced_(std::exchange(g_QelLogModules[id], this)) {}
  // A copy would put the old module back at its own end, while the first recorder still stands in
  // the table.
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;
  ~RecordingLog() { g_QelLogModules[id_] = replaced_; }

  // The texts since the last call.
  std::vector<std::string> TakeTexts() { return std::exchange(texts_, {}); }

 private:
  // Private here, but reached through ILogModule, as the calls are virtual. The unnamed arguments
  // are dropped, so a test compares the formatted text alone.
  HRESULT PrintAll(uint32_t, const char*, int, const char* format, ...) override {
    buff_of<char> text;
    va_list arguments;
    va_start(arguments, format);
    vasprintf_r(text, format, arguments);
    va_end(arguments);
    // The vector needs its own copy, because the buffer ends with this call.
    texts_.emplace_back(text.str());
    return S_OK;
  }

  // An HRESULT of zero is S_OK, so callers go on as if the call had worked, while what their
  // output pointers refer to stays unwritten.
  HRESULT QueryInterface(const GUID&, void**) override { return {}; }
  // References are not counted: the recorder's scope alone decides how long it lives.
  uint32_t AddRef() override { return {}; }
  uint32_t Release() override { return {}; }
  const char* GetLogFolder() override { return {}; }
  HRESULT GetLogMan(ILogMan**) override { return {}; }
  HRESULT SetOutput(uint32_t) override { return {}; }
  HRESULT SetThreadName(const char*) override { return {}; }
  HRESULT RemoveThreadData() override { return {}; }
  HRESULT ResetTimer() override { return {}; }
  HRESULT ResetThreadTimer() override { return {}; }
  HRESULT StartTimer() override { return {}; }
  HRESULT StopTimer() override { return {}; }
  HRESULT StartThreadTimer() override { return {}; }
  HRESULT StopThreadTimer() override { return {}; }
  HRESULT GetTimer(uint32_t*) override { return {}; }
  HRESULT GetThreadTimer(uint32_t*) override { return {}; }
  HRESULT HexDump(uint32_t, const char*, int, const char*, const void*, int) override { return {}; }
  HRESULT SetLevel(int32_t) override { return {}; }
  // Texts that come through Log or the PrintBegin group are not recorded.
  HRESULT Log(uint32_t, const char*, int, const char*) override { return {}; }
  HRESULT PrintBegin(const char*, ...) override { return {}; }
  HRESULT PrintMore(const char*, ...) override { return {}; }
  HRESULT PrintEnd(uint32_t, const char*, int) override { return {}; }
  char* Format(const char*, ...) override { return {}; }
  HRESULT ApiEnter(const char*, int, const char*, const char*, va_list, const char*, uint32_t,
                   const char*, int) override {
    return {};
  }
  HRESULT ApiLeave(const char*, int, const char*, uint32_t, uint32_t, const char*, int) override {
    return {};
  }
  // Returning the object lets a chain of << run to its end, with its values dropped.
  ILogModule& operator<<(ELogControl) override { return *this; }
  ILogModule& operator<<(double) override { return *this; }
  ILogModule& operator<<(size_t) override { return *this; }
  ILogModule& operator<<(const void*) override { return *this; }
  ILogModule& operator<<(bool) override { return *this; }
  ILogModule& operator<<(unsigned char) override { return *this; }
  ILogModule& operator<<(unsigned int) override { return *this; }
  ILogModule& operator<<(char) override { return *this; }
  ILogModule& operator<<(int) override { return *this; }
  ILogModule& operator<<(long) override { return *this; }
  ILogModule& operator<<(const char16_t*) override { return *this; }
  ILogModule& operator<<(const char*) override { return *this; }
  bool IsAssertOn() override { return {}; }
  HRESULT GetVarBool(const char*, bool*) override { return {}; }
  HRESULT GetVarString(const char*, char*, int*) override { return {}; }
  HRESULT GetVarDouble(const char*, double*) override { return {}; }
  HRESULT GetVarInt(const char*, int*) override { return {}; }
  HRESULT SetVarBool(const char*, bool) override { return {}; }
  HRESULT SetVarString(const char*, const char*) override { return {}; }
  HRESULT SetVarDouble(const char*, double) override { return {}; }
  HRESULT SetVarInt(const char*, int) override { return {}; }
  HRESULT BindVarBool(const char*, bool*) override { return {}; }
  HRESULT BindVarString(const char*, char*, int) override { return {}; }
  HRESULT BindVarDouble(const char*, double*) override { return {}; }
  HRESULT BindVarInt(const char*, int*) override { return {}; }
  HRESULT UnbindVar(const char*) override { return {}; }
  uint32_t CreateMarker(const char*) override { return {}; }
  void BeginMarker(const char*, const char*, int) override {}
  void EndMarker(const char*, const char*, int) override {}
  void SetMarkerVarInt(const char*, const char*, int) override {}
  void SetMarkerVarString(const char*, const char*, const char*) override {}
  void SetMarkerVarDouble(const char*, const char*, double) override {}
  void SetMarkerVarBool(const char*, const char*, bool) override {}
  void FormatV(char*, int64_t, const char*, va_list) override {}

  const tagQELMODULES id_;
  ILogModule* const replaced_;
  std::vector<std::string> texts_;
};

}  // namespace qel::test
