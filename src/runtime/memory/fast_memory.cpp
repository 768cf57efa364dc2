/*
 * Holds clean-up functions for clients and runs them when the library's fast-memory life ends,
 * last registered first, before unused chunks are released. StartFastMemory builds the library's
 * own CFastMemCTDT, whose constructor calls Init; StopFastMemory destroys it, which calls UnInit.
 * Registering works only between those two, and one lock guards both that state and the list.
 */
#include "runtime/memory/fast_memory.h"

#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/fast_memory.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "platform/immortal.h"
#include "runtime/log_line.h"
#include "runtime/memory/small_blocks.h"
#include "runtime/memory/tidy_up.h"

using qel::LogTrace;

namespace {

struct Client {
  uint32_t id;
  std::function<void()> un_init;
};

struct Clients {
  CritSect lock{CritSect::kNotCollected};
  bool welcome = false;  // Between Init and UnInit.
  uint32_t next_id = 0;
  std::vector<Client> registered;
};

constinit qel::Immortal<Clients> g_clients;

// The allocator's tables are static and always work; this only answers those who ask.
constinit std::atomic<bool> g_initialised = false;

constexpr char kClassName[] = "CFastMemCTDT";
constinit qel::Immortal<CTDTlog> g_class_log(CTDTlog::Quietly{}, kClassName);

// Members are built in this order and destroyed in reverse, so `life` starts last and ends first:
// the clients' functions run before any of the three logs traces its end.
struct OwnLife {
  CTDTlog before{"before_FuncMap&CS"};
  CTDTlog between{kClassName};
  CTDTlog after{"after_FuncMap&CS"};
  CFastMemCTDT life{"qeldiag"};
};

constinit qel::Immortal<std::optional<OwnLife>> g_own_life;

}  // namespace

void qel::StartFastMemory() {
  small_blocks::ForgetOtherThreadsInForkedChildren();
  small_blocks::ForgetTidyUpsInForkedChildren();
  g_own_life->emplace();
}

void qel::StopFastMemory() { g_own_life->reset(); }

// The exchange lets exactly one of several racing callers see true; the others find the flag
// already set.
bool InitFastMem() { return !g_initialised.exchange(true); }

bool UnInitFastMem() {
  if (!g_initialised.exchange(false)) return false;
  qel::small_blocks::ReleaseUnusedChunks();
  return true;
}

CTDTlog::CTDTlog(const char* name) : name_(name) {
  LogTrace(kMemoryModule, "static ctor %s\n", name_);
}

CTDTlog::~CTDTlog() { LogTrace(kMemoryModule, "static dtor ~%s\n", name_); }

void CTDTlog::log(const char*) {}

constinit CTDTlog& CFastMemCTDT::ctdtlog = *g_class_log;

CFastMemCTDT::CFastMemCTDT(const char* name) : name_(name) {
  LogTrace(kMemoryModule, "CFastMemCTDT %s\n", name_);
  Init();
}

CFastMemCTDT::~CFastMemCTDT() {
  LogTrace(kMemoryModule, "~CFastMemCTDT %s\n", name_);
  UnInit();
}

// Calls are not counted: a second Init changes nothing, and the first UnInit ends the period for
// everybody.
void CFastMemCTDT::Init() {
  const ENTER_CRITICAL_SECTION guard(&g_clients->lock);
  if (!std::exchange(g_clients->welcome, true)) InitFastMem();
}

void CFastMemCTDT::UnInit() {
  std::vector<Client> clients;
  {
    // The list is taken under the lock but run after its release, so a client's function may
    // itself register or unregister; it finds `welcome` false and returns at once.
    const ENTER_CRITICAL_SECTION guard(&g_clients->lock);
    if (!std::exchange(g_clients->welcome, false)) return;
    clients.swap(g_clients->registered);
  }
  for (; !clients.empty(); clients.pop_back()) {
    const Client& client = clients.back();
    LogTrace(kMemoryModule, "UnInitFunc #%d cback:", client.id);
    if (client.un_init) client.un_init();
  }
  UnInitFastMem();
}

uint32_t CFastMemCTDT::RegisterClientUnInitFunc(std::function<void()> function) {
  const ENTER_CRITICAL_SECTION guard(&g_clients->lock);
  if (!g_clients->welcome) return 0;
  // The id is used up only after the push has succeeded. Ids keep rising across UnInit, so an old
  // one matches no later client until the counter wraps.
  g_clients->registered.push_back({g_clients->next_id, std::move(function)});
  return g_clients->next_id++;
}

void CFastMemCTDT::UnRegisterClientUnInitFunc(uint32_t id) {
  const ENTER_CRITICAL_SECTION guard(&g_clients->lock);
  if (!g_clients->welcome) return;
  LogTrace(kMemoryModule, "Unregister #%d", id);
  std::erase_if(g_clients->registered, [id](const Client& client) { return client.id == id; });
}
