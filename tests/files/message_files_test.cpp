#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/diagnostics/error_table.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/files/message_files.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "files/archive_support.h"

namespace qel::test {
namespace {

using namespace std::string_literals;

class MessageFiles : public testing::Test {
 protected:
  MessageFiles() { RmSetDataPath("data/"); }
  ~MessageFiles() override { free_UIlang_strings(); }

  static void Load(const std::string& file) {
    WriteFile("data/ErrMsg_XX.txt", file);
    free_UIlang_strings();
    kQelResetErrors();
    load_UIlang_strings("XX", nullptr);
  }

  static std::string TextOf(QELERR code) {
    const char* text = FindErrSym(code)->localised;
    return text != nullptr ? text : "(none)";
  }

  static std::string Complaints() { return GetRmTLSData()->error.messages.str(); }
};

TEST_F(MessageFiles, ReadsEveryFormOfLine) {
  const std::string long_text(2000, 'x');
  const struct {
    std::string file;
    std::string text;
    std::string complaints = "";
  } cases[] = {
      {"FILE_ERR plain \\n \"text\" # all\r\r\n", "plain \\n \"text\" # all\n"},
      {"\xEF\xBB\xBF \t\0FILE_ERR\t= =last"s, "last"},
      {R"(FILE_ERR="a""b\"c\\d\ne\tf\'g" // note)", "a\"b\"c\\d\ne\\tf\\'g"},
      {"FILE_ERR 'it''s \"so\"' \0;note\n"s, "it's \"so\""},
      {"FILE_ERR \"unclosed\\", "unclosed\\"},
      {"FILE_ERR cut\0 # here\n"s, "cut"},
      {"FILE_ERR " + long_text, long_text},
      {"FILE_ERR \"\"\n", "(none)"},
      {"# a\n; b\n// c\r\n\r\n[first]\nFILE_ERR 'x'\n", "x"},
      {"[first]\n[second]\nFILE_ERR 'x'\n", "(none)"},
      {"FILE_OPEN_ERR 'o'\n[first]\nFILE_ERR 'x'\n", "(none)"},
      {"FILE_OPEN_ERR 'o'\nQEL_OK 'k'\nFILE_ERR 'x'\n", "x"},
      {"\nFILE_ERR\n", "(none)", "#2; FILE_ERR\n"},
      {"FILE_ER 'y'\nFILE_ERR 'x'", "x", "#1; FILE_ER"},
      {"FILE_ERR 'x'\nFILE_ERR 'y'", "x", "#2; FILE_ERR"},
      {"FILE_ERR 'x' / junk", "x", "#1; / junk"},
  };
  for (const auto& [file, text, complaints] : cases) {
    Load(file);
    EXPECT_EQ(TextOf(FILE_ERR), text) << file;
    EXPECT_EQ(Complaints(), complaints) << file;
    EXPECT_EQ(GetRmTLSData()->error.first, complaints.empty() ? QEL_OK : API_FILEFORMAT_ERR);
  }
}

TEST_F(MessageFiles, LooseFilesGoBeforeTheArchiveAndMissingOnesAreNoError) {
  for (const std::string language : {"A", "B"}) {
    WriteFile("packed/ErrMsg_" + language + ".txt", "FILE_ERR packed " + language);
  }
  WriteFile("data/ErrMsg_C.txt", "FILE_ERR loose C");
  load_UIlang_strings("A", "B");
  EXPECT_EQ(TextOf(FILE_ERR), "(none)");

  Shell("zip -qj data/ErrMsg.txz packed/*");
  const HQELFILE free_handle = FirstFreeHandle();
  const char* const cases[][3] = {{"A", "B", "packed A"},
                                  {"X", "B", "packed B"},
                                  {"B", "C", "loose C"},
                                  {"Y", "Z", "(none)"},
                                  {"C", "A", "loose C"}};
  for (const auto& [language, fallback, text] : cases) {
    load_UIlang_strings(language, fallback);
    EXPECT_EQ(TextOf(FILE_ERR), text) << language;
  }
  EXPECT_EQ(GetRmTLSData()->error.first, QEL_OK);
  EXPECT_EQ(FirstFreeHandle(), free_handle);
}

TEST_F(MessageFiles, ALanguageIsLoadedOnceUntilItIsFreed) {
  Load("FILE_ERR before");
  WriteFile("data/ErrMsg_XX.txt", "FILE_ERR after");
  load_UIlang_strings("XX", "XX");
  EXPECT_EQ(TextOf(FILE_ERR), "before");
  free_UIlang_strings();
  EXPECT_EQ(TextOf(FILE_ERR), "(none)");
  load_UIlang_strings("XX", "XX");
  EXPECT_EQ(TextOf(FILE_ERR), "after");
}

// Every read of a traced process adds a line to its log, and so does each line that is no message.
// The limits make a loader that chases the end of the log fail rather than hang or fill the disk.
QEL_TEST_PEER(LoadMessagesFromTracedLog) {
  alarm(30);
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  RmSetDataPath("data/");
  load_UIlang_strings("XX", nullptr);
  return 0;
}

TEST(MessageFilesOfATracedProcess, StopAtTheSizeTheyHadAtTheStart) {
  WriteFile(ScratchRoot() / "home/Documents/qeldiag_log.ini", "");
  std::filesystem::create_directory("data");
  std::filesystem::create_symlink("../logfile.log", "data/ErrMsg_XX.txt");
  EXPECT_EQ(RunProgram(Peer("LoadMessagesFromTracedLog")).status, 0);
  EXPECT_LT(std::filesystem::file_size("logfile.log"), 1U << 20);
}

}  // namespace
}  // namespace qel::test
