/*
 * Fails a move into a nested storage from each write or allocation onwards, in turn, and checks
 * that the text survives at one end.
 */
#include "filemanager/elements.h"
#include "support/faults.h"

namespace qel::test {
namespace {

TEST_F(FileManager, AMoveThatFailsAnywhereKeepsItsBytesAndLeavesNothingOpen) {
  for (const Call call : {Call::kWrite, Call::kAllocate}) {
    for (int n = 1;; ++n) {
      Put("*source", "text");
      std::filesystem::remove("doc.cmp");
      FailNth fault(call, n, FailNth::kFromThenOn);
      const _FM_ERROR result = CFMUtil::MoveStream(u"doc.cmp|a|b", u"*source");
      // False once n exceeds the calls the move makes: no fault struck, so the kind is done.
      if (!fault.Stop()) break;
      EXPECT_TRUE(call != Call::kWrite || result == FILE_DISKFULL_ERR || result == QEL_OK) << n;
      ASSERT_EQ(Get(result == QEL_OK ? "doc.cmp|a|b" : "*source"), "text") << n;
      ASSERT_EQ(CFMUtil::RemoveStorage("doc.cmp|", false), QEL_OK) << n;
    }
  }
}

}  // namespace
}  // namespace qel::test
