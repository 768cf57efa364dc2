#include "diagnostics/log/log_channel.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/log/log_lock.h"
#include "platform/byte_order.h"
#include "platform/process.h"
#include "runtime/text/ascii.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {
namespace {

using ipc::Delivery;
using ipc::Peer;

// How long a server that lives but does not answer is left alone; each try costs seconds.
constexpr std::chrono::seconds kServerRest{60};

template <class T>
T FromWire(const void* bytes) {
  T record;
  std::memcpy(&record, bytes, sizeof record);
  return record;
}

// The data area is larger than any record.
template <class T>
T ReadRecord(const ipc::Turn& turn) {
  return FromWire<T>(turn.ReadBytes(sizeof(T)).value().data());
}

SlotPayload PayloadOf(const ipc::Turn& turn, Peer peer) {
  return FromWire<SlotPayload>(turn.Payload(peer.slot).data());
}

}  // namespace

std::unique_ptr<CLogMapChannel> CLogMapChannel::Open(LogFile& file, LineCounter& counter,
                                                     const Definitions& definitions) {
  std::unique_ptr<CLogMapChannel> self(new CLogMapChannel(file, counter, definitions));
  auto channel = ipc::Channel::Open(kLogChannelLayout, [own = self.get()](ipc::Message& message) {
    return own->Handle(message);
  });
  if (!channel.ok()) return nullptr;
  self->channel_ = std::move(*channel);
  return self;
}

void CLogMapChannel::Publish(const ipc::Turn& turn) {
  SlotPayload payload = {path_hash_, kWritesOwnFile, kNoSlot};
  if (server_) payload = {path_hash_, kIsClient, server_->slot};
  if (monitor_) payload.roles |= kHasMonitor;
  std::memcpy(turn.Payload(turn.self().slot).data(), &payload, sizeof payload);
  if (SharesNow() && !shares_) {
    const LogLock lock;
    shares_ = true;
  }
}

bool CLogMapChannel::SharesNow() const {
  return server_ || monitor_ || std::ranges::any_of(clients_, &std::optional<Client>::has_value);
}

void CLogMapChannel::Settle() {
  const LogLock lock;
  shares_ = SharesNow();
}

void CLogMapChannel::Advertise(ipc::Session& session, const std::string& path) {
  path_hash_ = HashLogPath(path);
  Publish(session);
}

std::optional<std::string> CLogMapChannel::Join(ipc::Session& session, const std::string& path) {
  server_.reset();
  Advertise(session, path);
  const Peer self = session.self();
  for (uint32_t slot = 0; slot < kLogSlotCount; ++slot) {
    const std::optional<Peer> peer = session.FindPeer(slot);
    if (!peer || peer == self) continue;
    const SlotPayload payload = PayloadOf(session, *peer);
    if (payload.path_hash != path_hash_ || (payload.roles & kWritesOwnFile) == 0) continue;
    if (session.Request(*peer, kAttach, ipc::Bytes{WireBytes(self.process_id)}) !=
        Delivery::kDone) {
      continue;
    }
    std::optional<std::string> served = session.ReadText();
    if (served && EqualsIgnoringCase(*served, path)) {
      server_ = peer;
      Publish(session);
      // An empty text, so that the server notes us in the file before our first line.
      (void)AskServer(session, kWrite, ipc::Text{""});
      return served;
    }
    session.Notify(*peer, kClientGone);
  }
  return std::nullopt;
}

void CLogMapChannel::GreetMonitor(ipc::Session& session) {
  std::byte* const word = session.CommonArea().data();
  const std::optional<Peer> peer = session.FindPeer(platform::LoadLittle<uint32_t>(word));
  if (!peer || peer == session.self()) {
    // A monitor that died must not be mistaken for the next owner of its slot.
    platform::StoreLittle<uint32_t>(word, kNoSlot);
    return;
  }
  (void)session.Request(*peer, kHello);
  monitor_ = peer;
  Publish(session);
}

// Anything but kDone and kUnanswered leaves the work to this process.
Delivery CLogMapChannel::AskServer(ipc::Session& session, LogCommand command,
                                   const ipc::Body& body) {
  Delivery delivery = Delivery::kNotDelivered;
  while (server_ && delivery != Delivery::kUnanswered) {
    if (platform::MonotonicTime() >= server_rests_until_) {
      delivery = session.Request(*server_, command, body);
      if (delivery == Delivery::kDone) break;
      server_rests_until_ = platform::MonotonicTime() + kServerRest;
    }
    if (session.FindPeer(server_->slot) == server_) break;
    ReplaceServer(session);
  }
  return delivery;
}

// The first client to miss a dead server takes its place, and the others find it there.
void CLogMapChannel::ReplaceServer(ipc::Session& session) {
  server_rests_until_ = {};
  if (!Join(session, file_.path())) AnnounceNewServer();
}

void CLogMapChannel::AnnounceNewServer() {
  file_.Write(Format("<LOG_SYS> New log file server: (PID %u).\n", platform::CurrentProcessId()));
}

// A server that goes on in another file takes its clients along, since it numbers their lines; they
// learn its path as they did when they joined. A new path of the same hash goes unnoticed.
void CLogMapChannel::FollowServer(ipc::Session& session) {
  if (!server_ || session.FindPeer(server_->slot) != server_ ||
      PayloadOf(session, *server_).path_hash == path_hash_) {
    return;
  }
  session.Notify(*server_, kClientGone);
  const Delivery attached =
      session.Request(*server_, kAttach, ipc::Bytes{WireBytes(session.self().process_id)});
  std::optional<std::string> served;
  if (attached == Delivery::kDone) served = session.ReadText();
  if (!served) return;
  file_.Switch(*served, LogFile::Start::kAppending);
  Advertise(session, *served);
  (void)AskServer(session, kWrite, ipc::Text{""});
}

LineStamp CLogMapChannel::NextLineStamp(ipc::Session& session) {
  FollowServer(session);
  // Our own counter follows the server's, for the day when it has to stand in.
  if (AskServer(session, kStamp) == Delivery::kDone) {
    counter_.ContinueAt(ReadRecord<LineStamp>(session));
  }
  return counter_.Next();
}

// A client appends its own lines, numbered by the server and in the same Session, so the file holds
// them in the order of their numbers. Sent to the server, a line would come late whenever the
// server was stopped with it in hand, be it just before it calls the system to write: the sender
// cannot take it back from there.
void CLogMapChannel::Write(ipc::Session&, std::string_view text) { file_.Write(text); }

void CLogMapChannel::SendMonitorRecord(ipc::Session& session, const CRawLogLine& line,
                                       std::string_view text) {
  if (!monitor_) return;
  for (const std::vector<std::string>& record : LineRecords(line, text, channel_->capacity())) {
    const std::vector<std::string_view> items(record.begin(), record.end());
    const Delivery delivery = session.Request(*monitor_, kLineRecord, ipc::Items{items});
    if (delivery == Delivery::kNotDelivered || delivery == Delivery::kUnanswered) {
      monitor_.reset();
      return Publish(session);
    }
  }
}

void CLogMapChannel::Leave(ipc::Session& session) {
  if (server_) {
    session.Notify(*server_, kClientGone);
  } else {
    HandOver(session);
  }
  if (monitor_) session.Notify(*monitor_, kGoodbye);
}

void CLogMapChannel::HandOver(ipc::Session& session) {
  TakeOver notice = {.count = 0, .slots = {}, .next = counter_.Next()};
  for (uint32_t slot = 0; slot < kLogSlotCount; ++slot) {
    if (IsOwnClient(session, slot)) notice.slots[notice.count++] = slot;
  }
  for (const uint32_t slot : std::span(notice.slots, notice.count)) {
    session.Notify(clients_[slot]->peer, kTakeOver, ipc::Bytes{WireBytes(notice)});
  }
}

// The payload alone does not tell: it may name our slot for a dead server that had it before.
bool CLogMapChannel::IsOwnClient(const ipc::Turn& turn, uint32_t slot) const {
  const std::optional<Client>& client = clients_[slot];
  if (!client || turn.FindPeer(slot) != client->peer) return false;
  const SlotPayload payload = PayloadOf(turn, client->peer);
  return (payload.roles & kIsClient) != 0 && payload.server_slot == turn.self().slot;
}

// No line of ours is under way meanwhile, unless it needs no Session.
bool CLogMapChannel::Handle(ipc::Message& message) {
  const LogLock lock;
  const bool handled = Dispatch(message);
  shares_ = SharesNow();
  return handled;
}

bool CLogMapChannel::Dispatch(ipc::Message& message) {
  switch (message.command()) {
    case kAttach:
      return OnAttach(message);
    case kStamp:
      AnnounceClient(message.sender());
      return message.Answer(ipc::Bytes{WireBytes(counter_.Next())});
    case kWrite:
      return OnWrite(message);
    case kTakeOver:
      return OnTakeOver(message);
    case kClientGone:
      clients_[message.sender().slot].reset();
      return true;
    case kModuleInfo:
      return OnModuleInfo(message);
    case kModuleIds:
      return OnModuleIds(message);
    case kMonitorAttach:
    case kMonitorDetach:
      monitor_.reset();
      if (message.command() == kMonitorAttach) monitor_ = message.sender();
      Publish(message);
      return true;
    default:
      return false;
  }
}

bool CLogMapChannel::OnAttach(ipc::Message& message) {
  const Peer sender = message.sender();
  if (server_ || IsOwnClient(message, sender.slot)) return false;
  clients_[sender.slot] = Client{sender, ReadRecord<uint32_t>(message)};
  return message.Answer(ipc::Text{file_.path()});
}

// Not before the client's first use of the file: one that attaches may yet find that the path is
// another than its own.
void CLogMapChannel::AnnounceClient(Peer sender) {
  std::optional<Client>& client = clients_[sender.slot];
  if (!client || client->peer != sender || !client->unannounced) return;
  file_.Write(Format("<LOG_SYS> New client (PID %u) attached to (PID %u).\n", *client->unannounced,
                     platform::CurrentProcessId()));
  client->unannounced.reset();
}

bool CLogMapChannel::OnWrite(ipc::Message& message) {
  const std::optional<std::string> text = message.ReadText();
  if (!text) return false;
  AnnounceClient(message.sender());
  file_.Write(*text);
  return true;
}

bool CLogMapChannel::OnTakeOver(ipc::Message& message) {
  const auto notice = ReadRecord<TakeOver>(message);
  if (message.sender() != server_ || notice.count == 0 || notice.count > kLogSlotCount)
    return false;
  const std::optional<Peer> heir = message.FindPeer(notice.slots[0]);
  if (!heir) return false;  // The next line will miss the old server, and look for another.

  counter_.ContinueAt(notice.next);
  server_rests_until_ = {};
  server_ = heir != message.self() ? heir : std::nullopt;
  Publish(message);
  if (server_) return true;
  for (const uint32_t slot : std::span(notice.slots, notice.count).subspan(1)) {
    if (const std::optional<Peer> peer = message.FindPeer(slot)) clients_[slot] = Client{*peer, {}};
  }
  AnnounceNewServer();
  return true;
}

bool CLogMapChannel::OnModuleIds(ipc::Message& message) {
  const auto count = static_cast<uint32_t>(definitions_.size());
  std::vector<std::string_view> items = {WireBytes(count)};
  for (const CLogParam& definition : definitions_) items.push_back(WireBytes(definition.number));
  return message.Answer(ipc::Items{items});
}

bool CLogMapChannel::OnModuleInfo(ipc::Message& message) {
  const auto found =
      std::ranges::find(definitions_, ReadRecord<uint32_t>(message), &CLogParam::number);
  if (found == definitions_.end()) return false;
  const int32_t level = found->level;
  const uint32_t outputs = found->outputs;
  const std::string_view items[] = {WireBytes(level),
                                    WireBytes(found->state),
                                    WireBytes(outputs),
                                    WireBytes(found->asserts),
                                    {found->name.c_str(), found->name.size() + 1}};
  return message.Answer(ipc::Items{items});
}

}  // namespace qel::diagnostics
