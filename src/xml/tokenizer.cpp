// The grammar: from a position in a reader's text to the next item.
#include <qeldiag/xml/reader.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/text/ascii.h"
#include "xml/name_index.h"
#include "xml/scan.h"

namespace qel::xml {

// Lives for one call of a reader. It works on a copy of the position, which can stay in a register
// where the reader's own would be reloaded after every store into a token.
class Tokenizer {
 public:
  using TOKEN = XML_READER::TOKEN;
  using ELEMENT = XML_READER::ELEMENT;

  explicit Tokenizer(XML_READER& reader)
      : reader_(reader),
        at_(reader.position_),
        index_(reader.names_.index_),
        is_fragment_(reader.mode_ == XML_READER::kFragment) {}
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  ~Tokenizer() { reader_.position_ = at_; }

  int Item(ELEMENT& element) {
    element.attributes.clear();
    while (*at_ != 0) {
      if (*at_ != '<' && !SkipGapBeforeTag()) return Text(element.name);
      if (at_[1] == '/') return EndTag(element.name);
      if (at_[1] == '?') return Instruction(element);
      if (at_[1] != '!') return StartTag(element);
      if (!SkipComment()) return kSyntaxError;
    }
    return XML_READER::kNoItem;
  }

  int Text(TOKEN& text) {
    if (!HasTextRow(table())) return kUnknownName;
    const char* end = at_;
    for (end = ScanTo<' ' - 1>(end, '<'); IsWhiteSpace(*end); end = ScanTo<' ' - 1>(end + 1, '<')) {
    }
    // XML has no place for the other control characters.
    if (*end != '<' && *end != 0) return kSyntaxError;
    const std::string_view raw = TakeUntil(end);
    if (*at_ == 0 && !is_fragment_) return kSyntaxError;
    Fill(text, {table()}, raw);
    return XML_READER::kText;
  }

  int Attribute(TOKEN& attribute) {
    return Attribute([&attribute]() -> TOKEN& { return attribute; });
  }

  // `slot` gives the token to fill. It is called once, even where the attribute fails, as late as
  // it can be: a new token's default state then costs no stores.
  int Attribute(auto slot) {
    // Most attributes are a short name, '=' and a short value in double quotes. One look at the
    // next sixteen bytes then finds both ends, where the general way takes two scans in a row.
    const Bytes bytes = BytesAt(at_);
    const unsigned quotes = BitsOf(bytes == '"');
    if (index_ != nullptr) {
      // Names mostly come in the order they came before, which tells where this one ends.
      if (const NameIndex::Ahead ahead = index_->QuotedAhead(bytes); ahead.row != nullptr) {
        const size_t value = ahead.length + 1;
        const unsigned closing =
            std::countr_zero((BitsOf(bytes < ' ') | quotes) >> value >> 1 | kPast) + 1;
        if ((quotes >> value >> closing & 1) != 0) {
          at_ += value;
          Fill(slot(), index_->Take(ahead), TakeUntil(at_ + closing + 1), true);
          return SkipSpace() ? 0 : kSyntaxError;
        }
      }
    }
    const unsigned name_length = std::countr_zero(BitsOf((bytes <= ' ') | (bytes == '=')) | kPast);
    const unsigned closing =
        std::countr_zero((BitsOf(bytes < ' ') | quotes) >> name_length >> 2 | kPast) + 2;
    const unsigned opening = BitsOf(bytes == '=') >> name_length & quotes >> (name_length + 1);
    if ((opening & quotes >> name_length >> closing & 1) != 0) {
      const Match match = Identify(TakeUntil(at_ + name_length));
      if (match.row == nullptr) return Failed(slot, kUnknownName);
      ++at_;
      Fill(slot(), match, TakeUntil(at_ + closing), true);
      return SkipSpace() ? 0 : kSyntaxError;
    }
    const Match match = Identify(TakeAttributeName());
    if (match.row == nullptr) return Failed(slot, kUnknownName);
    std::string_view value;
    if (!TakeValue(value)) return Failed(slot, kSyntaxError);
    Fill(slot(), match, value, true);
    return 0;
  }

  int Declaration(const char* expected) {
    if (!LooksAt("<?")) return 0;
    if (IsMisplacedDeclaration()) return kMisplaced;
    if (expected != nullptr) {
      return std::strncmp(at_ + 1, expected, std::strlen(expected)) == 0 ? 0 : kMisplaced;
    }
    if (!Skip("<?xml")) return kMisplaced;
    if (!SkipSpace()) return kSyntaxError;
    while (!Skip("?>")) {
      const std::string_view name = TakeAttributeName();
      if (name != "version" && name != "encoding" && name != "standalone") return kMisplaced;
      // Whatever the encoding claims to be, the loader has made the text UTF-8.
      if (std::string_view ignored; !TakeValue(ignored)) return kSyntaxError;
    }
    return SkipSpace() ? 0 : kSyntaxError;
  }

  // False at a control character.
  bool SkipSpace() {
    // Mostly one space, between attributes.
    if (!IsBlank(at_[1]) && *at_ == ' ') {
      ++at_;
      return true;
    }
    for (; IsBlank(*at_); ++at_) {
      if (*at_ != ' ' && !IsWhiteSpace(*at_)) return *at_ == 0;
    }
    return true;
  }

  bool SkipEquals() { return (Skip("=") || (SkipSpace() && Skip("="))) && SkipSpace(); }

 private:
  static constexpr int kSyntaxError = XML_READER::kSyntaxError;
  static constexpr int kUnknownName = XML_READER::kUnknownName;
  static constexpr int kMisplaced = XML_READER::kMisplaced;
  static constexpr unsigned kPast = 1u << sizeof(Bytes);  // Stands for no match among the bytes.

  const Row* table() const { return reader_.names_.table_; }

  Match Identify(std::string_view name) const {
    return index_ != nullptr ? index_->FindNext(name) : SearchTable(table(), name);
  }

  void Fill(TOKEN& token, Match match, std::string_view raw, bool in_attribute = false) const {
    token.id = match.row->id;
    token.length = static_cast<int>(raw.size());
    token.raw = raw.data();
    token.name_rest = match.rest;
    token.in_attribute_ = in_attribute;
    token.in_fragment_ = is_fragment_;
  }

  static int Failed(auto slot, int failure) {
    slot();
    return failure;
  }

  // The padding makes it safe to compare a few bytes beyond the terminator.
  bool LooksAt(std::string_view literal) const {
    return std::memcmp(at_, literal.data(), literal.size()) == 0;
  }

  bool Skip(std::string_view literal) {
    if (!LooksAt(literal)) return false;
    at_ += literal.size();
    return true;
  }

  std::string_view TakeUntil(const char* end) { return {std::exchange(at_, end), end}; }

  std::string_view TakeAttributeName() { return TakeUntil(ScanTo<' '>(at_, '=')); }

  // From behind an attribute's name to what follows the attribute.
  bool TakeValue(std::string_view& value) {
    if (!SkipEquals()) return false;
    const char quote = *at_;
    if (quote == '"' || quote == '\'') {
      const char* end = at_;
      do {
        end = ScanTo<' ' - 1>(end + 1, quote);
      } while (*end != quote && IsWhiteSpace(*end));
      if (*end != quote) return false;
      value = TakeUntil(end + 1);
    } else {
      value = TakeUntil(ScanTo<' '>(at_, '>'));
      if (*at_ == 0) return false;
    }
    return SkipSpace();
  }

  // Moves only if what stands before the next tag is no text.
  bool SkipGapBeforeTag() {
    if (is_fragment_) return false;
    const char* end = at_;
    if (HasTextRow(table())) {
      while (*end == '\n' || *end == '\r') ++end;
    } else {
      while (IsBlank(*end) && *end != 0) ++end;
    }
    if (*end != '<') return false;
    at_ = end;
    return true;
  }

  bool SkipComment() {
    constexpr std::string_view kEnd = "-->";
    const char* const end = Skip("<!--") ? std::strstr(at_, kEnd.data()) : nullptr;
    if (end == nullptr) return false;
    for (; at_ != end; ++at_) {
      if (IsBlank(*at_) && *at_ != ' ' && !IsWhiteSpace(*at_)) return false;
    }
    at_ = end + kEnd.size();
    return SkipSpace();
  }

  // The XML declaration may only open the document: after white space or anywhere later, an
  // instruction of that name is an error. Other names that start with "xml" are the caller's.
  bool IsMisplacedDeclaration() const {
    if (at_ == reader_.text_.str()) return false;
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    const char* const name = at_ + 2;
    return lower(name[0]) == 'x' && lower(name[1]) == 'm' && lower(name[2]) == 'l' &&
           (IsBlank(name[3]) || name[3] == '?' || name[3] == '>');
  }

  // 0 when the name is known; the white space behind it is skipped.
  int Name(TOKEN& name, const char* end) {
    const std::string_view raw = TakeUntil(end);
    const Match match = Identify(raw);
    if (match.row == nullptr) return kUnknownName;
    Fill(name, match, raw);
    return SkipSpace() ? 0 : kSyntaxError;
  }

  // 0 when a name and attributes lead up to `closer` or '>'.
  int NameAndAttributes(ELEMENT& element, char closer) {
    // An instruction's own '?' belongs to its name.
    const char* const search_from = closer == '?' ? at_ + 1 : at_;
    int result = Name(element.name, ScanTo<' '>(search_from, closer, '>'));
    while (result == 0 && *at_ != closer && *at_ != '>') {
      // Without memory for the token, nothing of the attribute is taken.
      const char* const start = at_;
      result = Attribute([this, &element, start]() -> TOKEN& {
        try {
          return element.attributes.add();
        } catch (QELERR) {
          at_ = start;
          throw;
        }
      });
    }
    return result;
  }

  int StartTag(ELEMENT& element) {
    ++at_;
    if (const int failure = NameAndAttributes(element, '/')) return failure;
    if (Skip(">")) return XML_READER::kStartTag;
    return Skip("/>") ? XML_READER::kEmptyElement : kSyntaxError;
  }

  int Instruction(ELEMENT& element) {
    if (IsMisplacedDeclaration()) return kMisplaced;
    ++at_;
    if (const int failure = NameAndAttributes(element, '?')) return failure;
    if (Skip("?>")) return XML_READER::kInstruction;
    return *at_ == '?' ? kSyntaxError : kMisplaced;
  }

  int EndTag(TOKEN& name) {
    at_ += std::strlen("</");
    if (const int failure = Name(name, ScanTo<' '>(at_, '>'))) return failure;
    return Skip(">") ? XML_READER::kEndTag : kSyntaxError;
  }

  XML_READER& reader_;
  const char* at_;
  const NameIndex* const index_;
  const bool is_fragment_;
};

}  // namespace qel::xml

using qel::xml::Tokenizer;

[[gnu::flatten]] int XML_READER::next_item(ELEMENT& element) {
  return Tokenizer(*this).Item(element);
}

int XML_READER::get_element(ELEMENT* element) {
  const int kind = next_item(*element);
  // The end reads as a text that no tag follows.
  return kind != kNoItem ? kind : Tokenizer(*this).Text(element->name);
}

int XML_READER::chk_declaration(const char* declaration) {
  return Tokenizer(*this).Declaration(declaration);
}

int XML_READER::get_attr_pair(TOKEN* attribute) { return Tokenizer(*this).Attribute(*attribute); }
bool XML_READER::spc_over() { return Tokenizer(*this).SkipSpace(); }
bool XML_READER::eq_over() { return Tokenizer(*this).SkipEquals(); }
bool XML_READER::cool_spc(const char* position) { return qel::xml::IsBlank(*position); }
