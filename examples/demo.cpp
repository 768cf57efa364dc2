// A small OCR job from end to end. The program prepares a book of two pages and starts itself once
// for each page; those workers load their settings, read the page from the book's archive and store
// its text in a compound file. All three processes write one log.
//
// Everything is written below a new folder "qeldiag-demo" in the current one.
#include <qeldiag/qeldiag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The last argument is the default, which holds until job.sts is loaded: dpi then goes from 300 to
// 600, and least_confidence from 0, which drops no word of these pages, to 50.
CIntSetting dpi("Scan.Dpi", 0, 300);
CIntSetting least_confidence("Ocr.LeastConfidence", 0, 0);

constexpr char kSettings[] = R"(;PART
Scan.Dpi = 600
Ocr.LeastConfidence = 50
)";

// The log lands beside this configuration as demo.log. ShowLog reads it there by a fixed name, so
// the two must change together.
constexpr char kLogConfiguration[] = R"(logfilename = ini_path demo
multiprocess = on
linelength = 0
messageformat = lognumber +2r " " procid " " modulename +9 " " message crnl
begin_moduledef  name = default                             end_moduledef
begin_moduledef  name = kernelapi  loglevel = trace_no_mem  end_moduledef
)";

// With a least confidence of 50, the first page yields "Fish & chips", as "~;" has only 12; the
// second yields "Crème brûlée".
constexpr const char* kPages[] = {
    R"(<page><word text="Fish" sure="98"/><word text="&amp;" sure="71"/><word text="~;" sure="12"/>
       <word text="chips" sure="93"/></page>)",
    R"(<page><word text="Crème" sure="88"/><word text="brûlée" sure="90"/></page>)",
};

enum { kPage, kWord, kText, kSure };
constexpr XML_READER::TOKEN_ID kNames[] = {
    {"page", kPage}, {"word", kWord}, {"text", kText}, {"sure", kSure}, {}};

// Ends the whole process on any error. In a worker, the exit status of 1 also makes RunWorkers
// give up.
void Check(QELERR result) {
  if (result == QEL_OK) return;
  std::fprintf(stderr, "failed: %s\n", FindErrSym(result)->english);
  std::exit(1);
}

void Write(const std::string& name, std::string_view bytes) {
  HQELFILE file;
  Check(kQelOpenU8(name.c_str(), QELF_CREATE | QELF_WRITE, &file));
  Check(kQelWrite(file, bytes.data(), bytes.size(), nullptr));
  Check(kQelClose(file));
}

// Takes whatever name kQelOpenU8 understands, so the same code reads plain files, packed ones,
// archive members and memory files.
std::string Read(const std::string& name) {
  HQELFILE file;
  uint64_t size;
  Check(kQelOpenU8(name.c_str(), QELF_READ, &file));
  Check(kQelGetFileSize(file, &size));
  std::string bytes(size, '\0');
  Check(kQelRead(file, bytes.data(), size, nullptr));
  Check(kQelClose(file));
  return bytes;
}

// An API function of the toolkit traces its call like this.
QELERR RecognizePage(const std::string& page) {
  // The pointer returned here goes back to leave_qelapiLogO, which pairs the two trace entries.
  QELAPILOG* call = enter_qelapiLogO("RecognizePage", page.c_str(), __FILE__, __LINE__);

  XMLDOM_READER document(kNames);
  Check(document.read(("zip::book.zip/:/" + page + ".xml").c_str()));
  std::string text;
  buff_of<char> work;
  for (auto* word = document.root->get_first_child_of(kWord); word != nullptr;
       word = document.root->get_next_child_of(word)) {
    // The work buffer is lent again for each word, so the letters are used up before the loop
    // moves on.
    const char* letters = word->get_attr_value_u8str_poi(kText, nullptr, work);
    if (static_cast<int>(word->get_attr_value_int(kSure)) >= least_confidence) {
      // The separator is empty before the first word kept, so a dropped word leaves no stray
      // space: "Fish &" is followed directly by " chips".
      text.append(text.empty() ? "" : " ").append(letters);
    } else {
      QelLogPrintAll(kDefaultModule, QLL_WARNING, __FILE__, __LINE__, "dropped \"%s\"", letters);
    }
  }

  CFMStream result;
  uint32_t written;
  Check(result.Open(("doc.cmp|pages|" + page + ".txt").c_str(),
                    FM_CREATEPATH | FM_WRITE | FM_SHARE_EXCLUSIVE, FMO_CHECKED));
  Check(result.Write(text.data(), text.size(), written));
  // The outcome is kept instead of checked at once, so that a failed close still reaches the trace
  // below; Work checks it afterwards.
  const QELERR outcome = result.Close();

  leave_qelapiLogO(call, "RecognizePage", outcome, __FILE__, __LINE__);
  return outcome;
}

void Work(const std::string& page) {
  RmInitSettingsCollection();
  // Has to be read before LoadSubtree, which replaces the value: the line printed says 600 dpi
  // with a default of 300.
  const int default_dpi = dpi;
  StsManRoot->LoadSubtree("job.sts", nullptr);
  // A setting is an object and cannot pass through printf's variable arguments, hence the explicit
  // int.
  std::printf("   page %s at %d dpi (the default is %d)\n", page.c_str(), int{dpi}, default_dpi);
  Check(RecognizePage(page));
  RmQuitSettingsCollection();
}

void MakeTheBook() {
  std::puts("1. Two pages go into book.zip. One call opens a page, wherever it lies:");
  Check(kQelMkdirU8("pages"));
  Write("pages/1.xml", kPages[0]);
  Write("pages/2.xml", kPages[1]);
  Check(kQelZipZipU8("book.zip", QELZIP_REPLACE, "pages", nullptr, 6, nullptr));

  buff_of<char> packed;
  Check(kQelStreamZip(kPages[0], std::string_view(kPages[0]).size(), packed, /*gzip=*/1, 6));
  Write("1.xml.gz", {packed.str(), packed.size()});
  // The name's leading asterisk keeps this copy of the archive in memory, and the last name in the
  // loop below opens a member inside it.
  Write("*book in memory", Read("book.zip"));
  for (const char* name :
       {"pages/1.xml", "gzip::1.xml.gz", "zip::book.zip/:/1.xml", "zip::*book in memory/:/1.xml"}) {
    // All four names lead to the first page, so the sizes should agree.
    std::printf("   %-30s %zu bytes\n", name, Read(name).size());
  }
}

// The workers find the configuration as they start. This process is already running, so it asks.
void SwitchLoggingOn() {
  // This folder lies directly under the HOME that main has set. The configuration must be written
  // before the two calls that make the library look for it.
  Check(kQelMkdirU8("Documents"));
  Write("Documents/qeldiag_log.ini", kLogConfiguration);
  QelDiagPathChanged();
  QelDiagInit(nullptr);
}

void RunWorkers() {
  std::puts("\n2. A process for each page loads job.sts and reads its page from the archive:");
  // Text still buffered here would otherwise appear after the workers' output when stdout is a
  // file or a pipe.
  std::fflush(stdout);
  // Must exist before the workers start, since each loads it. They run one after the other, the
  // second only if the first succeeded.
  Write("job.sts", kSettings);
  QelLogPrintAll(kDefaultModule, QLL_TRACE, __FILE__, __LINE__, "job begins");
  // To the shell, this is the program that started it.
  if (std::system("/proc/$PPID/exe 1 && /proc/$PPID/exe 2") != 0) std::exit(1);
  QelLogPrintAll(kDefaultModule, QLL_TRACE, __FILE__, __LINE__, "job ends");
}

void ShowResults() {
  std::puts("\n3. They left their results in a compound file:");
  for (const char* path : {"doc.cmp|pages|1.txt", "doc.cmp|pages|2.txt"}) {
    CFMStream stream;
    char text[100];
    uint32_t size;
    Check(stream.Open(path, FM_READ | FM_SHARE_DENY_WRITE, FMO_CHECKED));
    Check(stream.Read(text, sizeof text, size));
    // The stream holds no terminating zero, so the size bounds what is printed. A text above 100
    // bytes would be cut to the buffer.
    std::printf("   %-30s %.*s\n", path, static_cast<int>(size), text);
  }
}

void ShowLog() {
  std::puts("\n4. The log that the three processes shared:\n");
  std::fputs(Read("Documents/demo.log").c_str(), stdout);
}

}  // namespace

// A page number as argument makes the process a worker; without one it prepares the job and starts
// the workers.
int main(int argc, char** argv) {
  Check(InitFileManager(false));
  if (argc > 1) {
    Work(argv[1]);
  } else {
    Check(kQelMkdirU8("qeldiag-demo"));
    // The workers inherit both the current folder and HOME, which is why relative names such as
    // "book.zip" mean the same files in all processes. HOME is taken from the new folder, so the
    // change of folder comes first.
    std::filesystem::current_path("qeldiag-demo");
    setenv("HOME", std::filesystem::current_path().c_str(), /*overwrite=*/1);
    MakeTheBook();
    SwitchLoggingOn();
    RunWorkers();
    ShowResults();
    ShowLog();
  }
  QuitFileManager();
}
