#include <qeldiag/settings/tree.h>

#include <iterator>

#include "runtime/text/format.h"
#include "settings/secrets.h"
#include "settings/text_buffer.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace {

constexpr uint32_t kAnyFlags = 0xFFFFFFFF;
constexpr int kAnyValue = -1;

enum Field : uint32_t { kType = 1, kFlags = 2, kValue = 4, kElements = 8 };

constexpr std::string_view kTypeWords[] = {"UNDEFINED",    "ENUM",       "INT",        "DOUBLE",
                                           "BOOL",         "STRING",     "USTRING",    "ARRAY_INT",
                                           "ARRAY_DOUBLE", "ARRAY_ENUM", "ARRAY_BOOL", "SET"};

// From the lowest bit up.
constexpr std::string_view kFlagWords[] = {
    "HIDDEN", "|INFO",     "|DONTSAVE",      "|GLOBAL",    "|ENCRYPT",
    "|USER",  "|BITFIELD", "|STAYINPENDING", "|CLONEDBIT", "|DONTSETTODEFAULT"};

void Write(std::string_view text) {
  if (!text.empty()) kQelWrite(CStsTreeNode::dump_filedesc, text.data(), text.size(), nullptr);
}

bool HasElements(STSTYPES type) {
  return type == STSTYPES::ENUM || type == STSTYPES::ARRAY_ENUM || type == STSTYPES::SET;
}

bool WriteRecord(const CStsTreeNode& node) {
  const auto begins = [](Field field) {
    const bool wanted = (CStsTreeNode::dump_format & field) != 0;
    if (wanted) Write(", ");
    return wanted;
  };
  Write(node.GetSymbolicName());
  if (begins(kType)) node.DumpWriteType();
  if (begins(kFlags)) node.DumpWriteFlags();
  const bool value_shown = !begins(kValue) || node.DumpWriteValue();
  if (HasElements(node.GetSetting()->GetType()) && begins(kElements)) node.DumpWriteEnumType();
  Write("\r\n");
  ++CStsTreeNode::dump_numofwritten;
  return value_shown;
}

}  // namespace

constinit HQELFILE CStsTreeNode::dump_filedesc = 0;
constinit uint32_t CStsTreeNode::dump_format = 0;
constinit STSTYPES CStsTreeNode::dump_type = STSTYPES::ANY;
constinit bool CStsTreeNode::dump_negtype = false;
constinit uint32_t CStsTreeNode::dump_flgs = kAnyFlags;
constinit bool CStsTreeNode::dump_negflgs = false;
constinit int CStsTreeNode::dump_isdefault = kAnyValue;
constinit uint32_t CStsTreeNode::dump_numofwritten = 0;

// No lock is held while the file is written.
bool CStsTreeNode::DumpSubtree() {
  const bool wanted = HasSetting() && DumpMatchType() && DumpMatchFlags() && DumpMatchValue();
  bool all_shown = !wanted || WriteRecord(*this);
  for (CStsTreeNode* child = nullptr; (child = EnumerateChildNodes(child, /*all=*/true));) {
    all_shown &= child->DumpSubtree();
  }
  return all_shown;
}

bool CStsTreeNode::DumpMatchType() const {
  return dump_type == STSTYPES::ANY || (setting_->GetType() == dump_type) != dump_negtype;
}

bool CStsTreeNode::DumpMatchFlags() const {
  return dump_flgs == kAnyFlags || setting_->IsSetFlg(dump_flgs) != dump_negflgs;
}

bool CStsTreeNode::DumpMatchValue() const {
  return dump_isdefault == kAnyValue || setting_->IsDefault() == (dump_isdefault != 0);
}

void CStsTreeNode::DumpWriteType() const {
  const auto type = static_cast<size_t>(setting_->GetType());
  Write(type < std::size(kTypeWords) ? kTypeWords[type] : "ERROR!!!");
}

void CStsTreeNode::DumpWriteFlags() const {
  std::string words;
  for (size_t bit = 0; bit < std::size(kFlagWords); ++bit) {
    if (setting_->IsSetFlg(1U << bit)) words += kFlagWords[bit];
  }
  Write(words.empty() ? "DEFAULT" : words);
}

bool CStsTreeNode::DumpWriteValue() const {
  std::string text;
  const tagSTSIRC result = FetchText(text, *setting_);
  if (result == STSIRC_VALUELESS) text = "!!! VALUELESS !!!";
  if (result == STSIRC_NO_CRYPTO) text = kSecretPlaceholder;
  Write(text);
  return result != STSIRC_NO_CRYPTO;
}

void CStsTreeNode::DumpWriteEnumType() const {
  const CEnumType* names = State::Of(*setting_).names();
  if (names == nullptr) return;
  Write("{");
  for (int i = 0; i < names->GetNumOfAllEnums(); ++i) {
    const SEnumTypeElement& element = names->GetElements()[i];
    Write(qel::Format("%s%s(%d)", i == 0 ? "" : ", ", element.name, element.value));
  }
  Write("}");
}
