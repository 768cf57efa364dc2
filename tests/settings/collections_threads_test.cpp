/*
 * Checks how settings live in numbered collections: how these start, inherit, are deleted and
 * serve several threads at once. A thread works in the collection that `RmSetSID` or a
 * `CSIDSwitch` chose for it, and the same handles read and write different values there, except
 * for settings marked as global. The last tests cover the error log while threads write to it and
 * the use of handles while the process exits.
 */
#include <qeldiag/runtime/critical_section.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "settings/settings_support.h"
#include "support/process.h"

namespace qel::test {
namespace {

using SettingsCollections = WithCollections;

CIntSetting g_dpi("Page.Dpi", 0, 300);
CStringSetting g_label("Page.Label", 0, "none");

void OnThreads(int count, auto work) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
}

TEST(SettingsStore, ValuesLastFromTheFirstStartToTheLastEnd) {
  CIntSetting global("Shared", GLOBAL, 0);
  CIntSettingData outside_the_tree(0, 1);
  RmQuitSettingsCollection();
  // Before the first start only the global setting keeps an assignment; `g_dpi` stays at its
  // default of 300.
  global = 1;
  g_dpi = 1;
  EXPECT_EQ(std::pair(+global, +g_dpi), std::pair(1, 300));
  EXPECT_EQ(RmCreateSettingsCollection(0), -1);
  EXPECT_EQ(TakeLastError(), STSMN_NOSESSION_ERR);

  RmInitSettingsCollection();
  // Starts are counted: the first end below leaves the value 2, and only the second drops it.
  RmInitSettingsCollection();
  outside_the_tree.SetValue(2);
  g_dpi = 2;
  RmQuitSettingsCollection();
  EXPECT_EQ(g_dpi, 2);
  RmQuitSettingsCollection();
  EXPECT_EQ(g_dpi, 300);

  RmInitSettingsCollection();
  g_dpi = 3;
  EXPECT_EQ(outside_the_tree.GetValue(), 1);
}

int g_dpi_at_clean_up = 0;

TEST_F(SettingsCollections, IdsAreReusedAndRunOut) {
  // Each collection is a child of the one before, up to 999; with the initial 0 all 1,000 are then
  // in use and the next request fails.
  for (int sid = 1; sid < 1000; ++sid) ASSERT_EQ(RmCreateSettingsCollection(sid - 1), sid);
  EXPECT_EQ(RmCreateSettingsCollection(0), -1);
  EXPECT_EQ(SessionData(0)->parent, -2);
  EXPECT_EQ(std::tuple(SessionData(5)->parent, SessionData(5)->sid), std::tuple(4, 5));

  RmSetSID(5);
  g_dpi = 55;
  EXPECT_EQ(RmSetSID(-1), 5);
  // Deleting runs this inside the collection being deleted: the thread has already left 5, yet the
  // value read is 55.
  SessionData(5)->clean_up = [] { g_dpi_at_clean_up = g_dpi; };
  for (const int sid : {0, 5, 5, 1000, -3}) EXPECT_EQ(RmDeleteSettingsCollection(sid), QEL_OK);
  EXPECT_EQ(g_dpi_at_clean_up, 55);
  EXPECT_EQ(std::pair(SessionValid(0), SessionValid(5)), std::pair(1, 0));

  const CSIDSwitch in_deleted(5);
  EXPECT_EQ(g_dpi, -1);
  // 5 is the one free number, so it is given out again; the old collection is gone, so the new one
  // records no parent but -1.
  EXPECT_EQ(RmCreateSettingsCollection(5), 5);
  EXPECT_EQ(SessionData(5)->parent, -1);
  EXPECT_EQ(SessionData(5)->clean_up, nullptr);
}

TEST_F(SettingsCollections, WhatANewCollectionStartsWith) {
  CIntSetting kept("Kept", DONTSETTODEFAULT, 1), own("Own", NOINHERIT, 1);
  g_dpi = kept = own = 2;
  g_label = "parent";
  const int child = RmCreateSettingsCollection(0), orphan = RmCreateSettingsCollection(-1);
  const auto values = [&](int sid) {
    const CSIDSwitch in(sid);
    return std::tuple(+g_dpi, +kept, +own, std::string(g_label));
  };
  // `Own` is not inherited and reads 0 in the child, not its default of 1; a collection without a
  // parent gets that default. `Kept` carries its 2 into both.
  EXPECT_EQ(values(child), std::tuple(2, 2, 0, "parent"));
  EXPECT_EQ(values(orphan), std::tuple(300, 2, 1, "none"));

  RmDeleteSettingsCollection(child);
  EXPECT_FALSE(g_label->CopyBetweenSessions(0, child));
  EXPECT_TRUE(StsManRoot->CopyValues(0, orphan, true));
  EXPECT_EQ(values(orphan), std::tuple(2, 2, 1, "parent"));
  RmDeleteSettingsCollection(orphan);
  EXPECT_TRUE(g_label->CopyBetweenSessions(0, 0));
  EXPECT_STREQ(g_label, "parent");
}

TEST_F(SettingsCollections, ThreadsKeepToTheirOwnWhileTheTreeGrows) {
  constexpr int kThreads = 4, kRounds = 50;
  CIntSetting total("Total", GLOBAL, 0);
  CIntArraySetting array(0, "Array", 0, 2);
  CStringSetting link("Link", SLINK, "Page");
  OnThreads(kThreads, [&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      // Even rounds pass -1 and odd rounds 0 as the parent; both start with 300, as `g_dpi` is not
      // changed in collection 0 here.
      const int sid = RmCreateSettingsCollection(round % 2 - 1);
      const CSIDSwitch in(sid);
      const int mark = thread * kRounds + round;
      const std::string name = "Own" + std::to_string(mark);
      EXPECT_EQ(g_dpi, 300);
      g_dpi = mark;
      g_label = name.c_str();
      array->GetWritableArray()[1] = mark;
      total += 1;

      const CIntSetting own((name + ".Dpi").c_str(), 0, -mark);
      EXPECT_EQ(TextOf("Link.Dpi"), std::to_string(mark));
      link = name.c_str();
      EXPECT_EQ(CIntSetting("Link.Dpi", ASREFERENCE, 0), -mark);
      EXPECT_EQ(StsManRoot->SaveSubtree(nullptr, false, false), 1);
      EXPECT_EQ(std::tuple(+g_dpi, std::string(g_label), array[1]), std::tuple(mark, name, mark));
      // This thread alone has added round + 1 by now; the additions of all threads must come to 4
      // * 50 = 200.
      EXPECT_GT(total, round);
      RmDeleteSettingsCollection(sid);
    }
  });
  EXPECT_EQ(total, kThreads * kRounds);
}

TEST(ErrorRecordFile, TakesEveryLineOnceItIsAskedFor) {
  _kQelSetError(FILE_OPEN_ERR, 0, "unasked", 0, "a.cpp", 1);
  sts_dumpError = true;
  _kQelSetError(FILE_NOMORE_WARN, 0, "text", 0, "a.cpp", 2);
  _kQelSetError(FILE_OPEN_ERR, 0, "silent", QEL_RECORD_SILENTLY, "a.cpp", 3);
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::recursive_directory_iterator(ScratchRoot() / "tmp")) {
    if (file.path().filename() == "QelErr.log") files.push_back(ReadFile(file));
  }
  EXPECT_THAT(files,
              testing::ElementsAre("a.cpp(2):error code = 0X4C11E (FILE_NOMORE_WARN) \"text\"\n"));

  // The recorder must not wait for the settings' lock: its caller may hold one that comes after.
  sts_dumpErrorFileW = u"errors.log";
  // This thread keeps the lock until after the writers are joined, so a recorder that waited for
  // it would hang the test. The 4 * 25 records must all arrive, although the file name is set
  // again and again meanwhile.
  const ENTER_CRITICAL_SECTION values(5);
  std::jthread writers([] {
    OnThreads(4, [](int) {
      for (int i = 0; i < 25; ++i) _kQelSetError(FILE_OPEN_ERR, 0, "x", 0, "a.cpp", i);
    });
  });
  for (int i = 0; i < 100; ++i) sts_dumpErrorFileW = u"errors.log";
  writers.join();
  EXPECT_EQ(std::ranges::count(ReadFile("errors.log"), '\n'), 100);
}

// Destroyed after main.
struct LastUser {
  ~LastUser() {
    if (active) Say(TextOf("Kernel.DumpError") + std::to_string(g_dpi));
  }
  bool active = false;
} g_last_user;

QEL_TEST_PEER(use_settings_while_exiting) {
  RmInitSettingsCollection();
  g_dpi = 600;
  g_last_user.active = true;
  static std::atomic<bool> running = false;
  std::thread([] {
    // `running` is set after the first full round, so the peer returns only once the thread is
    // using the settings. Being detached, the thread goes on during the exit, and a wrong value
    // ends the process with status 1.
    for (;; running = true) {
      g_label = "late";
      if (g_dpi != 600 || g_label.is_empty()) std::_Exit(1);
    }
  }).detach();
  while (!running) std::this_thread::yield();
  return 0;
}

TEST(SettingsAtExit, HandlesOutliveMain) {
  const Outcome peer = RunProgram(Peer("use_settings_while_exiting"));
  EXPECT_EQ(peer.status, 0);
  EXPECT_EQ(peer.output, "FALSE600\n");
}

}  // namespace
}  // namespace qel::test
