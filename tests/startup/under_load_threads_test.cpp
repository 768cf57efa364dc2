// Every subsystem at once, in several threads of several processes that share one log.
#include <malloc.h>
#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/filemanager/storage.h>
#include <qeldiag/files/archive.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/runtime/small_blocks.h>
#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/handles.h>
#include <qeldiag/settings/tree.h>
#include <qeldiag/startup/startup.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "diagnostics/test_log.h"
#include "files/handles.h"
#include "support/process.h"
#include "xml/documents.h"

// Null without a sanitizer.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr int kProcesses = 3;
constexpr int kThreads = 4;
// The first measurement comes after rounds 0 and 1, when caches and tables have filled. Rounds 2
// to 5 must then add next to nothing.
constexpr int kWarmUpRounds = 2;
constexpr int kRounds = 6;
// A table or a buffer may reach its greatest size late, when the threads happen to meet.
constexpr size_t kHeapAllowance = 2048;

// A weak function that nobody defines has a null address, so this may compare it but must not call
// it.
bool IsSanitized() { return __sanitizer_get_current_allocated_bytes != nullptr; }

// One thread's share of a round. No two have the same name.
struct Job {
  std::string process;
  std::string name;
  // The initializer reads name, which therefore has to be declared before it. As each page holds
  // its job's name, data mixed up between threads shows in a comparison.
  std::string page = "<a b='" + name + "'>" + Repeated("<c>word</c>", 500) + "</a>";
};

void UseFilesAndXml(const Job& job) {
  const std::string archive = job.name + ".zip";
  // The steps run once for each form of the name, and the second pass replaces the entry that the
  // first put into the archive.
  for (const std::string& file : {job.name + ".xml", "*" + job.name}) {
    Store(file, job.page);
    EXPECT_EQ(kQelZipZipU8(archive.c_str(), QELZIP_REPLACE, file.c_str(), "1.xml", 6, nullptr),
              QEL_OK);
    EXPECT_EQ(Fetch(file), job.page);
    EXPECT_EQ(kQelRemoveU8(file.c_str()), QEL_OK);
    EXPECT_NE(Refusal(file.c_str(), QELF_READ), QEL_OK);

    // The file itself is already gone, so the tree can come only from the archive.
    XMLDOM_READER tree(kNames);
    ASSERT_EQ(tree.read(("zip::" + archive + "/:/1.xml").c_str()), QEL_OK);
    EXPECT_THAT(Outline(tree.root), testing::StartsWith("a=" + job.name + "(c(word) c(word)"));
  }
  // This archive is made before the processes start and is only read by them, so all threads may
  // open it at once.
  EXPECT_EQ(Fetch("zip::common.zip/:/common.txt"), "common");
}

void UseSettings(const Job& job) {
  CStringSetting owner("Job.Owner", 0, "");
  CStringSetting secret("Job.Secret", ENCRYPT, "");
  const std::string file = job.name + ".sts";
  // Saving from one collection and loading into another makes sure the values checked come from
  // the file and not from memory.
  const int saved = RmCreateSettingsCollection(0);
  const int loaded = RmCreateSettingsCollection(0);
  {
    const CSIDSwitch in(saved);
    owner = job.name.c_str();
    secret = ("sesame " + job.name).c_str();
    EXPECT_EQ(StsManRoot->SaveSubtree(file.c_str(), false, false), 1);
    // The setting declared with ENCRYPT must not appear as plain text in the file, though it loads
    // back whole below.
    EXPECT_THAT(ReadFile(file), testing::Not(HasSubstr("sesame")));
  }
  {
    const CSIDSwitch in(loaded);
    EXPECT_EQ(StsManRoot->LoadSubtree(file.c_str(), nullptr), 1);
    EXPECT_STREQ(owner, job.name.c_str());
    EXPECT_STREQ(secret, ("sesame " + job.name).c_str());
  }
  RmDeleteSettingsCollection(saved);
  RmDeleteSettingsCollection(loaded);
}

// The folder belongs to all processes, and the compound file to all threads of one.
void UseStorages(const Job& job) {
  for (const std::string& place :
       {std::string("folder/"), std::string("*"), job.process + ".cmp|"}) {
    const std::string path = place + job.name + ".bin";
    CFMStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), FM_RDWR | FM_CREATE | FM_SHARE_DENY_NONE, FMO_CHECKED),
              QEL_OK)
        << path;
    stream.CFMStreamExcp::Write(job.page.data(), job.page.size());
    EXPECT_EQ(stream.Close(), QEL_OK);

    ASSERT_EQ(stream.Open(path.c_str(), FM_READ | FM_SHARE_DENY_NONE, FMO_CHECKED), QEL_OK) << path;
    // The buffer has room for one byte more than was written, so a stream that is too long fails
    // the comparison as surely as one that is too short.
    std::string page(job.page.size() + 1, '?');
    page.resize(stream.CFMStreamExcp::Read(page.data(), page.size()));
    EXPECT_EQ(page, job.page);
    EXPECT_EQ(stream.Close(), QEL_OK);
    EXPECT_EQ(CFMUtil::RemoveStream(path.c_str(), false), QEL_OK) << path;
  }
}

void UseSmallBlocks(const Job& job) {
  std::vector<char*> blocks(4000);
  // There is always room for the name and its final zero. A name of 5 characters gives sizes from
  // 6 to 105, with 40 blocks of each. Freeing needs the same size again, so it is worked out from
  // the index.
  const auto size = [&](size_t i) { return job.name.size() + 1 + i % 100; };
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = static_cast<char*>(D_alloc_small(size(i)));
    std::memcpy(blocks[i], job.name.c_str(), job.name.size() + 1);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Half of the blocks are free and half still in use at this point; the tidying must leave the
    // latter untouched, as the checks that follow show.
    if (i == blocks.size() / 2) tidyup_fastmem();
    ASSERT_EQ(blocks[i], job.name);
    D_free_small(blocks[i], size(i));
  }
}

constexpr void (*kSteps[])(const Job&) = {UseFilesAndXml, UseSettings, UseStorages, UseSmallBlocks};

std::string JobName(const std::string& process, int round, int thread) {
  return process + "-" + std::to_string(round) + "-" + std::to_string(thread);
}

void ForkAChildThatExits() {
  const pid_t child = fork();
  // The child leaves through std::exit, so the exit handlers it inherited run while the parent
  // goes on logging.
  if (child == 0) {
    QelLogPrintAll(kDefaultModule, QLL_TRACE, nullptr, 0, "child");
    std::exit(0);
  }
  // The value cannot pass for success if waitpid fails to fill it in.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

// The threads are new in each round, so what the library keeps for a thread must go with it.
void RunRound(const std::string& process, int round) {
  // Their destructors join them when the function returns, so the fork further down happens while
  // they may still be at work.
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, round, job = Job{process, JobName(process, round, thread)}] {
      for (size_t i = 0; i < std::size(kSteps); ++i) {
        // Threads 0 and 1 take the same step together and 2 and 3 are one ahead, so equal and
        // different work both overlap. In round 1 the first pair starts with UseSettings and the
        // second with UseStorages. Each thread still takes every step once.
        kSteps[(i + thread / 2 + round) % std::size(kSteps)](job);
        QelLogPrintAll(kDefaultModule, QLL_TRACE, nullptr, 0, "step %s", job.name.c_str());
      }
    });
  }
  // The sanitizers' own locks do not survive a fork among busy threads.
  if (!IsSanitized()) ForkAChildThatExits();
}

struct Usage {
  ptrdiff_t descriptors;
  size_t heap_bytes;
};

// This is a barrier: the parent answers nobody until it has read "here" from every process.
void MeetTheOthers() {
  Say("here");
  Hear();
}

// All processes rest meanwhile, since one of them may be writing the others' lines.
Usage MeasureAtRest() {
  MeetTheOthers();
  QuitTidyUpMT();
  // How many chunks the small-block allocator keeps in reserve depends on the threads' timing.
  UnInitFastMem();
  // The allocator was taken down only for the measurement and must be up again before the next
  // round uses it.
  InitFastMem();
  const struct mallinfo2 heap = mallinfo2();
  // The C library counts large blocks that it maps singly in hblkhd, apart from uordblks, so the
  // two are added.
  const size_t heap_bytes =
      IsSanitized() ? __sanitizer_get_current_allocated_bytes() : heap.uordblks + heap.hblkhd;
  // The iterator's own descriptor is in the count, but in both measurements alike. The heap was
  // read before it was opened.
  const Usage usage{std::distance(fs::directory_iterator("/proc/self/fd"), {}), heap_bytes};
  // Nobody goes back to work until the others have measured too.
  MeetTheOthers();
  return usage;
}

QEL_TEST_PEER(Works) {
  const std::string& process = args[0];
  RmInitSettingsCollection();
  InitFileManager(false);
  // The compound file stays open over all rounds, so the threads find it there when they open
  // streams in it by path.
  CFMStorageExcp compound((process + ".cmp|").c_str(), FM_RDWR | FM_CREATE | FM_SHARE_DENY_NONE,
                          FMO_CHECKED);
  MeetTheOthers();
  Usage warm{};
  for (int round = 0; round < kRounds; ++round) {
    if (round == kWarmUpRounds) warm = MeasureAtRest();
    RunRound(process, round);
  }
  const Usage last = MeasureAtRest();
  // Descriptors must match exactly, while the heap has a small allowance. A failure here makes
  // main return 1, which the parent sees as the status.
  EXPECT_EQ(last.descriptors, warm.descriptors);
  EXPECT_LE(last.heap_bytes, warm.heap_bytes + kHeapAllowance);
  compound.Close();
  QuitFileManager();
  RmQuitSettingsCollection();
  return 0;
}

class UnderLoad : public testing::TestWithParam<std::string> {};

TEST_P(UnderLoad, NothingIsLostAndNothingGrows) {
  fs::create_directory("folder");
  WriteFile("common.txt", "common");
  ASSERT_EQ(kQelZipZipU8("common.zip", QELZIP_REPLACE, "common.txt", nullptr, 6, nullptr), QEL_OK);
  WriteFile(ScratchRoot() / "home/Documents/qeldiag_log.ini",
            "logfilename = \"" + fs::absolute("shared.log").string() + "\" " + GetParam() +
                " = on autocreatemodules = on linelength = 0 messageformat = message crnl");

  // A list builds each Process in place and never moves it.
  std::list<Process> processes;
  for (int i = 0; i < kProcesses; ++i) {
    // The C library counts its per-thread caches and arenas as memory in use.
    processes.emplace_back(
        Peer("Works", {std::to_string(i)}),
        Arguments{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.arena_max=1"});
  }
  // One meeting at the start, and one on each side of the two measurements.
  for (int meeting = 0; meeting < 5; ++meeting) {
    // All are heard before any is answered; answering in the same loop would let the first run
    // ahead of the rest.
    for (Process& process : processes) {
      // Anything else is the report of a failure.
      for (std::string line; (line = process.ReadLine()) != "here";) {
        ADD_FAILURE() << line;
        // ReadLine gives an empty string at the end of the output, so a peer that died stops the
        // test here instead of looping for ever.
        ASSERT_FALSE(line.empty());
      }
    }
    for (Process& process : processes) process.WriteLine("go on");
  }
  for (Process& process : processes) {
    const Outcome outcome = process.Wait();
    EXPECT_EQ(outcome.status, 0) << outcome.output;
  }

  std::map<std::string, size_t> counts;
  for (const std::string& line : LinesOf("shared.log")) ++counts[line];
  for (int process = 0; process < kProcesses; ++process) {
    for (int i = 0; i < kRounds * kThreads; ++i) {
      // The index covers round and thread together: 13 stands for round 3, thread 1.
      const std::string job = JobName(std::to_string(process), i / kThreads, i % kThreads);
      // A count too low means a lost or garbled line, and one too high a doubled line.
      EXPECT_EQ(counts["step " + job], std::size(kSteps)) << job;
      EXPECT_EQ(counts["[0]>kQelRemove(pFile=*" + job + ");"], 1U) << job;
    }
  }
  // Each process forks once a round, which makes 18 children in all; under a sanitizer there are
  // none.
  EXPECT_EQ(counts["child"], IsSanitized() ? 0 : kProcesses * kRounds);
}

INSTANTIATE_TEST_SUITE_P(, UnderLoad, testing::Values("sharefile", "multiprocess"),
                         [](const auto& mode) { return mode.param; });

}  // namespace
}  // namespace qel::test
