#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string_view>

#include "platform/special_folders.h"

namespace qel::platform {
namespace {

constinit std::atomic<uint32_t> g_process_id = 0;
constinit thread_local uint32_t t_thread_id = 0;

void ForgetIds() {
  g_process_id.store(0, std::memory_order_relaxed);
  t_thread_id = 0;
}

// Unlike a function's static, pthread_once recovers from a fork in the middle of it.
void ForgetIdsAtFork() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, ForgetIds); });
}

}  // namespace

uint32_t CurrentProcessId() {
  uint32_t id = g_process_id.load(std::memory_order_relaxed);
  if (id == 0) [[unlikely]] {
    ForgetIdsAtFork();
    id = getpid();
    g_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

uint32_t CurrentThreadId() {
  if (t_thread_id == 0) [[unlikely]] {
    ForgetIdsAtFork();
    t_thread_id = gettid();
  }
  return t_thread_id;
}

// The state follows the command's name in parentheses, which may hold any byte but is short.
bool IsProcessStopped(uint32_t process_id) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", process_id);
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char head[128];
  const ssize_t length = read(file, head, sizeof head);
  close(file);
  if (length <= 0) return false;
  const std::string_view stat(head, static_cast<size_t>(length));
  const size_t name_end = stat.rfind(')');
  if (name_end == stat.npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'T' || state == 't';
}

bool IsOwnThread(uint32_t thread_id) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%u", thread_id);
  return access(path, F_OK) == 0;
}

std::string ComputerName() {
  char host[HOST_NAME_MAX + 1] = "";
  gethostname(host, HOST_NAME_MAX);
  return EnvironmentValue("COMPUTERNAME").value_or(host);
}

void AroundEveryFork(void (*before)(), void (*after)()) { pthread_atfork(before, after, after); }

void InEveryForkedChild(void (*forget)()) { pthread_atfork(nullptr, nullptr, forget); }

}  // namespace qel::platform
