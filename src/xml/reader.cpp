// How a reader comes by its document.
#include <qeldiag/xml/reader.h>

#include <cstring>
#include <string_view>

#include "xml/document_file.h"
#include "xml/scan.h"

using qel::xml::kScanPadding;

namespace {

constexpr std::string_view kFragmentStart = "<>";
constexpr std::string_view kFragmentEnd = "</>";

void CutSpaceAfterLastTag(buff_of<char>& text) {
  const std::string_view whole(text.str(), text.size());
  const size_t last = whole.find_last_not_of(" \t\r\n");
  if (last != whole.npos && whole[last] == '>') text.resize(last + 1);
}

}  // namespace

XML_READER::XML_READER(const TOKEN_ID* table) : names_(table) {}

XML_READER::XML_READER(const XML_READER& other) : names_(other.names_) { copy_document(other); }

XML_READER& XML_READER::operator=(const XML_READER& other) {
  if (this == &other) return *this;
  names_ = other.names_;
  copy_document(other);
  return *this;
}

XML_READER::~XML_READER() = default;

QELERR XML_READER::start(const char* file_name, const char* declaration, MKL mode) {
  mode_ = mode;
  const QELERR result = qel::xml::LoadDocument(text_, file_name);
  return result < 0 ? abandon(result) : init(declaration);
}

QELERR XML_READER::start_mem(const char* text, const char* declaration, MKL mode) {
  mode_ = mode;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  text_.set(text, length);
  return text_.size() == length ? init(declaration) : abandon(MEM_NOTENOUGH_ERR);
}

// The text holds no zero byte, since one would end the document.
QELERR XML_READER::init(const char* declaration) {
  if (text_.reserve_add(kFragmentStart.size() + kFragmentEnd.size() + kScanPadding) == nullptr) {
    return abandon(MEM_NOTENOUGH_ERR);
  }
  if (mode_ == kFragment) {
    text_.insert_at(0, kFragmentStart.data(), kFragmentStart.size());
    text_.add(kFragmentEnd.data(), kFragmentEnd.size());
  } else {
    CutSpaceAfterLastTag(text_);
  }
  position_ = text_.str();
  return spc_over() && chk_declaration(declaration) == 0 ? QEL_OK : API_FILEFORMAT_ERR;
}

void XML_READER::copy_document(const XML_READER& other) {
  mode_ = other.mode_;
  text_.reset();
  if (text_.reserve_add(other.text_.size() + kScanPadding) == nullptr) {
    throw abandon(MEM_NOTENOUGH_ERR);
  }
  text_.add(other.text_);
  position_ = text_.str() + (other.position_ - other.text_.str());
}

// Part of a document could pass for a whole one, since elements may be left open. Even the
// smallest buffer has the padding for an empty text.
QELERR XML_READER::abandon(QELERR failure) {
  text_.reset();
  position_ = text_.str();
  return failure;
}
