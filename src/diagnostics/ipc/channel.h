// Short messages between the processes of one user, through shared memory (docs/log_channel.md).
// Each process has a slot and a listener thread. A sender takes the channel's one lock, posts a
// message, and waits while the receiver's listener runs the handler.
//
// What it guarantees:
//
// - One at a time. Over all threads of all processes, one Session is open at a time, and a handler
//   runs only on behalf of the Session that waits for it, for a notice as for a request. If that
//   sender is killed or gives up, the next Session still begins only after the handler has ended.
//   So whatever a Session does, however many messages it takes, is one step for everybody else,
//   and data that a process touches only in Sessions and handlers needs no other lock.
// - At most once, and the sender learns which: see Delivery.
// - Load loses nothing. Waiting for the lock goes on as long as others are exchanging messages.
//   Only a process that lives, yet does nothing for the whole patience (it is stopped, say), makes
//   others give up, and while the lock stays stuck their further Sessions fail at once.
// - A stopped peer costs each other process one wait of a second at most, shared by all its
//   threads; see "Stopped peers" below.
// - Death blocks nobody. A process that is killed at any point is noticed within some 20 ms of
//   waiting for it. Its slot is reclaimed by the next FindPeer of it or the next Open, and a Peer
//   never reaches the slot's next owner. The common area is the user's to tidy.
// - Nothing in the shared memory is trusted: any slot number may be passed, and every length is
//   checked. What payloads and messages mean is for the user to check.
//
// What it asks, to be free of deadlock: the channel's lock is the outermost. A handler may take a
// lock of its process only if no thread holds that lock while it begins a Session or calls Open or
// Close. Taking such a lock inside a Session is fine.
//
// Stopped peers. A process that is stopped, by a signal or a debugger, neither dies nor answers, so
// patience alone would cost everybody five seconds for each message. Six checks, each at the place
// where one can wait for such a process, bring that down to one wait of the wake limit for each
// other process, wherever the peer stopped:
//
//   where we wait                  what tells                            what follows
//   1 for a reply (AwaitReply)     the receiver's event is still set     withdrawn, undelivered;
//   the
//                                  after the wake limit: it never woke   peer is "stalled" for us
//   2 for a reply (AwaitReply)     it woke, but the system reports it    withdrawn, unless it holds
//                                  stopped after the wake limit          the delivery mutex: then
//                                                                        kUnanswered, stuck_at_ set
//   3 before sending (Send)        stalled for us and its event is       fails at once, until its
//                                  still set                             listener has woken
//   4 before sending (Send,        the header holds a message to it      fails at once, and it is
//     WasPassedOver)               withdrawn by a living sender, and it  stalled for us too:
//     another
//                                  is stopped                            process has waited already
//   5 for the lock or the delivery the wake limit ran out while some     gives up, stuck_at_ set;
//   the
//     mutex (Acquire)              process with a slot is stopped        process's other waiters
//     give
//                                                                        up with it
//   6 after the lock               the last message is still posted to   gives up at once,
//   stuck_at_
//     (SettleLastMessage)          a stopped receiver that holds the     set: its sender has waited
//                                  delivery mutex                        already
//
// They fit together through two marks. stuck_at_ is the serial at which a wait of this process
// last gave up: until another message is begun, the lock and the delivery mutex are only tried,
// never waited for, so the first wait is the only one, whichever of 2, 5 and 6 made it. stalled_
// is the peer that did not wake for our last message, which 3 and 4 keep us from calling again
// while it cannot answer. A wait for the lock that sees the serial move starts afresh, since
// somebody is getting on; one that sees no stopped process waits the whole patience, as for a
// process that lives but is busy. Checks 1 to 4 look at the receiver, 5 at every slot: the lock's
// holder may be a process that this one has never met, stopped or waiting for one that is.

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/ipc/shared_area.h"
#include "platform/named_objects.h"
#include "platform/result.h"
#include "platform/thread.h"

namespace qel::ipc {

class Channel;

// A process in its slot.
struct Peer {
  bool operator==(const Peer&) const = default;

  uint32_t slot;
  uint32_t process_id;
};

enum class Delivery {
  kDone,          // The handler has run, and for a request it succeeded.
  kRefused,       // The handler of a request has run, and failed or threw.
  kNotDelivered,  // No handler has seen the message or ever will: the peer is gone (FindPeer tells)
                  // or does not listen, or the body does not fit.
  kUnanswered,    // The peer was killed in the handler, or is stuck there and may yet finish.
};

// What both a sender and a handler may do, for as long as it is their turn.
class Turn {
 public:
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  Peer self() const;
  // The living owner of a slot, which may be this process; nothing for any other number.
  std::optional<Peer> FindPeer(uint32_t slot) const;
  // Zeros until its owner writes it; empty for a number that is no slot's.
  std::span<std::byte> Payload(uint32_t slot) const;
  std::span<std::byte> CommonArea() const;

  // Copies of the message's data in a handler, and of the answer's after a request that is done.
  // Nothing when the data is malformed.
  std::optional<std::string> ReadBytes(size_t size) const;
  std::optional<std::string> ReadText() const;
  std::optional<std::vector<std::string>> ReadItems() const;

 protected:
  explicit Turn(Channel& channel) : channel_(channel) {}
  ~Turn() = default;

  Channel& channel_;
};

// What a handler is given.
class Message : public Turn {
 public:
  uint32_t command() const { return command_; }
  // A valid slot, whose owner may have died since.
  Peer sender() const { return sender_; }
  // Overwrites the message's data. False when the body does not fit.
  bool Answer(const Body& body);

 private:
  friend class Channel;
  Message(Channel& channel, uint32_t command, Peer sender)
      : Turn(channel), command_(command), sender_(sender) {}

  const uint32_t command_;
  const Peer sender_;
};

// Holds the channel's lock on the calling thread.
class Session : public Turn {
 public:
  explicit Session(Channel& channel);
  ~Session();

  // If not, nothing is delivered and the operations of Turn must not be used. That is so when the
  // channel is closed, inherited or stuck, and at once in a handler or inside another Session.
  bool ok() const { return ok_; }

  // Both return after the handler. Nothing is delivered to the own slot.
  [[nodiscard]] Delivery Request(Peer to, uint32_t command, const Body& body = {});
  Delivery Notify(Peer to, uint32_t command, const Body& body = {});

 private:
  const bool ok_;
};

// Any thread may use it. A forked child has no part in its parent's channel and cannot harm it: it
// may destroy its copy, and open one of its own.
class Channel {
 public:
  // Runs on the listener thread, possibly before Open has returned. False for failure, which an
  // unknown command is too.
  using Handler = std::function<bool(Message&)>;

  static constexpr std::chrono::milliseconds kPatience{5000};
  // How long a listener may take to wake, within the patience.
  static constexpr std::chrono::milliseconds kWakeLimit{1000};

  // Creates or joins the channel, takes the lowest free slot and starts listening. EINVAL if the
  // channel has other sizes, EUSERS if no slot is free, ETIMEDOUT if it is stuck. Never throws.
  static platform::Result<std::unique_ptr<Channel>> Open(
      const Layout& layout, Handler handler, std::chrono::milliseconds patience = kPatience);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Closes. No other thread may still use the object.
  ~Channel();

  // Waits for the listener to end and frees the slot; Sessions fail from then on. Called inside a
  // Session, it is part of that Session's step. Not for handlers.
  void Close();

  // The most bytes of a message or an answer, with a text's zero and the items' lengths.
  size_t capacity() const { return area_.capacity(); }
  bool inherited() const { return mapping_->inherited(); }

 private:
  friend class Turn;
  friend class Message;
  friend class Session;

  using Mutex = platform::NamedMutex;
  static constexpr int64_t kNotStuck = -1;

  Channel(const Layout& layout, Handler handler, std::chrono::milliseconds patience,
          std::unique_ptr<platform::NamedMapping> mapping, std::shared_ptr<Mutex> lock,
          std::shared_ptr<Mutex> delivery);

  // Slots.
  platform::Status Join(const Layout& layout) noexcept;
  std::optional<Peer> FindPeer(uint32_t slot);
  platform::NamedEvent* EventOf(uint32_t slot);

  // Taking turns.
  bool BeginTurn();
  bool BeginTurnIfOpen();
  void EndTurn();
  bool IsThisThreadsTurn() const { return turn_holder_ == std::this_thread::get_id(); }
  bool Acquire(Mutex& mutex);
  bool SettleLastMessage();
  bool Withdraw();
  bool IsAnyPeerStopped() const;

  // Sending.
  Delivery Send(Mode mode, Peer to, uint32_t command, const Body& body);
  bool WasPassedOver(Peer to);
  std::optional<Delivery> AwaitReply(Peer to, const platform::NamedEvent& event);

  // Receiving.
  void Listen();
  bool IsMessageWaiting() const;
  void Receive();
  HandlerStatus RunHandler(uint32_t sender);

  const Handler handler_;
  const std::chrono::milliseconds patience_;
  const std::unique_ptr<platform::NamedMapping> mapping_;  // Its claim n is the owner's of slot n.
  const SharedArea area_;
  const std::shared_ptr<Mutex> lock_;
  const std::shared_ptr<Mutex> delivery_;  // Held by a listener while it handles a message.

  std::mutex turn_;  // Keeps our Sessions and handlers apart even if a peer breaks the rules.
  std::atomic<std::thread::id> turn_holder_;
  std::atomic<int64_t> stuck_at_ = kNotStuck;  // The serial at which patience last ran out.

  Peer self_ = {};
  std::atomic<bool> open_ = false;
  std::vector<std::optional<platform::NamedEvent>> events_;  // By slot, opened on first use.
  // By slot, in our turns: a peer that did not wake for our last message to it.
  std::vector<std::optional<Peer>> stalled_;
  platform::Thread listener_;
};

}  // namespace qel::ipc
