/*
 * Keeps the table of log modules and the functions that log by module number. Both entry points
 * probe the module first and go on only if it would take a line of that level. QelLogPrintAll then
 * formats the text on its stack, streams it into the module and closes the line with level and
 * source position.
 */
#include <qeldiag/runtime/log_module.h>

#include <cstdarg>

#include "runtime/log_line.h"

constinit ILogModule* g_QelLogModules[kLogModuleCount] = {};

// A name's position is its module's number: "FileManager" stands at 6 and "Memory" at 10, so a
// name may be changed but not moved.
constinit const char* const g_QelModNames[kLogModuleCount] = {
    "Default",    "Module1",  "KernelApi", "Kernel",   "Module4",  "ApiLayer", "FileManager",
    "Module7",    "Module8",  "Module9",   "Memory",   "Module11", "Module12", "Module13",
    "Module14",   "Module15", "Module16",  "Module17", "Module18", "Module19", "Module20",
    "Module21",   "Module22", "Module23",  "Module24", "Module25", "Settings", "Module27",
    "Module28",   "Module29", "Module30",  "Module31", "Module32", "Module33", "Module34",
    "Module35",   "Module36", "Module37",  "Module38", "Module39", "Module40", "Module41",
    "Module42",   "Module43", "Module44",  "Module45", "Module46", "Module47", "Module48",
    "Module49",   "Module50", "Module51",  "Module52", "Module53", "Module54", "Module55",
    "Module56",   "Module57", "Module58",  "Module59", "Module60", "Module61", "Module62",
    "Module63",   "Module64", "Module65",  "Module66", "Module67", "Module68", "Module69",
    "Module70",   "Module71", "Module72",  "Module73", "Module74", "Module75", "Module76",
    "Module77",   "Module78", "Module79",  "Module80", "Module81", "Module82", "Module83",
    "LockedFile", "Module85", "Module86",  "Module87", "Module88", "Module89", "Module90",
    "Module91"};

namespace {

// Null unless the module would write a line of that level.
ILogModule* FindWritingModule(int id, ELogLevel level) {
  // The cast and the table lookup check nothing, so the number is bounded first.
  if (id < 0 || id >= kLogModuleCount) return nullptr;
  ILogModule* module = qel::FindLogModule(static_cast<tagQELMODULES>(id));
  // Without a format this is only a question, and E_FAIL is the answer of a module that would
  // write.
  return module != nullptr && module->PrintAll(level, nullptr, 0, nullptr) == E_FAIL ? module
                                                                                     : nullptr;
}

// kLevels is indexed by the caller's level and must follow the order of qelLogLevel; a level out
// of range counts as a trace.
ELogLevel LevelOf(qelLogLevel level) {
  constexpr ELogLevel kLevels[] = {LL_TRACE, LL_WARNING, LL_ERROR, LL_FATALERROR, LL_VERBOSE};
  return level >= QLL_TRACE && level <= QLL_VERBOSE ? kLevels[level] : LL_TRACE;
}

}  // namespace

// Level 0 passes every module's level, so only a closed module declines it.
bool isQelLogEnabled(int module) { return FindWritingModule(module, LL_UNKNOWN) != nullptr; }

void QelLogPrintAll(int module, qelLogLevel level, const char* file, int line, const char* format,
                    ...) {
  // One lookup serves the whole line, since the table may change before a second one.
  ILogModule* log = format != nullptr ? FindWritingModule(module, LevelOf(level)) : nullptr;
  if (log == nullptr) return;
  char text[qel::kLogTextSize];
  va_list arguments;
  va_start(arguments, format);
  log->FormatV(text, sizeof text, format, arguments);
  va_end(arguments);
  *log << LC_BEGIN << text;
  log->PrintEnd(LevelOf(level), file, line);
}
