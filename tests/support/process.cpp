/*
 * Starts helper processes and talks to them line by line over pipes, and sets up conditions such
 * as a full disk or quiet threads. A peer is this same program started again: Peer builds its
 * command line, and RunPeer looks up the function that RegisterPeer stored under the name. The
 * parent's WriteLine and ReadLine match the child's Hear and Say. Wait or Kill collects the child,
 * after which its pid is 0 and it is not waited for again.
 */
#include "support/process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace qel::test {
namespace {

// The map is made on first use, so registrations that run before main find it ready whatever the
// order of the files.
std::map<std::string, PeerMain>& Peers() {
  static std::map<std::string, PeerMain> peers;
  return peers;
}

void PutLine(std::FILE* stream, std::string_view line) {
  std::fprintf(stream, "%.*s\n", static_cast<int>(line.size()), line.data());
  // Without the flush the line could stay in the buffer while the other side waits for it.
  std::fflush(stream);
}

std::string GetLine(std::FILE* stream) {
  std::string line;
  for (int c; (c = std::fgetc(stream)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

bool OtherThreadsSleep() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The calling thread is running and would never count as asleep.
    if (task.path().filename() == std::to_string(gettid())) continue;
    std::string status;
    std::getline(std::ifstream(task.path() / "stat"), status);
    // The state follows the name in parentheses. A thread that ended meanwhile leaves the text
    // empty, which counts as not asleep and leads to another look.
    if (status.find(") S ") == std::string::npos) return false;
  }
  return true;
}

}  // namespace

Process::Process(const Arguments& command, const Arguments& environment) {
  // env sets the variables and then becomes the command itself, so the pid stays that of the
  // command.
  Arguments words = {"env"};
  words.insert(words.end(), environment.begin(), environment.end());
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children, where they would hold the pipe open and
  // delay its end of file. The copies made by dup2 do not have the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // The child must hold the only writing end, or reading its output would never come to an end.
  close(out[1]);
  input_ = fdopen(in[1], "w");
  output_ = fdopen(out[0], "r");
  if (error != 0) throw std::system_error(error, std::generic_category(), command.front());
}

Process::~Process() {
  Kill();
  if (input_ != nullptr) std::fclose(input_);
  std::fclose(output_);
}

void Process::WriteLine(std::string_view line) { PutLine(input_, line); }

std::string Process::ReadLine() { return GetLine(output_); }

Outcome Process::Wait() {
  // Closing the input first lets a child that still reads see the end of it. The null left behind
  // keeps the destructor from closing it twice.
  std::fclose(std::exchange(input_, nullptr));
  std::string output;
  char block[65536];
  while (size_t n = std::fread(block, 1, sizeof block, output_)) output.append(block, n);
  int status = 0;
  waitpid(std::exchange(pid_, 0), &status, 0);
  // Death by a signal gives 128 plus its number, as in a shell: SIGKILL gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), std::move(output)};
}

void Process::Kill() {
  if (pid_ == 0) return;
  kill(pid_, SIGKILL);
  waitpid(std::exchange(pid_, 0), nullptr, 0);
}

Arguments Peer(std::string_view name, const Arguments& arguments) {
  // The link is resolved here because in the child it would point to env.
  Arguments command = {std::filesystem::read_symlink("/proc/self/exe"), "--peer",
                       std::string(name)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

void Say(std::string_view line) { PutLine(stdout, line); }

std::string Hear() { return GetLine(stdin); }

bool MountSmallDisk(const std::string& folder) {
  // The mounts are made private first, so the small disk shows only in this process's own
  // namespace. Without the rights for it the result is false.
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

FillUp::FillUp(const std::string& path, size_t left)
    : descriptor_(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) {
  const std::string piece(4096, 'f');
  while (write(descriptor_, piece.data(), piece.size()) > 0) {
  }
  const off_t size = lseek(descriptor_, 0, SEEK_END);
  // Cutting the file back frees the space asked for: 1000000 bytes with 4096 left become 995904.
  if (ftruncate(descriptor_, std::max<off_t>(0, size - static_cast<off_t>(left))) != 0)
    std::abort();
}

FillUp::~FillUp() { close(descriptor_); }

void FillUp::MakeRoom() const {
  if (ftruncate(descriptor_, 0) != 0) std::abort();
}

void AwaitSleepOfOtherThreads() {
  // Twice, because one look cannot see all threads at the same moment.
  while (!OtherThreadsSleep() || !OtherThreadsSleep()) std::this_thread::yield();
}

int ForkWhenQuiet() {
  // The child gets only the forking thread, so a lock held by another one would stay locked there.
  AwaitSleepOfOtherThreads();
  return fork();
}

bool DropFilePermissionOverrides() {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Both capabilities have numbers below 32 and so lie in the first word. Root then meets the file
  // permission checks like other users.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

bool RegisterPeer(const char* name, PeerMain main) { return Peers().emplace(name, main).second; }

int RunPeer(const std::string& name, const Arguments& arguments) {
  // An unknown name makes at throw.
  return Peers().at(name)(arguments);
}

}  // namespace qel::test
