// Trees whose nodes are taken out, kept past their reader, linked into other trees, copied with the
// trees and deleted, at random, against what each node held when it was read.
#include <gtest/gtest.h>
#include <qeldiag/xml/tree.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

constexpr int kTrees = 4;
constexpr int kSteps = 2000;

// What a token holds itself, without a look at the text it points into.
std::string TokensOf(const Node& node) {
  std::string tokens;
  const auto add = [&tokens](const Token& token) {
    // The pointer is only turned into a number and not followed, so this also works for tokens
    // whose text is gone.
    tokens += std::to_string(token.id) + ":" + std::to_string(token.length) + "@" +
              std::to_string(reinterpret_cast<uintptr_t>(token.raw)) + " ";
  };
  add(node.item.name);
  for (const Token& attribute : node.item.attributes) add(attribute);
  return tokens;
}

// Reads through the tokens into their text, so callers first check in texts_ that the text is
// still alive.
std::string ValuesOf(const Node& node) {
  std::string values = ValueOf(node.item.name);
  for (const Token& attribute : node.item.attributes) values += "=" + ValueOf(attribute);
  return values;
}

std::string RandomElement(std::mt19937& random, int depth) {
  static const char* const kElements[] = {"a", "b", "c", "n1", "n22", "x"};
  static const char* const kAttributes[] = {"a", "b", "c", "n3", "n45", "z"};
  const std::string name = kElements[random() % 6];
  std::string element = "<" + name;
  for (int i = random() % 12; i > 0; --i) {
    element += " " + std::string(kAttributes[random() % 6]) + "='" +
               std::string(1 + random() % 5, static_cast<char>('0' + random() % 10)) + "'";
  }
  // Elements at depth 4 are always empty, which limits a document to five levels.
  if (depth >= 4 || random() % 3 == 0) return element + "/>";
  element += ">";
  for (int i = random() % 5; i > 0; --i) {
    element += random() % 4 == 0 ? "text" : RandomElement(random, depth + 1);
  }
  return element + "</" + name + ">";
}

// The places where a node may be taken out or linked in, in document order.
void SlotsOf(Node** slot, std::vector<Node**>& slots) {
  // Lists the addresses of the pointers that hold nodes, not the nodes, so that a caller can
  // relink through them. For a(b) these are the root pointer and a's child pointer. Changing the
  // tree makes the list stale.
  for (; *slot != nullptr; slot = &(*slot)->next) {
    slots.push_back(slot);
    SlotsOf(&(*slot)->child, slots);
  }
}

void DeleteChain(Node* first) {
  std::vector<Node*> left = {first};
  while (!left.empty()) {
    Node* const node = left.back();
    left.pop_back();
    if (node == nullptr) continue;
    // Both links are saved before the node goes, because deleting a node does not delete its
    // children or siblings.
    left.push_back(node->next);
    left.push_back(node->child);
    delete node;
  }
}

// Holds trees and loose chains next to a record of what each node should contain. Step makes one
// random change to both, and Check then compares them. A node's tokens are compared for as long as
// it exists, its values only while the text they point into is alive.
class Model {
 public:
  Model() {
    for (auto& tree : trees_) tree = std::make_unique<XMLDOM_READER>(kNames);
  }
  ~Model() {
    for (Node* chain : kept_) DeleteChain(chain);
  }

  void Step() {
    const int i = random_() % kTrees;
    const int j = random_() % kTrees;
    switch (random_() % 8) {
      case 0:
      case 1:
        Read(i);
        break;
      case 2:
        // The two numbers may be equal, and a tree is not copied onto itself.
        if (i != j) Copy(i, j);
        break;
      case 3:
        Forget(i);
        trees_[i] = std::make_unique<XMLDOM_READER>(kNames);
        break;
      case 4:
        TakeOut(i);
        break;
      case 5:
        TakeOut(j);
        // LinkIn takes the newest kept chain, so this moves what was just taken from tree j, if it
        // had any node, into tree i.
        [[fallthrough]];
      case 6:
        LinkIn(i);
        break;
      default:
        DeleteOrMoveOut(i);
        break;
    }
    Check();
  }

 private:
  struct Facts {
    std::string tokens;
    std::string values;
    int text;  // Where the tokens point, as a number that no later text has.
  };

  void Learn(const Node& node, int text) {
    facts_[&node] = {TokensOf(node), texts_.contains(text) ? ValuesOf(node) : "", text};
  }

  // Must run before tree i is read again, assigned or replaced, since it walks the nodes that this
  // frees. Nodes taken out earlier keep their facts, but with the text's number gone only their
  // tokens are still compared.
  void Forget(int i) {
    std::vector<Node**> slots;
    SlotsOf(&trees_[i]->root, slots);
    for (Node** slot : slots) facts_.erase(*slot);
    texts_.erase(text_of_[i]);
    text_of_[i] = 0;
  }

  void Read(int i) {
    Forget(i);
    WriteFile("document.xml", RandomElement(random_, 0));
    ASSERT_EQ(trees_[i]->read("document.xml"), QEL_OK);
    // The number is entered before Learn runs, because Learn stores values only for a text that is
    // listed. Numbers start at 1, so 0 means no text.
    texts_.insert(text_of_[i] = ++last_text_);
    std::vector<Node**> slots;
    SlotsOf(&trees_[i]->root, slots);
    for (Node** slot : slots) Learn(**slot, text_of_[i]);
  }

  // A copy points into its own text where its source pointed into the source's.
  void Copy(int i, int j) {
    Forget(i);
    if (random_() % 2 == 0) {
      *trees_[i] = *trees_[j];
    } else {
      trees_[i] = std::make_unique<XMLDOM_READER>(*trees_[j]);
    }
    texts_.insert(text_of_[i] = ++last_text_);
    std::vector<Node**> sources;
    std::vector<Node**> copies;
    SlotsOf(&trees_[j]->root, sources);
    SlotsOf(&trees_[i]->root, copies);
    ASSERT_EQ(sources.size(), copies.size());
    for (size_t n = 0; n < copies.size(); ++n) {
      // Copies pair with their sources by document order. The reference stays valid while Learn
      // inserts, as a std::map does not move its elements.
      const Facts& source = facts_.at(*sources[n]);
      // If tree j has text 7 and the copy gets 9, nodes of text 7 are recorded under 9, while a
      // node linked in from text 4 stays under 4.
      Learn(**copies[n], source.text == text_of_[j] ? text_of_[i] : source.text);
      if (texts_.contains(source.text)) {
        EXPECT_EQ(facts_[*copies[n]].values, source.values);
      }
    }
  }

  void TakeOut(int i) {
    std::vector<Node**> slots;
    SlotsOf(&trees_[i]->root, slots);
    if (slots.empty()) return;
    Node** const slot = slots[random_() % slots.size()];
    Node* const node = *slot;
    *slot = std::exchange(node->next, nullptr);
    kept_.push_back(node);
  }

  // Anywhere: at the top, as the first child or after any node.
  void LinkIn(int i) {
    if (kept_.empty()) return;
    std::vector<Node**> nodes;
    SlotsOf(&trees_[i]->root, nodes);
    // SlotsOf lists only pointers that hold a node. Starting with the root pointer lets an empty
    // tree take one, and n nodes offer 2n + 1 places.
    std::vector<Node**> slots = {&trees_[i]->root};
    for (Node** slot : nodes) {
      slots.push_back(&(*slot)->next);
      slots.push_back(&(*slot)->child);
    }
    Node** const slot = slots[random_() % slots.size()];
    Node* const node = kept_.back();
    kept_.pop_back();
    node->next = *slot;
    *slot = node;
  }

  void DeleteOrMoveOut(int i) {
    if (random_() % 2 == 0 && !kept_.empty()) {
      const size_t n = random_() % kept_.size();
      std::vector<Node**> slots;
      SlotsOf(&kept_[n], slots);
      // The facts go first, since the slots lie inside the nodes that DeleteChain frees.
      for (Node** slot : slots) facts_.erase(*slot);
      DeleteChain(kept_[n]);
      kept_.erase(kept_.begin() + n);
      return;
    }
    std::vector<Node**> slots;
    SlotsOf(&trees_[i]->root, slots);
    if (slots.empty()) return;
    Node& node = **slots[random_() % slots.size()];
    arrays_.push_back(std::move(node.item.attributes));
    array_tokens_.push_back(TokensOfArray(arrays_.back()));
    // The node has lost its attributes but still points into the same text, so its facts are taken
    // anew under the old number.
    Learn(node, facts_.at(&node).text);
  }

  static std::string TokensOfArray(const iarray_r<Token>& attributes) {
    Node holder;
    holder.item.attributes = attributes;
    return TokensOf(holder);
  }

  // Every node is where one tree or chain holds it, holds what it held, and reads as it read.
  void Check() {
    std::set<const Node*> seen;
    const auto check_chain = [&](Node* const* first) {
      std::vector<Node**> slots;
      SlotsOf(const_cast<Node**>(first), slots);
      for (Node** slot : slots) {
        const Node& node = **slot;
        // Fails if a node can be reached from two places.
        ASSERT_TRUE(seen.insert(&node).second);
        const auto facts = facts_.find(&node);
        ASSERT_NE(facts, facts_.end());
        EXPECT_EQ(TokensOf(node), facts->second.tokens);
        if (texts_.contains(facts->second.text)) {
          EXPECT_EQ(ValuesOf(node), facts->second.values);
        }
      }
    };
    for (const auto& tree : trees_) check_chain(&tree->root);
    for (Node* const& chain : kept_) check_chain(&chain);
    // Each node seen has facts, so equal counts mean that no recorded node has dropped out of the
    // trees and chains.
    EXPECT_EQ(seen.size(), facts_.size());
    for (size_t n = 0; n < arrays_.size(); ++n) {
      EXPECT_EQ(TokensOfArray(arrays_[n]), array_tokens_[n]);
    }
  }

  // The fixed seed repeats the same sequence of numbers on each run.
  std::mt19937 random_{21};
  std::array<std::unique_ptr<XMLDOM_READER>, kTrees> trees_;
  std::array<int, kTrees> text_of_{};
  std::set<int> texts_;  // Those still alive.
  int last_text_ = 0;
  std::map<const Node*, Facts> facts_;  // Of every node in a tree or a kept chain.
  std::vector<Node*> kept_;
  std::vector<iarray_r<Token>> arrays_;  // Moved out of nodes.
  std::vector<std::string> array_tokens_;
};

TEST(XmlTreeModel, NodesTakenKeptLinkedCopiedAndDeletedAtRandom) {
  Model model;
  // An ASSERT in a helper leaves only that helper, so the loop itself has to look for failures
  // before it takes another step.
  for (int step = 0; step < kSteps && !testing::Test::HasFailure(); ++step) model.Step();
}

}  // namespace
}  // namespace qel::test
