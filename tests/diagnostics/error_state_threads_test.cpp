/*
 * Records codes through the library's calls and reads back what the thread's state keeps of them:
 * the first and last code, the joined messages and the report with its nested sections. The state
 * outlives a single test, so the fixture resets it first, including levels and sections that an
 * earlier test left open.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <set>
#include <string>
#include <thread>

namespace {

// Returns the state of the calling thread, so a worker that calls it sees its own.
APIERROR& State() { return GetRmTLSData()->error; }

QELERR Record(QELERR code, const char* text = nullptr, int ext = 0, int level = 0) {
  return _kQelSetError(code, ext, text, level, __FILE__, __LINE__);
}

class ErrorState : public testing::Test {
  void SetUp() override { kQelResetErrorsAndLevels(); }
};

TEST(ErrorTable, EveryRowHasItsOwnCodeSymbolAndText) {
  std::set<std::string> symbols, texts;
  for (errsym* row = g_ErrSyms; row->symbol != nullptr; ++row) {
    // Comparing the row itself means that a code listed twice fails at its second row.
    EXPECT_EQ(FindErrSym(row->code), row) << row->symbol;
    symbols.insert(row->symbol);
    texts.insert(row->english);
  }
  EXPECT_EQ(symbols.size(), 511u);
  EXPECT_EQ(texts.size(), 511u);
  EXPECT_STREQ(FindErrSym(0x8004C103)->english, "File open error.");
}

TEST(ErrorTable, Categories) {
  const struct {
    uint32_t code;
    int category;
    const char* symbol;
  } cases[] = {
      {0, 0, "QEL_OK"},
      {0x0004C11E, 1, "FILE_NOMORE_WARN"},
      {0x8004C406, 1, "API_PROCESS_FINISH"},
      {0x8004C10B, 2, "FILE_MEM_ERR"},
      {0x8004C507, 2, "VUX_NOMEMORY"},
      {0x8004C60F, 3, "IMF_TMPFILE_ERR"},
      {0x8004C509, 4, "VUX_NOFILE"},
      {0x8004C601, 5, "IMF_READ_ERR"},
      {0x8004D801, 6, "KEV_INIT_ERR"},
      {0x8004DB01, 7, "L_FATALERRORS"},
      {0x8004D001, 2, "SPL_MEMORY_ERR"},
      {0x8004C414, 8, "API_PARAMETER_ERR"},
      {0x9004C414, -1, nullptr},
  };
  for (const auto& c : cases) {
    // The starting value shows that an unknown code sets the symbol to null and does not just
    // leave it alone.
    const char* symbol = "unset";
    EXPECT_EQ(RmGetErrorInfo(c.code, &symbol), c.category) << std::hex << c.code;
    EXPECT_STREQ(symbol, c.symbol);
  }
}

TEST_F(ErrorState, KeepsTheFirstErrorOverWarningsAndJoinsMessagesOnce) {
  Record(API_INIT_WARN, "a", 1);
  EXPECT_EQ(State().first, API_INIT_WARN);
  Record(FILE_OPEN_ERR, "b", 2);
  // An error replaces a warning as the first code, but later errors change only the last one. The
  // texts "a" and "b" are already present, so only "c" is added.
  for (const char* text : {"a", "b", "c"}) Record(FILE_READ_ERR, text, 3);
  EXPECT_EQ(State().first, FILE_OPEN_ERR);
  EXPECT_EQ(State().first_ext, 2);
  EXPECT_EQ(State().last, FILE_READ_ERR);
  EXPECT_STREQ(State().messages.str(), "a; b; c");

  const std::string report = State().report.str();
  Record(FILE_OPEN_ERR);
  EXPECT_EQ(State().last, FILE_OPEN_ERR);
  EXPECT_EQ(State().report.str(), report) << "passing a code on adds no entry";
}

TEST_F(ErrorState, TheEndOfAListCountsOnlyAtTheOutermostLevel) {
  open_apilevel(kFileManagerModule, 1);
  open_apilevel(kFileManagerModule, 1);
  // At the inner level the code is dropped and only its text is kept. At the outermost level it
  // counts as the first code, but not as the last one or in the report.
  Record(FILE_NOMORE_WARN, "inner");
  EXPECT_EQ(State().first, QEL_OK);
  close_apilevel();
  Record(FILE_NOMORE_WARN);
  close_apilevel();
  EXPECT_EQ(State().first, FILE_NOMORE_WARN);
  EXPECT_EQ(State().last, QEL_OK);
  EXPECT_STREQ(State().messages.str(), "inner");
  EXPECT_STREQ(State().report.str(), "");
}

TEST_F(ErrorState, OnlyAnOutermostCallResets) {
  Record(FILE_ERR);
  QELAPILOG* outer = enter_qelapiLogO("Outer", "", __FILE__, __LINE__);
  EXPECT_EQ(State().first, QEL_OK);
  // Records the error but leaves the level at 1, so the inner call enters at level 2 and does not
  // reset. Leaving with QEL_OK does not clear the error either.
  return_apilevel(FILE_IO_ERR);
  QELAPILOG* inner = enter_qelapiLogO("Inner", "", __FILE__, __LINE__);
  EXPECT_EQ(*TLSRLogApiLevel(), 2);
  leave_qelapiLogO(inner, "Inner", QEL_OK, __FILE__, __LINE__);
  leave_qelapiLogO(outer, "Outer", QEL_OK, __FILE__, __LINE__);
  EXPECT_EQ(State().first, FILE_IO_ERR);
  EXPECT_EQ(*TLSRLogApiLevel(), 0);
}

TEST_F(ErrorState, ReportNestsSectionsAndEscapesTexts) {
  const int job = kQelStartErrorSection("job", "id=\"7\"");
  // An empty section that is stopped with false leaves no trace, while true keeps it as an empty
  // element.
  kQelStopErrorSection(kQelStartErrorSection("dropped", nullptr), false);
  kQelStopErrorSection(kQelStartErrorSection("kept", nullptr), true);
  kQelStartErrorSection("page", " n=\"1\"");
  // With this flag the 3 is the length of the text, so "a<bcde" is cut to "a<b" and no ext is
  // written. The returned code no longer has the flag.
  EXPECT_EQ(Record(API_FILEFORMAT_ERR | QEL_EXT_IS_LENGTH, "a<bcde", 3), API_FILEFORMAT_ERR);
  // As markup the text goes in as a ready attribute without escaping, and 16 is written as 0x10.
  Record(API_INIT_WARN, "x=\"1\"", 16, QEL_RECORD_MARKUP);
  kQelStopErrorSection(job, false);  // Ends the page too.
  kQelStopErrorSection(job, true);   // One too many.
  Record(static_cast<QELERR>(0x80041234));
  EXPECT_STREQ(State().report.str(), R"( <job id="7">
  <kept/>
  <page n="1">
  <error code="0x8004c418" sym="API_FILEFORMAT_ERR" str="a&lt;b"/>
  <warning code="0x4c404" sym="API_INIT_WARN" ext="0x10" x="1"/>
  </page>
 </job>
<error code="0x80041234"/>)");
  EXPECT_EQ(State().section.level, 0);
}

TEST_F(ErrorState, AResetInsideSectionsLeavesTheReportWellFormed) {
  const int outer = kQelStartErrorSection("a", nullptr);
  kQelStartErrorSection("b", nullptr);
  Record(FILE_IO_ERR);
  // The reset drops the first error but keeps both sections open, so their start tags are still in
  // the report when the outer one is stopped.
  kQelResetErrors();
  Record(FILE_ERR);
  kQelStopErrorSection(outer, false);
  EXPECT_STREQ(State().report.str(),
               " <a>\n  <b>\n  <error code=\"0x8004c101\" sym=\"FILE_ERR\"/>\n  </b>\n </a>");
}

TEST_F(ErrorState, RestoringTakesAnAttemptBack) {
  kQelStartErrorSection("outer", nullptr);
  kQelStartErrorSection("inner", nullptr);
  Record(API_INIT_WARN, "kept");
  const std::string report = State().report.str();
  void* saved = kQelSaveError();
  EXPECT_EQ(State().last, QEL_OK);
  Record(FILE_OPEN_ERR, "attempt");
  // Even a full reset must not touch what was saved. Restoring then brings back the codes, report
  // and sections, and sets the caller's pointer to null.
  kQelResetErrorsAndLevels();
  kQelRestoreError(saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(State().last, API_INIT_WARN);
  EXPECT_EQ(State().report.str(), report);
  EXPECT_STREQ(State().section.enclosing->name, "outer");
}

TEST_F(ErrorState, AWorkerHasItsOwnStateAndCanInheritAnother) {
  kQelStartErrorSection("job", nullptr);
  Record(FILE_OPEN_ERR, "a text too long for the buffer's own storage");
  RMTLSDATA& parent = *GetRmTLSData();
  std::thread([&] {
    EXPECT_EQ(State().first, QEL_OK);
    FirstDataInheritsFromSecond(*GetRmTLSData(), parent);
    // The text passed in is the very buffer it is added to, so it must survive that buffer
    // growing. The result is the old text twice with "; " between, hence twice the length plus 2.
    Record(FILE_READ_ERR, State().messages.str(), 0, QEL_RECORD_MARKUP);
    EXPECT_EQ(State().first, FILE_OPEN_ERR);
    EXPECT_EQ(State().messages.size(), 2 * parent.error.messages.size() + 2);
  }).join();
  // The worker's later error must not show in the parent, whose state was copied and not shared.
  EXPECT_EQ(State().last, FILE_OPEN_ERR);
}

}  // namespace
