// The XML reader when memory runs out or a file fails: all of the result, or a failure.
#include <gtest/gtest.h>
#include <qeldiag/xml/loading.h>
#include <qeldiag/xml/tree.h>

#include <string>

#include "files/handles.h"
#include "support/faults.h"
#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

// Catches only a QELERR thrown by value; an exception of another type passes through and fails the
// test.
QELERR CodeThrownBy(auto action) {
  try {
    action();
    return QEL_OK;
  } catch (const QELERR code) {
    return code;
  }
}

// Deep and wide enough that every array grows, and that the nodes need several chunks.
const std::string kDocument = Repeated("<a>", 20) + "<b" + Repeated(" c='1'", 20) + "/>" +
                              Repeated("<c/>", 3000) + Repeated("</a>", 20);

TEST(XmlFaults, ATreeIsWholeOrItsReadingFails) {
  std::string utf16;
  // Puts a zero byte after each ASCII character, which makes UTF-16 with the low byte first and no
  // byte order mark.
  for (const char c : kDocument) utf16 += {c, '\0'};
  const std::string outline =
      Repeated("a(", 20) + "b" + Repeated("=1", 20) + Repeated(" c", 3000) + Repeated(")", 20);

  for (const std::string& bytes : {kDocument, utf16}) {
    WriteFile("document.xml", bytes);
    for (const Call call : {Call::kAllocate, Call::kRead, Call::kStatus}) {
      // Round n makes the nth call of this kind fail. The loop ends with the first n that the
      // reading no longer reaches, so each such call has had its turn.
      for (int n = 1;; ++n) {
        XMLDOM_READER reader(kNames);
        FailNth fault(call, n);
        const QELERR result = reader.read("document.xml");
        const bool reached = fault.Stop();
        // A failing call must not be reported as a malformed document.
        EXPECT_NE(result, API_FILEFORMAT_ERR);
        // Success demands the whole tree, even if the fault struck. An error is accepted only if
        // it did, so the last round, without a fault, must succeed.
        EXPECT_TRUE(result == QEL_OK ? Outline(reader.root) == outline : reached) << n;
        if (!reached) break;
      }
    }
  }
  // Counted after all rounds, so a handle left open by any failed reading shows here.
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
}

TEST(XmlFaults, NoMemoryForANode) {
  struct Reader : XMLDOM_READER {
    // Loads the text before the fault is set, so that the failure meets read_child and not the
    // start.
    Reader() : XMLDOM_READER(kNames) { start_mem(Repeated("<a/>", 100'000).c_str()); }
    using XMLDOM_READER::read_child;
  } reader;
  FailNth fault(Call::kAllocate, 1, FailNth::kFromThenOn);
  const QELERR thrown = CodeThrownBy([&] { reader.read_child(&reader.root, nullptr); });
  fault.Stop();
  EXPECT_EQ(thrown, MEM_NOTENOUGH_ERR);
}

TEST(XmlFaults, ACopyIsWholeOrEmpty) {
  WriteFile("document.xml", kDocument);
  XMLDOM_READER source(kNames);
  ASSERT_EQ(source.read("document.xml"), QEL_OK);
  for (int n = 1;; ++n) {
    // A fresh target each round, so a null root after a failure cannot come from an earlier copy.
    XMLDOM_READER copy(nullptr);
    FailNth fault(Call::kAllocate, n);
    const QELERR thrown = CodeThrownBy([&] { copy = source; });
    const bool reached = fault.Stop();
    EXPECT_TRUE(thrown == QEL_OK ? Outline(copy.root) == Outline(source.root)
                                 : thrown == MEM_NOTENOUGH_ERR && copy.root == nullptr);
    if (!reached) break;
  }
}

TEST(XmlFaults, NamesNeedNoMemoryAndValuesAreNeverCut) {
  const std::string document = "<n1/>" + Repeated("&lt;", 100) + "<b/>";
  // The document is built before this line, since from here on every allocation fails, including
  // those the reader's constructor might make.
  FailNth no_index(Call::kAllocate, 1, FailNth::kFromThenOn);
  XML_READER reader(kNames);
  const QELERR started = reader.start_mem(document.c_str());
  no_index.Stop();
  EXPECT_EQ(started, MEM_NOTENOUGH_ERR);
  EXPECT_TRUE(reader.eof());

  XML_READER::ELEMENT element;
  // The same reader must work again after its failed start.
  ASSERT_EQ(reader.start_mem(document.c_str()), QEL_OK);
  reader.get_element(&element);
  EXPECT_EQ(element.name.id, kNumbered);
  reader.get_element(&element);

  buff_of<char> work;
  FailNth no_value(Call::kAllocate, 1, FailNth::kFromThenOn);
  // The text holds 100 escaped characters. One getter must report the lack of memory by throwing
  // and the other by returning null, neither with a shortened value.
  const QELERR thrown = CodeThrownBy([&] { element.name.get_value_u8str_poi(nullptr, work); });
  const char* const copy = element.name.get_value_u8str();
  // Stops the fault before the checks, which may need memory themselves.
  no_value.Stop();
  EXPECT_EQ(thrown, MEM_NOTENOUGH_ERR);
  EXPECT_EQ(copy, nullptr);
}

TEST(XmlFaults, TheSearchForTheLastTagRestoresThePositionAfterAnError) {
  // The only tag lies before 200,000 spaces, so a search from the end needs many reads to get
  // there. The assertion on Stop proves that the first, second and third read were each reached.
  WriteFile("document.xml", "<a/>" + std::string(200'000, ' '));
  for (int n = 1; n <= 3; ++n) {
    const HQELFILE file = OpenHandle("document.xml");
    ASSERT_EQ(kQelSeek(file, 100'000, QEL_SEEK_SET), QEL_OK);
    FailNth fault(Call::kRead, n, FailNth::kFromThenOn);
    const int64_t result = FindXMLRoot_EndTag_FPos(file);
    ASSERT_TRUE(fault.Stop());
    EXPECT_EQ(result, FILE_READ_ERR);
    // The caller's position, set in the middle of the file, must be back although the search broke
    // off.
    EXPECT_EQ(PositionOf(file), 100'000u);
    kQelClose(file);
  }
}

}  // namespace
}  // namespace qel::test
