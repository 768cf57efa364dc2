/*
 * Opens channels on one shared mapping, in this process and in helper processes, and checks what a
 * sender learns when its peer answers, refuses, dies, stops or replies late. A Session holds the
 * turn to send, and a message's handler runs within the turn of its sender. A new channel takes
 * the first free slot, so the order in which a test opens channels and starts members fixes the
 * slot numbers it uses later. Helper processes report on their output when they have joined, and
 * tests wait for that line before addressing them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <thread>

#include "diagnostics/ipc/channel.h"
#include "support/faults.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::ipc {
namespace {

using namespace std::chrono_literals;
using enum Delivery;
using test::Hear;
using test::Process;
using test::Say;

constexpr Layout kLayout = {"LogMapFile", 20, "\xFF\xFF\xFF\xFF", 12, 12288};
// Long enough that no wait runs out by accident. Tests about giving up pass a shorter patience.
constexpr auto kEndless = 100s;

enum Command : uint32_t { kEcho = 1, kThrow, kDie, kHold, kUnknown = 99 };

// Returning false and throwing both reach a requesting sender as kRefused. kHold gets no treatment
// here, so handlers that support it catch it before calling this one.
bool Serve(Message& message) {
  if (message.command() == kThrow) throw std::runtime_error("from a handler");
  if (message.command() == kDie) raise(SIGKILL);
  const std::optional<std::string> text = message.ReadText();
  if (message.command() != kEcho || !text) return false;
  // The empty item does not arrive: Echo reads back only the text and "ack".
  const std::string_view items[] = {*text, "", "ack"};
  return message.Answer(Items{items});
}

std::unique_ptr<Channel> Open(Channel::Handler handler = Serve,
                              std::chrono::milliseconds patience = kEndless) {
  auto channel = Channel::Open(kLayout, std::move(handler), patience);
  if (!channel.ok()) throw std::system_error(channel.error(), std::generic_category());
  return std::move(*channel);
}

// The temporary Session ends with the statement, so the turn is free again when the Peer is used.
// An empty slot makes value() throw.
Peer InSlot(Channel& channel, uint32_t slot) { return Session(channel).FindPeer(slot).value(); }

// Takes a turn of its own, so the caller must not be holding a Session on the same channel.
Delivery Echo(Channel& channel, Peer to, const std::string& text = "hello") {
  Session session(channel);
  const Delivery delivery = session.Request(to, kEcho, Text{text});
  if (delivery == kDone) {
    EXPECT_THAT(session.ReadItems().value(), testing::ElementsAre(text, "ack"));
  }
  return delivery;
}

// Serves until the test hangs up, and tells when it holds a message; with an argument, it first
// sends that command to slot 0.
QEL_TEST_PEER(ChannelMember) {
  const auto channel = Open([](Message& message) {
    if (message.command() != kHold) return Serve(message);
    Say("holding");
    std::this_thread::sleep_for(300ms);
    return true;
  });
  // Printed only after the slot is taken, so a test that has read it can rely on the slot number.
  Say("joined");
  if (!args.empty())
    Session(*channel).Notify({0, static_cast<uint32_t>(getppid())}, std::stoi(args[0]));
  while (!Hear().empty()) continue;
  return 0;
}

struct Member : Process {
  explicit Member(const test::Arguments& arguments = {})
      : Process(test::Peer("ChannelMember", arguments)) {
    EXPECT_EQ(ReadLine(), "joined");
  }
};

TEST(Channel, SpeaksTheDocumentedBytes) {
  const auto channel = Open();
  // Written before the other program starts, so that it is there to be read once that program has
  // joined.
  std::memcpy(Session(*channel).Payload(0).data(), "payload of 0", 12);
  Process stranger({test::kPython, test::SourceFile("tests/diagnostics/channel_peer.py")});
  ASSERT_EQ(stranger.ReadLine(), "joined");
  Session session(*channel);
  EXPECT_EQ(session.Request({1, static_cast<uint32_t>(stranger.pid())}, 7, Text{"question"}),
            kDone);
  EXPECT_EQ(session.ReadText(), "answer");
  EXPECT_EQ(stranger.Wait().status, 0);
}

TEST(Channel, TellsTheSenderWhatBecameOfItsMessage) {
  const auto channel = Open();
  // Atomic because the handler may read it on another thread. It is set before the first message
  // is sent.
  std::atomic<Channel*> receiver = nullptr;
  std::atomic<int> handled = 0;
  const auto other = Open([&](Message& message) {
    ++handled;
    EXPECT_EQ(message.sender().slot, 0u);
    // The sender still holds the turn while the handler runs, so the receiving channel cannot get
    // one.
    EXPECT_FALSE(Session(*receiver).ok());
    return Serve(message);
  });
  receiver = other.get();
  Session session(*channel);
  const Peer to = session.FindPeer(1).value();
  EXPECT_FALSE(Session(*channel).ok());
  EXPECT_EQ(session.Request(to, kUnknown), kRefused);
  EXPECT_EQ(session.Request(to, kThrow), kRefused);
  // A notification reports delivery alone, so the same exception that refuses a request goes
  // unnoticed here.
  EXPECT_EQ(session.Notify(to, kThrow), kDone);
  EXPECT_EQ(handled, 3);

  // The slot records end at 164 + 20 * 32 = 804, which leaves 12288 - 804 = 11484 bytes for a
  // message. Bytes may fill them all, while a text needs one more byte than its length, so 11483
  // characters fit and 11484 do not. A single item of 11481 characters is already too long.
  const std::string full(11484, 'x');
  const std::string_view nearly_full[] = {std::string_view(full).substr(3)};
  EXPECT_EQ(session.Notify(to, kUnknown, Bytes{full}), kDone);
  EXPECT_EQ(session.Notify(to, kUnknown, Text{full.substr(1)}), kDone);
  EXPECT_EQ(session.Notify(to, kUnknown, Text{full}), kNotDelivered);
  EXPECT_EQ(session.Notify(to, kUnknown, Items{nearly_full}), kNotDelivered);
  // The process id is right each time, but slot 0 is the sender itself, slot 2 is empty, and the
  // other two lie outside the 20 slots.
  for (const uint32_t slot : {0u, 2u, 20u, ~0u}) {
    EXPECT_EQ(session.Notify({slot, to.process_id}, kEcho), kNotDelivered);
  }
  EXPECT_TRUE(session.Payload(20).empty());
  EXPECT_EQ(handled, 5);
}

TEST(Channel, SlotsAreLimitedAndComeBack) {
  std::vector<std::unique_ptr<Channel>> channels;
  while (channels.size() < kLayout.slot_count) channels.push_back(Open());
  // All 20 slots are taken, so one more channel is turned away.
  EXPECT_EQ(Channel::Open(kLayout, Serve).error(), EUSERS);
  EXPECT_EQ(Channel::Open({"LogMapFile", 20, "", 12, 12288}, Serve).error(), EINVAL);
  EXPECT_EQ(Channel::Open({"LogMapFile", 20, "1234", 12, 4096}, Serve).error(), EINVAL);

  const auto view = platform::NamedMapping::Open("LogMapFile", 12288);
  {
    const Session last(*channels[3]);
    // Leaves a mark in the slot's record, so that finding zeros there later proves the record was
    // cleared.
    last.Payload(3)[0] = std::byte{1};
    // Closing happens while a Session on the same channel is still open, and that Session ends
    // only afterwards.
    channels[3]->Close();
  }
  EXPECT_FALSE(Session(*channels[3]).ok());
  EXPECT_EQ((*view)->memory()[32], std::byte{19});
  // The entry for slot 3 is at 80 + 3 * 4 = 92 and its 32-byte record at 164 + 3 * 32 = 260. Both
  // have to be zero once the slot is given up.
  EXPECT_EQ((*view)->memory()[80 + 3 * 4], std::byte{0});
  EXPECT_THAT((*view)->memory().subspan(164 + 3 * 32, 32), testing::Each(std::byte{0}));
  const auto successor = Open();
  EXPECT_EQ(Echo(*channels[0], InSlot(*channels[0], 3)), kDone);
}

TEST(Channel, NoticesAKilledReceiverAndDoesNotMistakeItsSuccessor) {
  const auto channel = Open();
  Member victim;
  const Peer dead = InSlot(*channel, 1);
  EXPECT_EQ(Session(*channel).Request(dead, kDie), kUnanswered);
  EXPECT_EQ(Echo(*channel, dead), kNotDelivered);
  EXPECT_EQ(Session(*channel).FindPeer(1), std::nullopt);

  Member successor;
  // The successor sits in the same slot 1, but the old Peer still names the dead process and so
  // must not reach it.
  EXPECT_EQ(Echo(*channel, dead), kNotDelivered);
  EXPECT_EQ(Echo(*channel, InSlot(*channel, 1)), kDone);
}

TEST(Channel, AHandlerWhoseSenderIsKilledKeepsItsTurn) {
  // Declared before the receiver, so they outlive the handler that refers to them.
  std::promise<void> entered;
  std::promise<void> release;
  const auto receiver = Open([&](Message& message) {
    if (message.command() != kHold) return Serve(message);
    entered.set_value();
    release.get_future().wait();
    return true;
  });
  const auto impatient = Open(Serve, 50ms);
  const auto patient = Open();
  Member sender({std::to_string(kHold)});
  entered.get_future().wait();
  // The sender dies while its message is being handled. The turn must not pass on until the
  // handler returns, so the 50 ms channel gives up and the patient one gets through after the
  // release.
  sender.Kill();
  EXPECT_FALSE(Session(*impatient).ok());
  release.set_value();
  EXPECT_EQ(Echo(*patient, InSlot(*patient, 0)), kDone);
}

TEST(Channel, GivesUpOnAStoppedReceiverWithoutConfusion) {
  const auto patient = Open();
  const auto channel = Open(Serve, 100ms);
  Member member;
  const Peer to = InSlot(*patient, 2);

  kill(member.pid(), SIGSTOP);
  // The signal alone does not show that the process has stopped. This wait returns when it has.
  waitpid(member.pid(), nullptr, WUNTRACED);
  // The undelivered command has to be withdrawn. Were it still there when the member continues,
  // the member would kill itself and the Echo below would fail.
  EXPECT_EQ(Session(*channel).Request(to, kDie), kNotDelivered);
  kill(member.pid(), SIGCONT);
  EXPECT_EQ(Echo(*patient, to), kDone);
}

// A debugger may stop a process for ever, at no cost to those who write to it but the first wait.
TEST(Channel, WaitsOnceForAReceiverThatDoesNotWake) {
  const auto channel = Open();
  Member member;
  const Peer to = InSlot(*channel, 1);
  kill(member.pid(), SIGSTOP);
  waitpid(member.pid(), nullptr, WUNTRACED);
  // Only the first attempt may spend the wake limit. The next two have to fail within 50 ms, as
  // the receiver is by then known not to wake.
  for (const auto most : {2 * Channel::kWakeLimit, 50ms, 50ms}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Echo(*channel, to), kNotDelivered);
    EXPECT_LT(std::chrono::steady_clock::now() - start, most);
  }
  kill(member.pid(), SIGCONT);
  while (Echo(*channel, to) != kDone) continue;
}

// Stopped in the middle of an exchange: its sender waits no longer than for one that does not wake,
// and whoever comes next not at all.
TEST(Channel, WaitsOnceForAReceiverStoppedInTheHandler) {
  using std::chrono::steady_clock;
  const auto sender = Open(Serve, Channel::kPatience);
  const auto next = Open(Serve, Channel::kPatience);
  Member member;
  const Peer to = InSlot(*sender, 2);
  // The request blocks until the sender gives up, so it runs on another thread while this one
  // stops the member.
  auto held = std::async(std::launch::async, [&] {
    const steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(Session(*sender).Request(to, kHold), kUnanswered);
    return steady_clock::now() - start;
  });
  // Stopping the member only after this line ensures that it is inside the handler and not still
  // waiting for the message.
  EXPECT_EQ(member.ReadLine(), "holding");
  kill(member.pid(), SIGSTOP);
  waitpid(member.pid(), nullptr, WUNTRACED);
  EXPECT_LT(held.get(), 2 * Channel::kWakeLimit);
  const steady_clock::time_point start = steady_clock::now();
  EXPECT_FALSE(Session(*next).ok());
  EXPECT_LT(steady_clock::now() - start, Channel::kWakeLimit / 2);

  kill(member.pid(), SIGCONT);
  while (Echo(*next, to) != kDone) continue;
}

TEST(Channel, ALateAnswerIsNotTakenForTheNext) {
  std::promise<void> release;
  // A promise hands out its future only once, so kHold may reach this handler a single time. The
  // loop below repeats only requests that were not delivered.
  const auto receiver = Open([&](Message& message) {
    if (message.command() != kHold) return Serve(message);
    release.get_future().wait();
    return message.Answer(Text{"late answer"});
  });
  const auto impatient = Open(Serve, 50ms);
  const auto patient = Open();
  const Peer to = InSlot(*patient, 0);
  while (Session(*impatient).Request(to, kHold) == kNotDelivered) continue;
  // The answer now comes for a request that was given up. The next sender has to read its own text
  // and not "late answer".
  release.set_value();
  EXPECT_EQ(Echo(*patient, to), kDone);
}

TEST(Channel, AForkedChildLeavesItAlone) {
  auto channel = Open();
  const pid_t child = qel::test::ForkWhenQuiet();
  if (child == 0) {
    // The child reports through its exit status, and _exit keeps it from running the parent's exit
    // functions.
    const bool apart = channel->inherited() && !Session(*channel).ok();
    channel.reset();
    _exit(apart ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // Echoing to slot 0 shows that the child's reset did not give up the parent's slot.
  const auto other = Open();
  EXPECT_EQ(Echo(*other, InSlot(*other, 0)), kDone);
}

// Each thread sends its numbers to every member, whose handler takes the lock that its own senders
// hold in their Sessions. The report is the number of messages received in order.
QEL_TEST_PEER(ChannelTalker) {
  const uint32_t members = std::stoi(args[0]);
  std::mutex own_lock;
  std::map<std::string, int> counts;
  int received = 0;
  const auto channel = Open(
      [&](Message& message) {
        const std::lock_guard lock(own_lock);
        const std::vector<std::string> items = message.ReadItems().value();
        ++received;
        // Counts are kept by sender slot and thread, such as "3b". A number out of order makes the
        // handler return false, which the sender sees as a refusal.
        return std::stoi(items[1]) == counts[std::to_string(message.sender().slot) + items[0]]++;
      },
      Channel::kPatience * 4);
  Say("joined");
  Hear();
  const auto talk = [&](std::string_view thread) {
    for (int n = 0; n < std::stoi(args[1]); ++n) {
      const std::string number = std::to_string(n);
      const std::string_view items[] = {thread, number};
      for (uint32_t slot = 0; slot < members; ++slot) {
        Session session(*channel);
        ASSERT_TRUE(session.ok());
        // The lock has to come after the Session. A thread that held it while waiting for a turn
        // would block its own handler, and with it the sender whose turn it is waiting for.
        const std::lock_guard lock(own_lock);
        if (slot == session.self().slot) continue;
        ASSERT_EQ(session.Request(session.FindPeer(slot).value(), 0, Items{items}), kDone);
      }
    }
  };
  {
    const std::jthread a(talk, "a");
    const std::jthread b(talk, "b");
    talk("c");
  }
  Say("sent");
  // Waits until the others have sent everything too, since leaving earlier would empty a slot they
  // still look up.
  Hear();
  channel->Close();
  Say(std::to_string(received));
  return 0;
}

TEST(Channel, EverybodyTalksToEverybodyAtOnce) {
  std::list<Process> talkers;
  for (int i = 0; i < 5; ++i) talkers.emplace_back(test::Peer("ChannelTalker", {"5", "40"}));
  for (Process& talker : talkers) ASSERT_EQ(talker.ReadLine(), "joined");
  for (Process& talker : talkers) talker.WriteLine("go");
  for (Process& talker : talkers) ASSERT_EQ(talker.ReadLine(), "sent");
  for (Process& talker : talkers) {
    const test::Outcome outcome = talker.Wait();
    EXPECT_EQ(outcome.status, 0);
    // Each member hears from 4 others with 3 threads of 40 messages each, 480 in all.
    EXPECT_EQ(outcome.output, std::to_string(4 * 3 * 40) + '\n');
  }
}

QEL_TEST_PEER(ChannelPest) {
  const auto channel = Open();
  const Peer to = InSlot(*channel, 0);
  Say("joined");
  while (true) {
    if (Echo(*channel, to) != kDone) return 1;
  }
}

TEST(Channel, SurvivesKillsAtAnyMoment) {
  const auto server = Open();
  const auto client = Open();
  const Peer to = InSlot(*client, 0);
  for (int round = 0; round < 6; ++round) {
    Process pest(test::Peer("ChannelPest"));
    ASSERT_EQ(pest.ReadLine(), "joined");
    const Peer victim = InSlot(*client, 2);
    std::jthread killer;
    // The kill is started after as many exchanges as the round's number and runs beside the loop,
    // so it can land at different points of an exchange. The loop ends when the victim no longer
    // answers.
    for (int n = 0; Echo(*client, victim) == kDone; ++n) {
      ASSERT_EQ(Echo(*client, to, std::to_string(n)), kDone);
      if (n == round) killer = std::jthread(kill, pest.pid(), SIGKILL);
    }
    // A pest whose own Echo failed would return 1, so this status shows that it ran well until it
    // was killed.
    EXPECT_EQ(pest.Wait().status, 128 + SIGKILL);
    ASSERT_EQ(Echo(*client, to), kDone);
  }
}

TEST(Channel, TrustsNothingInTheMemory) {
  const auto server = Open([](Message& message) {
    return message.ReadText() || message.ReadItems() || message.ReadBytes(1 << 20);
  });
  const auto client = Open();
  const Peer to = InSlot(*client, 0);
  const auto view = platform::NamedMapping::Open("LogMapFile", 12288);
  auto event = platform::NamedEvent::Open("DB_CE00000");
  Header& header = *reinterpret_cast<Header*>((*view)->memory().data());
  Session session(*client);

  // The forged header claims a posted request from a sender far outside the slots, and setting the
  // event wakes the server to look at it. The serial is two short of wrapping to 0.
  header.mode = Mode::kRequest;
  header.sender = 1 << 30;
  header.state = State::kPosted;
  event->Set();
  header.serial = 0xFFFFFFFE;
  header.slot_count = 1 << 30;
  const std::string unterminated(client->capacity(), '\xFF');
  // The sizes lie below, exactly at and just above the 11484 bytes available. With no terminator
  // in the data either, each way of reading has to come back empty.
  for (const uint32_t items_size : {3u, 8u, 11484u, 11485u, ~0u}) {
    header.items_size = items_size;
    EXPECT_EQ(session.Request(to, 0, Bytes{unterminated}), kRefused) << items_size;
  }
  EXPECT_EQ(session.FindPeer(1000), std::nullopt);
}

TEST(Channel, AFailedOpenLeavesNothingBehind) {
  for (const test::Call call : {test::Call::kAllocate, test::Call::kOpen, test::Call::kWrite}) {
    // Fails the first call of a kind, then the second, and so on. Once n exceeds the number of
    // such calls in Open, no fault occurs and the loop ends.
    for (int n = 1;; ++n) {
      test::FailNth fault(call, n);
      const bool opened = Channel::Open(kLayout, Serve).ok();
      if (!fault.Stop()) break;
      const auto folder = test::ScratchRoot() / "run/qeldiag-objects";
      EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << n;
      EXPECT_FALSE(opened) << n;
    }
  }
}

}  // namespace
}  // namespace qel::ipc
