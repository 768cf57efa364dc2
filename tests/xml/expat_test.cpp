// Both readers find in generated documents what expat finds.
#include <gtest/gtest.h>
#include <qeldiag/xml/tree.h>

#include <sstream>
#include <string>
#include <utility>

#include "support/process.h"
#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

constexpr Row kAnyName[] = {{"", kTextId}, {"*", kOther}, {}};

// In the form of expat_judge.py, where neighbouring texts are one.
class Events {
 public:
  const std::string& all() const { return all_; }

  // Only collects: a reader may split a text into several tokens, and the next tag's event writes
  // them as one.
  void Text(const Token& text) { text_ += ValueOf(text); }
  void End(const Token& name) { Add(">" + RawOf(name)); }

  void Start(const XML_READER::ELEMENT& element) {
    Add("<" + RawOf(element.name));
    for (const Token& value : element.attributes) Add("@" + NameOf(value) + "=" + ValueOf(value));
  }

 private:
  // Pending text goes out before the event that ends it. Texts "x" and "y" followed by the end of
  // a give "#xy", a zero byte, ">a" and a zero byte.
  void Add(const std::string& event) {
    if (!text_.empty()) all_ += "#" + std::exchange(text_, "") + '\0';
    all_ += event + '\0';
  }

  std::string all_;
  std::string text_;
};

// An empty element gives both a start and an end, so <a/> and <a></a> leave the same events, as
// they do in Walk.
void Pull(XML_READER& reader, Events& events) {
  XML_READER::ELEMENT element;
  while (!reader.eof()) {
    const int kind = reader.get_element(&element);
    ASSERT_GE(kind, 0);
    if (kind == XML_READER::kText) events.Text(element.name);
    if (kind == XML_READER::kStartTag || kind == XML_READER::kEmptyElement) events.Start(element);
    if (kind == XML_READER::kEndTag || kind == XML_READER::kEmptyElement) events.End(element.name);
  }
}

// Siblings are taken by the loop and children by recursion, so an end event follows those of the
// whole subtree.
void Walk(const Node* node, Events& events) {
  for (; node != nullptr; node = node->next) {
    if (node->item.name.id == kTextId) {
      events.Text(node->item.name);
    } else {
      events.Start(node->item);
      Walk(node->child, events);
      events.End(node->item.name);
    }
  }
}

TEST(XmlAgainstExpat, SameElementsValuesAndTextInEveryEncoding) {
  const Outcome judge = RunProgram({kPython, SourceFile("tests/xml/expat_judge.py")});
  ASSERT_EQ(judge.status, 0);
  // With no names the loop below would compare nothing and still pass.
  ASSERT_NE(judge.output, "");
  // Both readers serve all documents in turn, so state left over from one would show in the next.
  XML_READER reader(kAnyName);
  XMLDOM_READER tree(kAnyName);
  std::istringstream names(judge.output);
  for (std::string name; names >> name;) {
    SCOPED_TRACE(name);
    ASSERT_EQ(reader.start(name.c_str()), QEL_OK);
    ASSERT_EQ(tree.read(name.c_str()), QEL_OK);
    Events pulled, walked;
    Pull(reader, pulled);
    Walk(tree.root, walked);
    const std::string expected = ReadFile(name + ".events");
    ASSERT_EQ(pulled.all(), expected);
    ASSERT_EQ(walked.all(), expected);
  }
}

}  // namespace
}  // namespace qel::test
