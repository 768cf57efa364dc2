/*
 * Reads small documents from a scratch file into XMLDOM_READER and checks the tree of nodes under
 * its root. Most tests go through Read, which writes the document and has the reader load it, and
 * then compare an outline such as "a=1(x b(c))", where = precedes an attribute's value and
 * parentheses hold the children. Much of the rest is about ownership: nodes may leave their tree
 * and outlive its reader, while the text that their tokens point into goes with the reader. Tests
 * therefore look at values before a reader is reset and only at ids, lengths and pointers
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/files/file_api.h>
#include <qeldiag/xml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

using namespace std::string_view_literals;

QELERR Read(XMLDOM_READER& reader, std::string_view document) {
  WriteFile("document.xml", document);
  return reader.read("document.xml");
}

TEST(XmlTree, HoldsWhatWasReadUpToAFailure) {
  // A failed read keeps the nodes that came before the failure, so those cases have an outline
  // too. A text that ends while elements are still open, as in <a><b><c/>, counts as success, but
  // a stray or wrong end tag does not. The sv suffix keeps the zero bytes, which a plain C string
  // would cut off.
  const struct {
    std::string_view document;
    QELERR result;
    const char* outline;
  } cases[] = {
      {"<a b='1'>x<b><c/></b><?p?><c c=2 ></c>y</a>\n", QEL_OK, "a=1(x b(c) c=2 y)"},
      {"<?xml?> ", QEL_OK, ""},
      {"<a><b><c/>\n", QEL_OK, "a(b(c))"},
      {"<!-- -->\n<a/>\n<?p?><!-- -->\n", QEL_OK, "a"},
      {"<a/>\n\0\0"sv, QEL_OK, "a"},
      {"<a/><b/>", API_FILEFORMAT_ERR, "a b"},
      {"<a><n1></n2></a>", API_FILEFORMAT_ERR, "a(n1)"},
      {"<a><n1></n12></a>", API_FILEFORMAT_ERR, "a(n1)"},
      {"<a/></a>", API_FILEFORMAT_ERR, "a"},
      {"x<a/>", API_FILEFORMAT_ERR, ""},
      {"<a><b/>x", API_FILEFORMAT_ERR, "a(b)"},
      {"<?other?><a/>", API_FILEFORMAT_ERR, ""},
      {"<", API_FILEFORMAT_ERR, ""},
  };
  // One reader serves all cases, so each read also has to drop the tree that the last one left.
  XMLDOM_READER reader(kNames);
  for (const auto& [document, result, outline] : cases) {
    EXPECT_EQ(Read(reader, document), result) << document;
    EXPECT_EQ(Outline(reader.root), outline) << document;
  }

  WriteFile("own.xml", "<?own?><a/>");
  EXPECT_EQ(reader.read("own.xml", "?own"), QEL_OK);
  HQELFILE file = 0;
  // The reader must pass on the very error that opening the file gives, so the expected value
  // comes from a direct call. The tree of the read before is gone afterwards.
  EXPECT_EQ(reader.read("missing.xml"), kQelOpenU8("missing.xml", QELF_READ, &file));
  EXPECT_EQ(reader.root, nullptr);
}

// Attributes mostly come in the order they came before, which the reader guesses from the bytes
// ahead. Each element here repeats the one before but for one change that the guess must notice.
TEST(XmlTree, AttributesInTheOrderOfTheLastReadAlikeWhateverChanges) {
  const auto attributes = [](const Node* node) {
    std::string list;
    for (const Token& attribute : node->item.attributes) {
      const char* const names[] = {"b", "c", "n", "*"};
      // Relies on the ids from kB onwards being consecutive: b, c, the numbered names, then the
      // catch-all, which takes cc.
      list += std::string(" ") + names[attribute.id - kB] + "=" + ValueOf(attribute);
    }
    return list;
  };
  XMLDOM_READER reader(kNames);
  // After two plain repeats the changes are a blank before =, a third attribute, longer values,
  // another name that begins alike, other quotes, and last an empty value next to an escaped one.
  ASSERT_EQ(Read(reader,
                 "<a><a b=\"1\" c=\"2\"/><a b=\"3\" c=\"4\"/><a b=\"5\" c =\"6\"/>"
                 "<a b=\"7\" c=\"8\" n1=\"9\"/><a b=\"10\" c=\"2345678901234\"/>"
                 "<a b=\"x\" cc=\"y\"/><a b=\"z\" c='w'/><a b=\"\" c=\"&amp;\"/></a>"),
            QEL_OK);
  std::vector<std::string> found;
  for (const Node* node = reader.root->child; node != nullptr; node = node->next) {
    found.push_back(attributes(node));
  }
  EXPECT_THAT(found,
              testing::ElementsAre(" b=1 c=2", " b=3 c=4", " b=5 c=6", " b=7 c=8 n=9",
                                   " b=10 c=2345678901234", " b=x *=y", " b=z c=w", " b= c=&"));
  // The second element matches the first up to the control character, which must be refused even
  // when the attribute comes as guessed.
  EXPECT_EQ(Read(reader, "<a><a b=\"1\" c=\"2\"/><a b=\"1\" c=\"\x01\"/></a>"), API_FILEFORMAT_ERR);
}

TEST(XmlTree, FindsAttributes) {
  XMLDOM_READER reader(kNames);
  ASSERT_EQ(Read(reader, "<a n12='x' b='1' c='c' n0x10 ='y' b='2' n=3 />"), QEL_OK);
  const Node& node = *reader.root;
  buff_of<char> work;
  uint16_t numbers[1] = {};
  // Of the two b attributes the last one counts, here and in the array below.
  EXPECT_EQ(node.get_attr_value_int(kB), 2);
  EXPECT_EQ(node.get_attr_value_enum(kC, kNames), kC);
  EXPECT_STREQ(node.get_attr_value_u8str_poi(kC, nullptr, work), "c");
  EXPECT_EQ(node.get_attr_value_numarray(kB, numbers, 1, 2, 10, 0), 1);
  EXPECT_EQ(numbers[0], 2);
  EXPECT_EQ(node.has_attr(kA), nullptr);
  // A missing attribute fails with -2, a value that is not a number with -4. The free is for the
  // string that a successful call would hand over.
  EXPECT_EQ(FailureOf([&] { std::free(node.get_attr_value_u8str(kA)); }), -2);
  EXPECT_EQ(FailureOf([&] { node.get_attr_value_int(kC); }), -4);

  std::string numbered;
  int number = -1;
  for (const Token* attribute = node.get_first_numbered_attr(kNumbered, &number);
       attribute != nullptr; attribute = node.get_next_numbered_attr(attribute, &number)) {
    numbered += std::to_string(number) + ":" + ValueOf(*attribute) + " ";
  }
  // The number comes from the name: n12 gives 12, n0x10 is read as hexadecimal and gives 16, and a
  // bare n gives 0. The b and c in between are skipped.
  EXPECT_EQ(numbered, "12:x 16:y 0:3 ");
  number = -1;
  // With the id of a plain name this finds the first b, unlike the lookup by value above, and sets
  // the number to 0.
  EXPECT_EQ(ValueOf(*node.get_first_numbered_attr(kB, &number)), "1");
  EXPECT_EQ(number, 0);
  EXPECT_EQ(node.get_first_numbered_attr(kA, nullptr), nullptr);
}

TEST(XmlTree, FindsChildrenSiblingsAndDescendants) {
  XMLDOM_READER reader(kNames);
  ASSERT_EQ(Read(reader, "<a><b><n1><n2/></n1><n3><n4/></n3></b><c/><b a=1 /></a>"), QEL_OK);
  const Node& root = *reader.root;
  const Node* const first = root.find_child_of(kB);
  const Node* const second = root.get_next_child_of(first);
  EXPECT_EQ(first, root.get_first_child_of(kB));
  EXPECT_EQ(Outline(second), "b=1");
  EXPECT_EQ(first->find_sibling_of(kB), second);
  EXPECT_EQ(root.get_next_child_of(second), nullptr);
  EXPECT_EQ(root.has_child_of(kNumbered), nullptr);
  EXPECT_EQ(second->has_sibling_of(kC), nullptr);
  // The find_ methods fail with -2 where the has_ ones return null.
  EXPECT_EQ(FailureOf([&] { root.find_child_of(kA); }), -2);
  EXPECT_EQ(FailureOf([&] { second->find_sibling_of(kB); }), -2);

  iarray_r<const Node*> path;
  const auto descendants = [&](const Node& top) {
    std::string names;
    // The path holds a stale entry at the start of each walk, so get_first_descendant has to clear
    // it.
    path.add() = first;  // Left from a walk that was given up.
    for (const Node* node = top.get_first_descendant(path); node != nullptr;
         node = top.get_next_descendant(node, path)) {
      names += RawOf(node->item.name) + " ";
    }
    return names;
  };
  EXPECT_EQ(descendants(root), "b n1 n2 n3 n4 c b ");
  // The walk goes parent first and stays below its top: c, the next sibling of the first b, is not
  // visited.
  EXPECT_EQ(descendants(*first), "n1 n2 n3 n4 ");
  EXPECT_EQ(descendants(*second), "");
}

TEST(XmlTree, ACopyOutlivesItsSource) {
  auto source = std::make_unique<XMLDOM_READER>(kNames);
  // The second root makes the read fail, yet the partial tree can be copied, both roots included.
  ASSERT_EQ(Read(*source, "<a n7='&lt;'><b><c>text</c></b><b/></a><c/>"), API_FILEFORMAT_ERR);
  const XMLDOM_READER copy = *source;
  XMLDOM_READER assigned(kNames);
  ASSERT_EQ(Read(assigned, "<b><c/></b>"), QEL_OK);
  assigned = *source;
  // From here on the values can only come from text that the copies hold themselves.
  source.reset();
  for (const Node* root : {copy.root, assigned.root}) {
    int number = 0;
    EXPECT_EQ(Outline(root), "a=<(b(c(text)) b) c");
    root->get_first_numbered_attr(kNumbered, &number);
    EXPECT_EQ(number, 7);
  }
}

// The attributes of a node are an array like any other: the caller may change, copy and take them.
TEST(XmlTree, AttributesCanBeChangedCopiedAndTakenFromTheTree) {
  iarray_r<Token> taken;
  auto reader = std::make_unique<XMLDOM_READER>(kNames);
  ASSERT_EQ(Read(*reader, "<a b='1' c='2'><b a='3'/><c b='4' c='5'/><n1 b='6'/></a>"), QEL_OK);
  Node& root = *reader->root;
  Node& first = *root.child;
  Node& second = *first.next;
  Node& third = *second.next;
  const iarray_r<Token> copied = root.item.attributes;
  // The token comes from the separate copy, so it stays in place while the root's array grows. The
  // root ends with its own two attributes and twenty more.
  for (int i = 0; i < 20; ++i) root.item.attributes.add() = *copied.begin();
  first.item.attributes.clear();
  first.item.attributes.add() = copied[1];
  // Moving leaves this node without attributes, which is why c stands bare in the outline.
  taken = std::move(second.item.attributes);
  third.item.attributes = copied;
  const XMLDOM_READER copy = *reader;

  for (const Node* root : {reader->root, copy.root}) {
    EXPECT_EQ(Outline(root), "a=1=2=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1=1(b=2 c n1=1=2)");
  }
  EXPECT_EQ(taken.size(), 2);
  EXPECT_EQ(ValueOf(taken[1]), "5");
  // The reader goes first, so the array taken from it is destroyed after the tree it came from.
  reader.reset();
}

// Nodes are the caller's to take out, delete, keep past their reader, and link into another tree.
TEST(XmlTree, NodesCanBeTakenKeptDeletedAndMoved) {
  auto reader = std::make_unique<XMLDOM_READER>(kNames);
  auto other = std::make_unique<XMLDOM_READER>(kNames);
  ASSERT_EQ(Read(*reader, "<a><b c='1'><c/></b><c/>x</a>"), QEL_OK);
  ASSERT_EQ(Read(*other, "<b><n1 b='2'/><n2/></b>"), QEL_OK);
  Node& root = *reader->root;
  Node* const kept = std::exchange(root.child, root.child->next);
  // The exchange has changed only the root's pointer. Without this line kept would still point to
  // the node that is deleted next.
  kept->next = nullptr;
  delete std::exchange(root.child, root.child->next);
  Node* const own = new Node;
  own->item.name = root.item.name;
  // The new node takes over both children of the other tree and leaves its root with none, so
  // resetting that reader does not free them.
  own->next = std::exchange(other->root->child, nullptr);
  root.child->next = own;
  EXPECT_EQ(Outline(reader->root), "a(x a n1=2 n2)");
  other.reset();

  // A reader's text and attributes go with it, but nodes taken out stay until they are deleted.
  reader.reset();
  ASSERT_NE(kept->child, nullptr);
  EXPECT_EQ(kept->child->child, nullptr);
  EXPECT_EQ(kept->item.attributes.size(), 1);
  // Each node needs its own delete, and the child goes first because kept holds the pointer to it.
  delete kept->child;
  delete kept;
}

// What a token holds itself; its value lies in its reader's text and goes with the reader.
std::string TokensOf(const iarray_r<Token>& attributes) {
  std::string tokens;
  for (const Token& token : attributes) {
    tokens += std::to_string(token.id) + ":" + std::to_string(token.length) + "@" +
              std::to_string(reinterpret_cast<uintptr_t>(token.raw)) + " ";
  }
  return tokens;
}

// A node that leaves its tree keeps its attributes, and so does an array moved out of a tree.
TEST(XmlTree, NodesAndAttributesThatLeaveTheirTreeKeepWhatTheyNeed) {
  auto reader = std::make_unique<XMLDOM_READER>(kNames);
  ASSERT_EQ(Read(*reader, "<a><b b='1' c='22'><c/></b><c b='333' n4='4444'/><n1 c='5'/></a>"),
            QEL_OK);
  Node& root = *reader->root;
  Node* const kept = std::exchange(root.child, root.child->next);
  kept->next = nullptr;
  iarray_r<Token> moved = std::move(root.child->item.attributes);
  auto copied = std::make_unique<Node>(*root.child->next);
  EXPECT_EQ(Outline(kept), "b=1=22(c)");
  EXPECT_EQ(ValueOf(moved[1]) + Outline(copied.get()), "4444n1=5");
  // Recorded while the reader is alive and compared after it is gone, when the values can no
  // longer be read.
  const std::string tokens = TokensOf(kept->item.attributes) + TokensOf(moved);

  reader.reset();
  const Node copy = *kept;
  ASSERT_NE(kept->has_attr(kB), nullptr);
  // The length counts the quotes: '22' has 4 bytes, and '5' further down has 3.
  EXPECT_EQ(kept->has_attr(kC)->length, 4);
  EXPECT_EQ(TokensOf(kept->item.attributes) + TokensOf(moved), tokens);
  EXPECT_EQ(TokensOf(copy.item.attributes), TokensOf(kept->item.attributes));
  EXPECT_EQ(copied->has_attr(kC)->length, 3);
  // Growing takes a block of its own, and so does an assigned copy.
  iarray_r<Token> first;
  first.add() = moved[0];
  // Uses moved[0] before the next line replaces that array. At the end kept holds its own two
  // tokens and the one of '333', which are the tokens of moved and first put together.
  kept->item.attributes.add() = moved[0];
  moved = copy.item.attributes;
  EXPECT_EQ(TokensOf(kept->item.attributes), TokensOf(moved) + TokensOf(first));
  delete kept->child;
  delete kept;
}

// Nodes linked in from another tree point into that tree's text, which a copy leaves where it is.
TEST(XmlTree, ACopyKeepsWhatLiesOutsideItsSourcesText) {
  XMLDOM_READER tree(kNames);
  XMLDOM_READER other(kNames);
  ASSERT_EQ(Read(tree, "<a><b c='1'/></a>"), QEL_OK);
  ASSERT_EQ(Read(other, "<b>" + Repeated("<n1 b='2'/>", 100) + "<n2 n7='3'>x</n2></b>"), QEL_OK);
  // Hangs all children of the other root behind b. The other reader stays alive to the end,
  // because their tokens still point into its text.
  tree.root->child->next = std::exchange(other.root->child, nullptr);
  const std::string outline = "a(b=1 " + Repeated("n1=2 ", 100) + "n2=3(x))";
  ASSERT_EQ(Outline(tree.root), outline);

  const XMLDOM_READER copy = tree;
  XMLDOM_READER assigned(kNames);
  ASSERT_EQ(Read(assigned, "<c/>"), QEL_OK);
  assigned = tree;
  for (const Node* const root : {copy.root, assigned.root}) {
    EXPECT_EQ(Outline(root), outline);
    int number = 0;
    const Node* last = root->child;
    while (last->next != nullptr) last = last->next;
    ASSERT_NE(last->get_first_numbered_attr(kNumbered, &number), nullptr);
    EXPECT_EQ(number, 7);
    // The copied b comes from the tree's own text, so it must point into the copy's text and not
    // into the source's.
    EXPECT_NE(root->child->item.name.raw, tree.root->child->item.name.raw);
  }
}

// At this depth a method that recursed once for each level would be likely to run out of stack, so
// this covers reading, copying, walking and freeing alike.
TEST(XmlTree, AMillionLevelsAreReadCopiedWalkedAndFreed) {
  constexpr int kDepth = 1'000'000;
  XMLDOM_READER reader(kNames);
  ASSERT_EQ(Read(reader, Repeated("<a>", kDepth) + Repeated("</a>", kDepth)), QEL_OK);
  const XMLDOM_READER copy = reader;
  iarray_r<const Node*> path;
  int depth = 1;
  for (const Node* node = copy.root->get_first_descendant(path); node != nullptr;
       node = copy.root->get_next_descendant(node, path)) {
    // The path is empty at the root's child, which is level 2, hence the 2. The deepest node comes
    // last, with a path of 999,998, and leaves the depth at a million.
    depth = path.size() + 2;
  }
  EXPECT_EQ(depth, kDepth);
}

TEST(XmlTree, ADerivedReaderCanReadTheContentOfOneElement) {
  struct Reader : XMLDOM_READER {
    Reader() : XMLDOM_READER(kNames) {
      start_mem("<a>x<b/></a><c/>");
      // The node comes from new because the reader owns its root and frees it.
      root = new Node;
      get_element(&root->item);
      // Reads up to the end tag of a and returns 0. The <c/> behind it is left unread, so the
      // reader is not yet at its end.
      EXPECT_EQ(read_child(&root->child, root), 0);
    }
  } reader;
  EXPECT_EQ(Outline(reader.root), "a(x b)");
  EXPECT_FALSE(reader.eof());
}

}  // namespace
}  // namespace qel::test
