/*
 * Exercises the tree of named settings: lookup and order of nodes, cloning, deletion, links,
 * copying, loading and dumping. The tests declare settings through typed handles, change the tree
 * through its nodes, then read back by path, so that they see what the tree holds and not just
 * what a handle says. Links get the closest look, because a name below a link is resolved through
 * the link's present text in the current collection.
 */
#include "settings/settings_support.h"

namespace qel::test {
namespace {

using SettingsTree = WithCollections;
using Names = std::vector<std::string>;

Names ChildrenOf(const CStsTreeNode* node, bool all = true) {
  Names names;
  // Each call takes the child returned before and yields the next one; null both starts and ends
  // the walk.
  for (CStsTreeNode* child = nullptr; (child = node->EnumerateChildNodes(child, all));) {
    names.push_back(child->GetSymbolicName());
  }
  return names;
}

TEST_F(SettingsTree, NamesIgnoreCaseAndChildrenAreOrdered) {
  for (const char* name : {"Top.b.Deep", "TOP.A_", "top.Ab", "Top.a"}) CIntSetting(name, 0, 1);
  CIntSetting("Top.Aa", HIDDEN, 1);
  // Names compare as if in lower case: '_' sorts before 'a' but after 'A', so Top.A_ comes ahead
  // of Top.Aa. A node keeps the spelling it was first given, which is why TOP.A_ is listed below
  // Top. The trailing dot in the path is ignored.
  EXPECT_EQ(ChildrenOf(Node("top.")), Names({"Top.a", "Top.A_", "Top.Aa", "Top.Ab", "Top.b"}));
  EXPECT_EQ(ChildrenOf(Node("Top"), false), Names({"Top.a", "Top.A_", "Top.Ab", "Top.b"}));
  // Top.b.Deep is a grandchild, so it is no valid place to continue from.
  EXPECT_EQ(Node("Top")->EnumerateChildNodes(Node("Top.b.Deep"), true), nullptr);

  bool found = true;
  EXPECT_EQ(Node("Top")->SearchChildNode("B.missing.x", &found), Node("Top.b"));
  EXPECT_FALSE(found);
  // Adding a node that exists returns it if it has no setting, as with Top.b; Top.a carries one
  // and yields null.
  EXPECT_EQ(StsManRoot->AddChildNode("Top.b", nullptr), Node("Top.b"));
  EXPECT_EQ(StsManRoot->AddChildNode("Top.a", nullptr), nullptr);

  char no_node[] = "NODE";
  EXPECT_EQ(CStsTreeNode::CheckHandle(reinterpret_cast<QELSTSSTRUCT*>(no_node)), nullptr);
  EXPECT_EQ(CStsTreeNode::CheckHandle(reinterpret_cast<QELSTSSTRUCT*>(StsManRoot)), StsManRoot);
}

TEST_F(SettingsTree, ClonesFollowTheirOrigin) {
  CIntSetting dpi("Scan.Dpi", 0, 300);
  dpi = 200;
  CStsTreeNode* clone = Node("Scan")->Cloning("Photo");
  // A clone of a clone counts as a clone of the first origin: Film is made from Photo but names
  // Scan. Values are copied at the moment of cloning, so Photo.Dpi stays 200 when Scan.Dpi goes to
  // 100.
  EXPECT_EQ(clone->Cloning("Film")->GetCloneOrigin(), Node("Scan"));
  dpi = 100;
  EXPECT_EQ(TextOf("Photo.Dpi"), "200");
  EXPECT_TRUE(Node("Photo.Dpi")->GetSetting()->IsSetFlg(CLONEDBIT | USER));

  // The text waits in Photo before the setting exists. Creating it in Scan creates it in both
  // clones too: Photo takes the waiting B, while Film, which has no text, gets the default 1,
  // which is A.
  SetText("Photo.Later.Mode", "B");
  CreateEnumSetting("Scan.Later.Mode", 0, kBits, 1);
  EXPECT_EQ(ChildrenOf(Node("Film")), Names({"Film.dpi", "Film.Later"}));
  EXPECT_EQ(TextOf("Film.Later.Mode") + TextOf("Photo.Later.Mode"), "AB");
  // Reserved data is shared between the clones, so what is set through Film.Later is read through
  // Photo.Later.
  Node("Film.Later")->SetReservedData(8);
  EXPECT_EQ(Node("Photo.Later")->GetReservedData(), 8);

  clone->SetSubtreeToDefault(false, false);
  EXPECT_EQ(TextOf("Photo.Dpi"), "200");
  // Only with true does the clone's value give way, and then to the declared default 300, not to
  // the 200 it was cloned with.
  clone->SetSubtreeToDefault(true, false);
  EXPECT_EQ(TextOf("Photo.Dpi"), "300");
}

TEST_F(SettingsTree, CloningThatIsRefused) {
  CIntSetting("A.X", 0, 1);
  CStringSetting("Link", SLINK, "A");
  // The names cover the origin itself in other case, places inside the origin, and links both as
  // the source and on the way to the target.
  for (const auto& [origin, name] : {std::pair{"", "B"},
                                     {"A", "a"},
                                     {"A", ""},
                                     {"A", "A.Y"},
                                     {"A", "a.x.y"},
                                     {"A", "Link.Y"},
                                     {"Link", "B"},
                                     {"Link.X", "B"}}) {
    EXPECT_EQ(Node(origin)->Cloning(name), nullptr) << origin << " as " << name;
    // Taking the error also clears it, so each round proves its own refusal.
    EXPECT_EQ(TakeLastError(), STSMN_OPNOTALLOWED_ERR);
  }
  EXPECT_EQ(ChildrenOf(Node("A")), Names({"A.X"}));
}

TEST_F(SettingsTree, DeletingTakesClonesAlong) {
  CIntSetting("Top.A.X", USER, 1);
  Node("Top.A")->Cloning("B");
  CIntSetting("Top.Fixed", 0, 1);
  SetText("Top.Pending", "1");

  // False means that something was left. Top.A.X goes because of USER; Top.Fixed lacks that flag
  // and stays even when the second call, with true, removes the pending text as well.
  EXPECT_FALSE(Node("Top")->DeleteAllChildren(false));
  EXPECT_EQ(ChildrenOf(Node("Top")), Names({"Top.Fixed", "Top.Pending"}));
  EXPECT_FALSE(Node("Top")->DeleteAllChildren(true));
  EXPECT_EQ(ChildrenOf(Node("Top")), Names({"Top.Fixed"}));

  const CIntSetting inner("Inner", USER, 1);
  CIntSetting("Inner.X", 0, 1);
  EXPECT_TRUE(StsManRoot->DeleteChildNode(Node("Inner"), false));
  // The node has to stay for its child Inner.X, which is not USER, but its own setting is gone.
  // The handle then reads -1.
  EXPECT_EQ(TextOf("Inner"), "<none>");
  EXPECT_EQ(inner, -1);
}

TEST_F(SettingsTree, ReferencesFollowTheLinkOfEachCollection) {
  CIntSetting through("Link.X", ASREFERENCE, 0);
  const CIntSetting a("A.X", 0, 1), b("B.X", 0, 2);
  // There is no link yet, so the write has no target and is lost: once the link leads to A, the
  // value read is 1, not 5.
  through = 5;
  EXPECT_EQ(through, -1);

  CStringSetting link("Link", SLINK, "A");
  EXPECT_EQ(through, 1);
  const int other = RmCreateSettingsCollection(0);
  {
    const CSIDSwitch in(other);
    // The link is turned in this collection only. The addition therefore lands in its B.X, 2 + 10
    // = 12, while collection 0 still reads A.X until the values are copied over.
    link = "b";
    through += 10;
    EXPECT_EQ(b, 12);
  }
  EXPECT_EQ(through, 1);
  EXPECT_TRUE(StsManRoot->CopyValues(other, 0, true));
  EXPECT_EQ(through, 12);

  for (const char* bad : {"Missing", "Link", "Link.X"}) {
    link = bad;
    // A target that is missing, the link itself or a name below it is refused, and the link ends
    // up empty instead of keeping its former text.
    EXPECT_TRUE(link.is_empty()) << bad;
    EXPECT_EQ(TextOf("Link.X"), "<-2>");
  }
  int examined = 0;
  const auto* reference = static_cast<CRefSettingData*>(Node("Link.X")->GetSetting());
  // Collection 0 has an empty link by now, but the other one still points to B, so the search
  // succeeds on the second collection it examines.
  EXPECT_EQ(reference->GetFirstValidValue(&examined), b.operator->());
  EXPECT_EQ(examined, 2);
}

TEST_F(SettingsTree, GlobalLinkTurnsInEveryCollection) {
  const CIntSetting a("A.X", 0, 1), b("B.X", 0, 2);
  CStringSetting link("Link", SLINK | GLOBAL, "A");
  EXPECT_EQ(TextOf("Link.X"), "1");
  const int other = RmCreateSettingsCollection(0);
  // A global link has one text for all collections, so the change made in collection 0 also shows
  // in the other.
  link = "B";
  const CSIDSwitch in(other);
  EXPECT_EQ(TextOf("Link.X"), "2");
}

TEST_F(SettingsTree, ReferenceOutlivesItsTarget) {
  SetText("A.X", "3");
  CStringSetting("Link", SLINK, "A");
  EXPECT_EQ(TextOf("Link.X"), "3");
  // Declared while A.X is still only a pending text. The later declaration of A.X turns that text
  // into its value 3, and the reference keeps working.
  const CIntSetting through("Link.X", 0, 0);

  CIntSetting("A.X", USER, 1);
  EXPECT_EQ(through, 3);
  EXPECT_TRUE(Node("A")->DeleteAllChildren(false));
  EXPECT_EQ(through, -1);
}

TEST_F(SettingsTree, LinksThatLoopLeadNowhere) {
  // A link accepts only an existing node as its target, so B must be there before A can point to
  // it.
  StsManRoot->AddChildNode("B", nullptr);
  CStringSetting("A", SLINK, "B");
  CStringSetting("B", SLINK, "A");
  EXPECT_EQ(TextOf("A.X"), "<-2>");
}

TEST_F(SettingsTree, MisspeltNameStillLeadsToProcessingMode) {
  const CIntSetting level("Converters.Text.PDF.ProcessingMode.Level", 0, 1);
  EXPECT_EQ(LoadText("Converters.Text.PDF.ProccesingMode.Level = 4"), 1);
  EXPECT_EQ(level, 4);
  // The value went into the existing node; a count of 2 would mean that the misspelt name had made
  // a node of its own.
  EXPECT_EQ(ChildrenOf(Node("Converters.Text.PDF"), false).size(), 1);
}

TEST_F(SettingsTree, CopyOfANodeIsDeep) {
  CIntSetting x("A.B.X", 0, 1);
  x = 2;
  CStsTreeNode copy(*Node("A"));
  x = 3;
  EXPECT_EQ(TextOf(*copy.SearchChildNode("B.X", nullptr)->GetSetting()), "2");

  *Node("A") = *Node("A.B");
  // The source lies inside the node being replaced, so its contents must be taken over before the
  // old children go.
  EXPECT_EQ(ChildrenOf(Node("A")), Names({"A.X"}));
  EXPECT_EQ(TextOf("A.X"), "3");
}

TEST_F(SettingsTree, DumpFieldsAndFilters) {
  CreateEnumSetting("D.Enum", INFO | GLOBAL, kBits, 3);
  CIntSetting("D.Int", 0, 1) = 2;
  CStringSetting("D.Link", SLINK | HIDDEN, "");
  // Looking up a name below a link is enough to create a reference node there, which is why
  // D.Link.X appears in the dump.
  Node("D.Link.X");
  const auto dump = [] {
    kQelOpenU8("dump", QELF_CREATE | QELF_WRITE, &CStsTreeNode::dump_filedesc);
    EXPECT_TRUE(Node("D")->DumpSubtree());
    // Closed before reading, so that the file is complete.
    kQelClose(CStsTreeNode::dump_filedesc);
    return ReadFile("dump");
  };

  CStsTreeNode::dump_format = 15;
  EXPECT_EQ(dump(),
            "D.Enum, ENUM, |INFO|GLOBAL, B|A, {NONE(0), A(1), B(2), C(4)}\r\n"
            "D.Int, INT, DEFAULT, 2\r\n"
            "D.Link, STRING, HIDDEN, \r\n"
            "D.Link.X, ERROR!!!, |DONTSAVE, !!! VALUELESS !!!\r\n");
  // Format 0 leaves just the names. The negated type filter drops the reference D.Link.X and the
  // negated flags drop D.Enum. Asking for values that are not default then drops D.Link too, since
  // the earlier filters stay in force.
  CStsTreeNode::dump_format = 0;
  CStsTreeNode::dump_type = STSTYPES::REFERENCE;
  CStsTreeNode::dump_negtype = true;
  CStsTreeNode::dump_flgs = INFO | GLOBAL;
  CStsTreeNode::dump_negflgs = true;
  EXPECT_EQ(dump(), "D.Int\r\nD.Link\r\n");
  CStsTreeNode::dump_isdefault = 0;
  EXPECT_EQ(dump(), "D.Int\r\n");
  // The count runs on over all dumps: 4 + 2 + 1.
  EXPECT_EQ(CStsTreeNode::dump_numofwritten, 7);
}

}  // namespace
}  // namespace qel::test
