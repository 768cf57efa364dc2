// Timers, variables and markers. All of them work whatever the module's state.
#include <algorithm>

#include "diagnostics/component.h"
#include "diagnostics/log/module.h"
#include "platform/clock.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {
namespace {

using platform::ProcessTicks;

// Shared by all modules. Counting starts at 1, which leaves 0 to mean that no marker was created.
constinit std::atomic<uint32_t> g_last_marker_id = 0;

}  // namespace

HRESULT CLogModule::ResetTimer() {
  timer_total_ = timer_start_ = 0;
  return S_OK;
}

HRESULT CLogModule::StartTimer() {
  // A second start without a stop replaces the first, and the time between them is not counted.
  timer_start_ = ProcessTicks();
  return S_OK;
}

HRESULT CLogModule::StopTimer() {
  const uint32_t start = timer_start_.exchange(0);
  // Unsigned arithmetic carries the difference over a wrap of the clock: from 0xFFFFFFF0 to 0x10
  // is 0x20, or 32 ms.
  timer_total_ += ProcessTicks() - start;
  return S_OK;
}

// Reports stopped intervals only, so a timer that is still running for the first time gives 0.
HRESULT CLogModule::GetTimer(uint32_t* total) {
  if (total == nullptr) return E_FAIL;
  *total = timer_total_;
  return S_OK;
}

HRESULT CLogModule::ResetThreadTimer() {
  // The thread's record is made here if it has none, which also makes later calls of
  // GetThreadTimer succeed.
  return Attempt([this] { threads_.FindOrMake().timer = {}; });
}

HRESULT CLogModule::StartThreadTimer() {
  return Attempt([this] { threads_.FindOrMake().timer.start = ProcessTicks(); });
}

HRESULT CLogModule::StopThreadTimer() {
  CThreadData* const data = threads_.Find();
  // A thread without a record has never started its timer, and none is made just to stop it.
  if (data == nullptr) return E_FAIL;
  data->timer.total += ProcessTicks() - std::exchange(data->timer.start, 0);
  return S_OK;
}

// Without a record the total is set to 0 and the call still fails. A record made for another
// purpose, such as a marker, is enough for S_OK with 0.
HRESULT CLogModule::GetThreadTimer(uint32_t* total) {
  if (total == nullptr) return E_FAIL;
  const CThreadData* const data = threads_.Find();
  *total = data != nullptr ? data->timer.total : 0;
  return data != nullptr ? S_OK : E_FAIL;
}

// This and the other variable calls go straight to the definition's variables, and Attempt turns
// the outcome into the HRESULT.
HRESULT CLogModule::GetVarBool(const char* name, bool* value) {
  return Attempt([&] { return definition_.variables.Get(name, value); });
}

HRESULT CLogModule::GetVarString(const char* name, char* buffer, int* size) {
  return Attempt([&] { return definition_.variables.GetString(name, buffer, size); });
}

HRESULT CLogModule::GetVarDouble(const char* name, double* value) {
  return Attempt([&] { return definition_.variables.Get(name, value); });
}

HRESULT CLogModule::GetVarInt(const char* name, int* value) {
  return Attempt([&] { return definition_.variables.Get(name, value); });
}

HRESULT CLogModule::SetVarBool(const char* name, bool value) {
  return Attempt([&] { return definition_.variables.Set(name, value); });
}

HRESULT CLogModule::SetVarString(const char* name, const char* value) {
  return Attempt([&] { return definition_.variables.SetString(name, value); });
}

HRESULT CLogModule::SetVarDouble(const char* name, double value) {
  return Attempt([&] { return definition_.variables.Set(name, value); });
}

HRESULT CLogModule::SetVarInt(const char* name, int value) {
  return Attempt([&] { return definition_.variables.Set(name, value); });
}

HRESULT CLogModule::BindVarBool(const char* name, bool* storage) {
  return Attempt([&] { return definition_.variables.Bind(name, storage); });
}

HRESULT CLogModule::BindVarString(const char* name, char* buffer, int size) {
  return Attempt([&] { return definition_.variables.BindString(name, buffer, size); });
}

HRESULT CLogModule::BindVarDouble(const char* name, double* storage) {
  return Attempt([&] { return definition_.variables.Bind(name, storage); });
}

HRESULT CLogModule::BindVarInt(const char* name, int* storage) {
  return Attempt([&] { return definition_.variables.Bind(name, storage); });
}

HRESULT CLogModule::UnbindVar(const char* name) {
  return Attempt([&] { return definition_.variables.Unbind(name); });
}

// A thread has one record of a marker, however often it creates it.
uint32_t CLogModule::CreateMarker(const char* marker) {
  const HRESULT result = Attempt([&] {
    const auto found = std::ranges::find(definition_.markers, LookupName(marker), &CMMarker::name);
    // Only a marker that the definition lists and has active can be created; otherwise the caller
    // gets 0.
    if (found == definition_.markers.end() || !found->active) return false;
    // try_emplace leaves an existing record and its start time alone. The key is the definition's
    // own name, which WithMarker must match through LookupName.
    threads_.FindOrMake().markers.try_emplace(found->name, CActiveMarker{&*found, ProcessTicks()});
    return true;
  });
  // Each success takes a new number, even when the record was there before: creating one marker
  // three times may return 1, 2 and 3. The number is not stored in the record.
  return result == S_OK ? ++g_last_marker_id : 0;
}

// Does nothing unless the calling thread has created the marker.
void CLogModule::WithMarker(const char* name, auto operation) {
  // Find makes no record, so an unknown marker costs the thread no memory.
  CThreadData* const data = threads_.Find();
  if (data == nullptr) return;
  Attempt([&] {
    const auto found = data->markers.find(LookupName(name));
    if (found != data->markers.end()) operation(found->second);
  });
}

void CLogModule::BeginMarker(const char* marker, const char* file, int line) {
  WithMarker(marker, [&](CActiveMarker& active) {
    // Elapsed time counts from here. Without a begin it counts from the marker's creation.
    active.start = ProcessTicks();
    WriteMarkerLine(active, /*begins=*/true, file, line);
    // The indentation grows after the begin line and shrinks before the end line, so both stand at
    // the same depth with the lines between them set deeper. It belongs to the file, so lines of
    // other threads are affected too.
    if ((active.definition->options & MRK_INDENT) != 0) manager_.writer().file().Indent(1);
  });
}

// The record stays in the thread's map, so the marker can begin again without being created again.
void CLogModule::EndMarker(const char* marker, const char* file, int line) {
  WithMarker(marker, [&](const CActiveMarker& active) {
    if ((active.definition->options & MRK_INDENT) != 0) manager_.writer().file().Indent(-1);
    WriteMarkerLine(active, /*begins=*/false, file, line);
  });
}

void CLogModule::WriteMarkerLine(const CActiveMarker& marker, bool begins, const char* file,
                                 int line) {
  const uint32_t options = marker.definition->options;
  std::string text = begins ? "<MARKER_BEGIN> " : "<MARKER_END> ";
  // Describe runs for each line, so the end line shows variables that were set after the begin.
  text += marker.definition->name + " " + marker.definition->variables.Describe();
  if ((options & MRK_MEMUSAGE) != 0) {
    text += begins ? "\n    Current heap load: ???" : "\n    Heap load difference: ???";
  }
  if ((options & MRK_MEMCHECK) != 0) text += "\n    Heap status: OK";
  if ((options & MRK_TIMING) != 0) {
    // A begin at tick 1500 shows "Start time: 1500", and an end at tick 1750 shows "Elapsed time:
    // 250".
    text += begins ? qel::Format("\n    Start time: %d", marker.start)
                   : qel::Format("\n    Elapsed time: %d", ProcessTicks() - marker.start);
  }
  // A monitor tells the two lines apart by their message.
  CRawLogLine record = {.message = begins ? "a" : "",
                        .source_file = OrEmpty(file),
                        .source_line = line,
                        .level = definition_.level,
                        .module_name = definition_.name};
  // The finished text is handed over, so the module's message format is not applied. No level is
  // checked on the way here, and the record carries the definition's current level.
  WriteLine(record, text + "\n");
}

// Like its three siblings, this returns nothing: a marker that the thread has not created is
// passed over silently. The value appears in the marker's next begin or end line.
void CLogModule::SetMarkerVarInt(const char* marker, const char* name, int value) {
  WithMarker(marker, [&](auto& active) { active.definition->variables.Set(name, value); });
}

void CLogModule::SetMarkerVarString(const char* marker, const char* name, const char* value) {
  WithMarker(marker, [&](auto& active) { active.definition->variables.SetString(name, value); });
}

void CLogModule::SetMarkerVarDouble(const char* marker, const char* name, double value) {
  WithMarker(marker, [&](auto& active) { active.definition->variables.Set(name, value); });
}

void CLogModule::SetMarkerVarBool(const char* marker, const char* name, bool value) {
  WithMarker(marker, [&](auto& active) { active.definition->variables.Set(name, value); });
}

}  // namespace qel::diagnostics
