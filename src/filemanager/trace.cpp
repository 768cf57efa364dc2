#include "filemanager/trace.h"

#include <qeldiag/filemanager/manager.h>

#include <utility>

namespace qel::fm {

ILogModule& operator<<(ILogModule& log, ModeText text) {
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {
      {FM_CREATE, "FM_CREATE,"},
      {FM_READ, "FM_READ,"},
      {FM_WRITE, "FM_WRITE,"},
      {FM_RDWR, "FM_RDWR,"},
      {FM_APPEND, "FM_APPEND,"},
      {FM_DIRECT, "FM_DIRECT,"},
      {FM_SHARE_DENY_NONE, "FM_SHARE_DENY_NONE,"},
      {FM_SHARE_DENY_READ, "FM_SHARE_DENY_READ,"},
      {FM_SHARE_DENY_WRITE, "FM_SHARE_DENY_WRITE,"},
      {FM_SHARE_EXCLUSIVE, "FM_SHARE_EXCLUSIVE,"},
  };
  for (const auto& [flag, name] : kFlags) {
    if ((text.mode & flag) != 0) log << name;
  }
  return log;
}

}  // namespace qel::fm
