/*
 * Turns the name of a character reference into its code point, or into kNoCharacter if it stands
 * for none. XmlEntity sends names that start with '#' to the number parser and looks up the rest
 * among the five names of XML; HtmlEntity knows only its own table. Both tables are constant and
 * searched by bisection, so their order matters. The two functions do not fall back on each other,
 * so a caller that wants both sets has to ask both.
 */
#include "xml/entities.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "runtime/text/utf_rules.h"

namespace qel::xml {
namespace {

// The name is stored bare, without the ampersand and the semicolon, and a name to be looked up
// must come in the same form.
struct Entity {
  std::string_view name;
  char32_t code;
};

constexpr Entity kXmlEntities[] = {
    {"amp", '&'}, {"apos", '\''}, {"gt", '>'}, {"lt", '<'}, {"quot", '"'}};

// Sorted by character code, so capitals come before small letters: "Zeta" stands before "alpha",
// and "dArr" before "darr". Case counts: "Delta" is 0x0394 and "delta" is 0x03B4. The five XML
// names are not repeated here.
constexpr Entity kHtmlEntities[] = {{"Alpha", 0x0391},       {"Beta", 0x0392},
                                    {"Chi", 0x03A7},         {"Delta", 0x0394},
                                    {"Epsilon", 0x0395},     {"Eta", 0x0397},
                                    {"Gamma", 0x0393},       {"Gammad", 0x03DC},
                                    {"Iota", 0x0399},        {"Kappa", 0x039A},
                                    {"Lambda", 0x039B},      {"Mu", 0x039C},
                                    {"Nu", 0x039D},          {"Omega", 0x03A9},
                                    {"Omicron", 0x039F},     {"Phi", 0x03A6},
                                    {"Pi", 0x03A0},          {"Psi", 0x03A8},
                                    {"Rho", 0x03A1},         {"Sigma", 0x03A3},
                                    {"Tau", 0x03A4},         {"Theta", 0x0398},
                                    {"Upsilon", 0x03A5},     {"Xi", 0x039E},
                                    {"Zeta", 0x0396},        {"alpha", 0x03B1},
                                    {"and", 0x2227},         {"ang", 0x2220},
                                    {"asymp", 0x2248},       {"backepsilon", 0x03F6},
                                    {"beta", 0x03B2},        {"cap", 0x2229},
                                    {"cent", 0x00A2},        {"chi", 0x03C7},
                                    {"clubs", 0x2663},       {"cong", 0x2245},
                                    {"copy", 0x00A9},        {"crarr", 0x21B5},
                                    {"cup", 0x222A},         {"dArr", 0x21D3},
                                    {"darr", 0x2193},        {"delta", 0x03B4},
                                    {"diams", 0x2666},       {"empty", 0x2205},
                                    {"epsilon", 0x03B5},     {"equiv", 0x2261},
                                    {"eta", 0x03B7},         {"euro", 0x20AC},
                                    {"exist", 0x2203},       {"forall", 0x2200},
                                    {"gamma", 0x03B3},       {"gammad", 0x03DD},
                                    {"ge", 0x2265},          {"hArr", 0x21D4},
                                    {"harr", 0x2194},        {"hearts", 0x2665},
                                    {"infin", 0x221E},       {"int", 0x222B},
                                    {"iota", 0x03B9},        {"isin", 0x2208},
                                    {"kappa", 0x03BA},       {"lArr", 0x21D0},
                                    {"lambda", 0x03BB},      {"larr", 0x2190},
                                    {"le", 0x2264},          {"lowast", 0x2217},
                                    {"minus", 0x2212},       {"mu", 0x03BC},
                                    {"nabla", 0x2207},       {"nbsp", 0x00A0},
                                    {"ne", 0x2260},          {"ni", 0x220B},
                                    {"notin", 0x2209},       {"nsub", 0x2284},
                                    {"nu", 0x03BD},          {"omega", 0x03C9},
                                    {"omicron", 0x03BF},     {"oplus", 0x2295},
                                    {"or", 0x2228},          {"otimes", 0x2297},
                                    {"part", 0x2202},        {"perp", 0x22A5},
                                    {"phi", 0x03C6},         {"pi", 0x03C0},
                                    {"piv", 0x03D6},         {"pound", 0x00A3},
                                    {"prod", 0x220F},        {"prop", 0x221D},
                                    {"psi", 0x03C8},         {"rArr", 0x21D2},
                                    {"radic", 0x221A},       {"rarr", 0x2192},
                                    {"reg", 0x00AE},         {"rho", 0x03C1},
                                    {"sdot", 0x22C5},        {"sigma", 0x03C3},
                                    {"sigmaf", 0x03C2},      {"sim", 0x223C},
                                    {"spades", 0x2660},      {"straightepsilon", 0x03F5},
                                    {"straightphi", 0x03D5}, {"sub", 0x2282},
                                    {"sube", 0x2286},        {"sum", 0x2211},
                                    {"sup", 0x2283},         {"supe", 0x2287},
                                    {"tau", 0x03C4},         {"there4", 0x2234},
                                    {"theta", 0x03B8},       {"thetasym", 0x03D1},
                                    {"uArr", 0x21D1},        {"uarr", 0x2191},
                                    {"upsih", 0x03D2},       {"upsilon", 0x03C5},
                                    {"varkappa", 0x03F0},    {"varrho", 0x03F1},
                                    {"xi", 0x03BE},          {"yen", 0x00A5},
                                    {"zeta", 0x03B6}};

// The bisection in CodeOfName would miss entries of an unsorted table without any error, so a new
// entry in the wrong place stops the build instead.
static_assert(std::ranges::is_sorted(kXmlEntities, {}, &Entity::name));
static_assert(std::ranges::is_sorted(kHtmlEntities, {}, &Entity::name));

char32_t CodeOfName(std::span<const Entity> entities, std::string_view name) {
  // This finds the first entry that is not less than the name, which need not be equal: "am" lands
  // on "amp" and is turned down by the comparison below. A name after the last entry gives end(),
  // which must be tested before it is dereferenced.
  const auto found = std::ranges::lower_bound(entities, name, {}, &Entity::name);
  return found != entities.end() && found->name == name ? found->code : kNoCharacter;
}

// Takes what follows the '#': "65" and "x41" both give 65. Only a small x announces hexadecimal
// digits; "X41" is read as decimal, stops at once and gives kNoCharacter.
char32_t CodeOfNumber(std::string_view digits) {
  const bool is_hex = digits.starts_with('x');
  if (is_hex) digits.remove_prefix(1);
  // from_chars leaves the value alone when it fails, so this start value is also the answer for
  // failures that the test of the end does not notice. With no digits, as in "" or "x", the end is
  // reached at once; with too many, as in "4294967296", all digits are consumed though the number
  // does not fit.
  uint32_t code = kNoCharacter;
  const char* const end = std::from_chars(digits.begin(), digits.end(), code, is_hex ? 16 : 10).ptr;
  // Every character has to be used up: "6A" stops at the 'A' and is refused rather than read as 6.
  // The second test refuses numbers that fit 32 bits but lie past the last code point, such as
  // "x110000".
  return end == digits.end() && code <= utf::kLastCodePoint ? code : kNoCharacter;
}

}  // namespace

char32_t XmlEntity(std::string_view name) {
  return name.starts_with('#') ? CodeOfNumber(name.substr(1)) : CodeOfName(kXmlEntities, name);
}

// Numbers are not handled here: "#65" is looked up like any name and gives kNoCharacter.
char32_t HtmlEntity(std::string_view name) { return CodeOfName(kHtmlEntities, name); }

}  // namespace qel::xml
