// A stranger on the channel sends a logging process whatever it likes. The first byte of the input
// says whether the stranger poses as the server; steps of a command, a size and data follow.
#include <qeldiag/startup/startup.h>

#include "diagnostics/log/manager.h"
#include "support/fuzz_target.h"
#include "support/scratch.h"

namespace {

using namespace qel::diagnostics;
namespace ipc = qel::ipc;

constexpr char kConfiguration[] =
    "multiprocess = on begin_moduledef name = m output = file monitor end_moduledef";
constexpr uint32_t kStrangerSlot = 0;
constexpr uint32_t kLoggerSlot = 1;

// Command 0 overwrites the stranger's own payload instead.
void Step(ipc::Channel& stranger, uint32_t command, std::string_view data) {
  ipc::Session session(stranger);
  if (command == 0) {
    data.copy(reinterpret_cast<char*>(session.Payload(kStrangerSlot).data()), sizeof(SlotPayload));
    return;
  }
  const ipc::Delivery delivery =
      session.Request(session.FindPeer(kLoggerSlot).value(), command, ipc::Bytes{data});
  QEL_FUZZ_CHECK(delivery == ipc::Delivery::kDone || delivery == ipc::Delivery::kRefused);
}

}  // namespace

QEL_FUZZ_TARGET(log_channel) {
  if (input.empty()) return;
  auto stranger = ipc::Channel::Open(kLogChannelLayout, [](ipc::Message& message) {
    if (message.command() == kAttach) return message.Answer(ipc::Text{"logfile.log"});
    return message.command() != kWrite;
  });
  QEL_FUZZ_CHECK(stranger.ok());
  const SlotPayload server = {HashLogPath("logfile.log"), kWritesOwnFile, kNoSlot};
  if (input[0] % 2 != 0) Step(**stranger, 0, WireBytes(server));

  qel::test::WriteFile("logfile.log", "");
  CleanUpLogManager(g_ILogManager);
  CLogManager* manager = CLogManager::Obtain();
  ILogModule* module = nullptr;
  QEL_FUZZ_CHECK(manager->Configure("log.ini", kConfiguration) == S_OK);
  QEL_FUZZ_CHECK(manager->CreateModule("m", &module, nullptr) == S_OK);

  for (input.remove_prefix(1); input.size() >= 2;) {
    const std::string_view data = input.substr(2, static_cast<uint8_t>(input[1]));
    Step(**stranger, static_cast<uint8_t>(input[0]) % 16, data);
    input.remove_prefix(2 + data.size());
  }
  // The stranger refuses to write, so the line must have found another way.
  module->Log(LL_TRACE, nullptr, 0, "|still logging");
  QEL_FUZZ_CHECK(qel::test::ReadFile("logfile.log").ends_with("still logging\n"));
  module->Release();
  manager->Release();
}
