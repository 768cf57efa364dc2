/*
 * Gives the settings tests a fixture with a live collection and helpers that reach settings by
 * dotted path in the one global tree, StsManRoot. Reads come back as text, with failures and
 * absent settings in angle brackets, so that expectations can compare plain strings. Loading and
 * saving go through files with fixed names.
 */
#pragma once

#include <gmock/gmock.h>
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/handles.h>
#include <qeldiag/settings/tree.h>

#include <string>
#include <vector>

#include "support/scratch.h"

namespace qel::test {

inline constexpr SEnumTypeElement kBits[] = {{"NONE", 0}, {"A", 1}, {"B", 2}, {"C", 4}, {}};

// Collection 0 exists.
class WithCollections : public testing::Test {
 protected:
  WithCollections() { RmInitSettingsCollection(); }
};

// Null if there is no such node.
inline CStsTreeNode* Node(const char* path) {
  bool found = false;
  // A failed search still returns the nearest node it reached, so the flag decides, not the
  // pointer.
  CStsTreeNode* node = StsManRoot->SearchChildNode(path, &found);
  return found ? node : nullptr;
}

// The text, or the failure's code in angle brackets.
inline std::string TextOf(const CBaseSettingData& setting) {
  unsigned size = 0;
  // With a null buffer the call only reports the size needed; the second call fills a buffer that
  // large.
  tagSTSIRC result = setting.GetValueAsString(nullptr, &size);
  std::vector<char> text(size);
  if (result == STSIRC_OK) result = setting.GetValueAsString(text.data(), &size);
  return result == STSIRC_OK ? text.data() : "<" + std::to_string(result) + ">";
}

inline std::string TextOf(const char* path) {
  const CStsTreeNode* node = Node(path);
  return node == nullptr      ? "<no node>"
         : node->HasSetting() ? TextOf(*node->GetSetting())
                              : "<none>";
}

// Sets a setting, or gives a pending value to a name that has none.
inline tagSTSIRC SetText(const char* path, const char* text) {
  return StsManRoot->SearchOrCreateChildNode(path, nullptr)->GetSetting()->SetValueAsString(text);
}

inline int LoadText(std::string_view content, CStsTreeNode::LoadCallback callback = nullptr) {
  WriteFile("loaded.sts", content);
  return StsManRoot->LoadSubtree("loaded.sts", callback);
}

inline std::string SavedText(const char* path, bool full = false) {
  EXPECT_EQ(Node(path)->SaveSubtree("saved.sts", full, false), 1);
  return ReadFile("saved.sts");
}

inline QELERR TakeLastError() {
  // Read before the reset, which keeps one expected failure from being taken for the next one's.
  const QELERR last = GetRmTLSData()->error.last;
  kQelResetErrors();
  return last;
}

}  // namespace qel::test
