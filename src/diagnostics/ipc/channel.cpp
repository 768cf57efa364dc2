#include "diagnostics/ipc/channel.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/process.h"
#include "platform/shared_word.h"

namespace qel::ipc {
namespace {

using platform::NamedEvent;
using platform::NamedMapping;
using platform::Result;
using platform::Status;
using std::chrono::milliseconds;
using Outcome = platform::NamedMutex::Outcome;

// Every wait for another process is cut into slices, between which we look whether it still lives.
constexpr milliseconds kSlice{20};

constexpr uint32_t kInvalidSerial = 0xFFFFFFFF;

// Time to wait for others. A slice that overran counts as one slice: it was we who did not run.
class Patience {
 public:
  explicit Patience(milliseconds total) : left_(total) {}

  // Charges the time since the last call.
  bool RanOut() {
    const Clock::time_point now = Clock::now();
    left_ -= std::min<Clock::duration>(now - std::exchange(charged_until_, now), kSlice);
    return left_.count() <= 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  Clock::duration left_;
  Clock::time_point charged_until_ = Clock::now();
};

ReplyKind ReplyKindFor(Mode mode) {
  return mode == Mode::kRequest ? ReplyKind::kAnswered : ReplyKind::kAcknowledged;
}

}  // namespace

Peer Turn::self() const { return channel_.self_; }

std::optional<Peer> Turn::FindPeer(uint32_t slot) const { return channel_.FindPeer(slot); }

std::span<std::byte> Turn::Payload(uint32_t slot) const {
  if (slot >= channel_.area_.slot_count()) return {};
  return channel_.area_.Payload(slot);
}

std::span<std::byte> Turn::CommonArea() const { return channel_.area_.common(); }

std::optional<std::string> Turn::ReadBytes(size_t size) const {
  return channel_.area_.ReadBytes(size);
}

std::optional<std::string> Turn::ReadText() const { return channel_.area_.ReadText(); }

std::optional<std::vector<std::string>> Turn::ReadItems() const {
  return channel_.area_.ReadItems();
}

bool Message::Answer(const Body& body) { return channel_.area_.Write(body); }

Session::Session(Channel& channel) : Turn(channel), ok_(channel.BeginTurnIfOpen()) {}

Session::~Session() {
  if (ok_) channel_.EndTurn();
}

Delivery Session::Request(Peer to, uint32_t command, const Body& body) {
  return ok_ ? channel_.Send(Mode::kRequest, to, command, body) : Delivery::kNotDelivered;
}

Delivery Session::Notify(Peer to, uint32_t command, const Body& body) {
  return ok_ ? channel_.Send(Mode::kNotice, to, command, body) : Delivery::kNotDelivered;
}

Result<std::unique_ptr<Channel>> Channel::Open(const Layout& layout, Handler handler,
                                               milliseconds patience) try {
  if (!SharedArea::IsSound(layout)) return Status(EINVAL);
  auto lock = Mutex::Open(std::string(layout.name) + "_mutex");
  if (!lock.ok()) return lock.status();
  auto delivery = Mutex::Open(std::string(layout.name) + "_delivery");
  if (!delivery.ok()) return delivery.status();
  auto mapping = NamedMapping::Open(layout.name, layout.total_size);
  if (!mapping.ok()) return mapping.status();

  std::unique_ptr<Channel> channel(new Channel(layout, std::move(handler), patience,
                                               std::move(*mapping), std::move(*lock),
                                               std::move(*delivery)));
  if (!channel->BeginTurn()) return Status(ETIMEDOUT);
  const Status joined = channel->Join(layout);
  channel->EndTurn();
  if (!joined.ok()) return joined;
  return channel;
} catch (const std::bad_alloc&) {
  return Status(ENOMEM);
}

Channel::Channel(const Layout& layout, Handler handler, milliseconds patience,
                 std::unique_ptr<NamedMapping> mapping, std::shared_ptr<Mutex> lock,
                 std::shared_ptr<Mutex> delivery)
    : handler_(std::move(handler)),
      patience_(patience),
      mapping_(std::move(mapping)),
      area_(mapping_->memory().data(), layout),
      lock_(std::move(lock)),
      delivery_(std::move(delivery)),
      events_(layout.slot_count),
      stalled_(layout.slot_count) {}

Channel::~Channel() { Close(); }

Status Channel::Join(const Layout& layout) noexcept {
  if (!area_.Adopt(layout)) return Status(EINVAL);
  uint32_t slot = 0;
  while (slot < area_.slot_count() && !mapping_->TryClaim(slot)) ++slot;
  if (slot == area_.slot_count()) return Status(EUSERS);
  self_ = {slot, platform::CurrentProcessId()};
  if (EventOf(slot) == nullptr) return Status(EIO);

  open_ = true;
  if (const Status started = listener_.Start([this] { Listen(); }); !started.ok()) {
    open_ = false;
    return started;
  }
  area_.Occupy(slot, self_.process_id);
  for (uint32_t other = 0; other < area_.slot_count(); ++other) FindPeer(other);
  return {};
}

void Channel::Close() {
  if (inherited() || !open_) return;
  const Session session(*this);
  if (!open_.exchange(false)) return;
  // The listener ends before the slot is free, or it could reset the event under the next owner.
  events_[self_.slot]->Set();
  listener_.Join();
  // Without the lock, giving up the claim is enough: the others reclaim the slot.
  if (IsThisThreadsTurn()) area_.Vacate(self_.slot);
  mapping_->Release(self_.slot);
}

std::optional<Peer> Channel::FindPeer(uint32_t slot) {
  if (open_ && slot == self_.slot) return self_;
  if (slot >= area_.slot_count()) return std::nullopt;
  if (!area_.InUse(slot)) return std::nullopt;
  if (mapping_->IsClaimedByAnother(slot)) return Peer{slot, area_.ProcessId(slot)};
  area_.Vacate(slot);
  return std::nullopt;
}

// Kept open once opened: the slot's next owner meets the same event.
NamedEvent* Channel::EventOf(uint32_t slot) try {
  std::optional<NamedEvent>& event = events_[slot];
  if (!event) {
    Result<NamedEvent> opened = NamedEvent::Open(SlotName(slot));
    if (!opened.ok()) return nullptr;
    event = std::move(*opened);
  }
  return &*event;
} catch (const std::bad_alloc&) {
  return nullptr;
}

bool Channel::BeginTurn() {
  if (inherited() || IsThisThreadsTurn() || !Acquire(*lock_)) return false;
  if (!SettleLastMessage()) {
    lock_->Unlock();
    return false;
  }
  stuck_at_ = kNotStuck;
  turn_.lock();
  turn_holder_ = std::this_thread::get_id();
  return true;
}

bool Channel::BeginTurnIfOpen() {
  if (!open_ || !BeginTurn()) return false;
  if (open_) return true;
  EndTurn();  // It was closed while we waited.
  return false;
}

void Channel::EndTurn() {
  turn_holder_ = std::thread::id();
  turn_.unlock();
  lock_->Unlock();
}

// Gives up only when no message was begun for the whole patience, or none since it last gave up.
// While a peer is stopped, the wake limit is the patience: whoever holds the mutex either is that
// peer, or waits for it and gives up within that time too. The threads of a process that wait at
// once give up together, so that they cost the process one wait.
bool Channel::Acquire(Mutex& mutex) {
  uint32_t serial = area_.header().serial;
  if (stuck_at_ == serial) return mutex.Lock({}) != Outcome::kNotLocked;
  Patience patience(patience_);
  Patience short_patience(std::min(patience_, kWakeLimit));
  while (mutex.Lock(kSlice) == Outcome::kNotLocked) {
    if (const uint32_t latest = area_.header().serial; latest != serial) {
      serial = latest;
      patience = Patience(patience_);
      short_patience = Patience(std::min(patience_, kWakeLimit));
    } else if (stuck_at_ == serial) {
      return false;
    } else if (patience.RanOut() || (short_patience.RanOut() && IsAnyPeerStopped())) {
      stuck_at_ = serial;
      return false;
    }
  }
  return true;
}

// Without the lock, so it may see a slot as it was a moment ago. Any peer counts, also one that
// joined after we last looked, since it may be the one that holds the lock.
bool Channel::IsAnyPeerStopped() const {
  for (uint32_t slot = 0; slot < area_.slot_count(); ++slot) {
    if (slot == self_.slot || !area_.InUse(slot)) continue;
    if (const uint32_t id = area_.ProcessId(slot); id != 0 && platform::IsProcessStopped(id)) {
      return true;
    }
  }
  return false;
}

// The last message to the peer was withdrawn by a sender that still lives, and the peer is stopped:
// that sender has waited for it already, and another wait would be in vain. Its event alone would
// not tell: it stays set for a moment after the peer goes on.
bool Channel::WasPassedOver(Peer to) {
  const Header& header = area_.header();
  if (header.state != State::kIdle || header.receiver != to.slot) return false;
  return FindPeer(header.sender) && platform::IsProcessStopped(to.process_id);
}

// A message that is still posted has lost its sender. Its handler may be running and about to
// answer over whatever we write, so we wait for that; if it has not begun, it never will.
// A receiver that is stopped in the handler has already cost its sender the wake limit, and would
// cost everybody as much again.
bool Channel::SettleLastMessage() {
  const Header& header = area_.header();
  if (header.state != State::kPosted) return true;
  if (delivery_->Lock({}) == Outcome::kNotLocked) {
    const uint32_t receiver = header.receiver;
    if (receiver < area_.slot_count() && platform::IsProcessStopped(area_.ProcessId(receiver))) {
      stuck_at_ = header.serial;
      return false;
    }
    if (!Acquire(*delivery_)) return false;
  }
  Withdraw();
  delivery_->Unlock();
  return true;
}

bool Channel::Withdraw() {
  State posted = State::kPosted;
  return area_.header().state.compare_exchange_strong(posted, State::kIdle);
}

Delivery Channel::Send(Mode mode, Peer to, uint32_t command, const Body& body) {
  if (inherited() || !open_ || !SettleLastMessage()) return Delivery::kNotDelivered;
  if (to.slot == self_.slot || FindPeer(to.slot) != to || area_.IsBusy(to.slot)) {
    return Delivery::kNotDelivered;
  }
  NamedEvent* event = EventOf(to.slot);
  if (event == nullptr) return Delivery::kNotDelivered;
  // Until it has woken for the last one, another message would only wait in vain.
  if (event->IsSet() && stalled_[to.slot] == to) return Delivery::kNotDelivered;
  stalled_[to.slot].reset();
  if (WasPassedOver(to)) {
    stalled_[to.slot] = to;
    return Delivery::kNotDelivered;
  }
  if (!area_.Write(body)) return Delivery::kNotDelivered;

  Header& header = area_.header();
  uint32_t serial = header.serial + 1;
  if (serial == kInvalidSerial) serial = 0;
  header.serial = serial;
  header.command = command;
  header.mode = mode;
  header.sender = self_.slot;
  header.receiver = to.slot;
  header.state = State::kPosted;
  event->Set();

  if (const std::optional<Delivery> failure = AwaitReply(to, *event)) return *failure;
  if (header.serial != serial || header.reply_kind != ReplyKindFor(mode)) {
    return Delivery::kUnanswered;
  }
  return header.status == HandlerStatus::kHandled ? Delivery::kDone : Delivery::kRefused;
}

// Nothing when the reply has come.
// A listener resets its event as it wakes, so one that leaves it set has not run since.
std::optional<Delivery> Channel::AwaitReply(Peer to, const NamedEvent& event) {
  bool alive = true;
  bool woken = false;
  Patience waking(std::min(patience_, kWakeLimit));
  for (Patience patience(patience_); alive && !patience.RanOut();) {
    platform::SleepWhile(area_.state_word(), static_cast<uint32_t>(State::kPosted), kSlice);
    if (area_.header().state != State::kPosted) return std::nullopt;
    alive = mapping_->IsClaimedByAnother(to.slot);
    woken = woken || !event.IsSet();
    // One that woke and then was stopped, in the handler or before it, is not waited for longer.
    if (waking.RanOut() && (!woken || platform::IsProcessStopped(to.process_id))) break;
  }

  // The delivery lock tells how far the peer has got. A dying process may lose it last.
  const Outcome delivery = delivery_->Lock(alive ? kSlice : patience_);
  if (delivery == Outcome::kNotLocked) {
    stuck_at_ = area_.header().serial;
    return Delivery::kUnanswered;
  }
  const bool withdrawn = Withdraw();
  delivery_->Unlock();
  if (!withdrawn) return std::nullopt;
  const bool begun = delivery == Outcome::kAbandoned || area_.header().sender != self_.slot;
  if (!begun && alive && !woken) stalled_[to.slot] = to;
  // The withdrawn message stays in the header, and tells the next sender to the peer.
  return begun ? Delivery::kUnanswered : Delivery::kNotDelivered;
}

void Channel::Listen() {
  NamedEvent& event = *events_[self_.slot];
  while (open_) {
    event.Wait();
    event.Reset();
    // All that a peer owes a sender of ours is to set our event.
    if (area_.header().receiver == self_.slot && area_.header().state == State::kReplied) {
      platform::WakeAll(area_.state_word());
    }
    while (open_ && IsMessageWaiting()) {
      if (delivery_->Lock(kSlice) == Outcome::kNotLocked) continue;
      if (IsMessageWaiting()) Receive();
      delivery_->Unlock();
      break;
    }
  }
}

// The state is read on both sides of the receiver, which a sender writes before it posts.
bool Channel::IsMessageWaiting() const {
  const Header& header = area_.header();
  return header.state == State::kPosted && header.receiver == self_.slot &&
         header.state == State::kPosted;
}

void Channel::Receive() {
  Header& header = area_.header();
  const Mode mode = header.mode;
  const uint32_t sender = header.sender;
  if ((mode != Mode::kRequest && mode != Mode::kNotice) || sender >= area_.slot_count()) return;
  // While a Session of ours is open, nobody can rightly have sent this.
  std::unique_lock turn(turn_, std::try_to_lock);
  if (!turn) return;

  const HandlerStatus status = RunHandler(sender);
  NamedEvent* event = EventOf(sender);
  turn.unlock();

  header.status = mode == Mode::kRequest ? status : HandlerStatus::kHandled;
  header.reply_kind = ReplyKindFor(mode);
  header.sender = self_.slot;
  header.receiver = sender;
  header.state = State::kReplied;
  platform::WakeAll(area_.state_word());
  if (event != nullptr) event->Set();
}

HandlerStatus Channel::RunHandler(uint32_t sender) {
  Message message(*this, area_.header().command, {sender, area_.ProcessId(sender)});
  HandlerStatus status;
  turn_holder_ = std::this_thread::get_id();
  try {
    status = handler_(message) ? HandlerStatus::kHandled : HandlerStatus::kFailed;
  } catch (...) {
    status = HandlerStatus::kRaised;
  }
  turn_holder_ = std::thread::id();
  return status;
}

}  // namespace qel::ipc
