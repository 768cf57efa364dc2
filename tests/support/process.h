// Real processes for tests: independent programs as judges, and the test program itself as a peer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

using Arguments = std::vector<std::string>;

// Debian's interpreter, which sees the packaged modules whatever else is on the search path.
inline constexpr char kPython[] = "/usr/bin/python3";

struct Outcome {
  int status;          // The exit status, or 128 + the signal that ended the process.
  std::string output;  // What it wrote to its standard output and had not been read.
};

// A running child with pipes to its standard input and output. It is killed if it outlives this.
class Process {
 public:
  // `environment` holds "NAME=value" entries that are set on top of our own.
  explicit Process(const Arguments& command, const Arguments& environment = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int pid() const { return pid_; }
  void WriteLine(std::string_view line);
  // The next line without its end; empty once the child has closed its output.
  std::string ReadLine();
  // Closes the child's input and waits for its end.
  Outcome Wait();
  // SIGKILL; returns when the child is gone.
  void Kill();

 private:
  int pid_ = 0;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
};

inline Outcome RunProgram(const Arguments& command, const Arguments& environment = {}) {
  return Process(command, environment).Wait();
}

// The command that starts this program again to run only the peer of that name. The library loads
// afresh there, in the same scratch folder.
Arguments Peer(std::string_view name, const Arguments& arguments = {});

// For peers: one flushed line to the test, and waiting for one from it (empty when it hangs up).
void Say(std::string_view line);
std::string Hear();

// For root: a file system of 1 MiB on the folder, seen by this process alone and gone with it.
bool MountSmallDisk(const std::string& folder);

// A file that takes all room on its disk but `left` bytes, until MakeRoom.
class FillUp {
 public:
  FillUp(const std::string& path, size_t left);
  FillUp(const FillUp&) = delete;
  FillUp& operator=(const FillUp&) = delete;
  ~FillUp();
  void MakeRoom() const;

 private:
  int descriptor_;
};

// Before a fork. The sanitizers' own locks do not survive one, so a child hangs if a thread that
// was just starting held one.
void AwaitSleepOfOtherThreads();
// That, and then fork.
int ForkWhenQuiet();

// Root passes every permission test on files; after this it passes none, as any other user does.
// False where that cannot be had. For peers, since it lasts as long as the process.
bool DropFilePermissionOverrides();

using PeerMain = int (*)(const Arguments&);
bool RegisterPeer(const char* name, PeerMain main);
int RunPeer(const std::string& name, const Arguments& arguments);

}  // namespace qel::test

// Defines a peer's main function, which gets `args` and returns the exit status. A failed
// EXPECT_ inside it makes the status 1.
#define QEL_TEST_PEER(name)                                                       \
  static int PeerMain##name(const qel::test::Arguments&);                         \
  static const bool peer_##name = qel::test::RegisterPeer(#name, PeerMain##name); \
  static int PeerMain##name([[maybe_unused]] const qel::test::Arguments& args)
