// The characters that entities stand for. A name is what stands between '&' and ';'.
#pragma once

#include <string_view>

namespace qel::xml {

// For an unknown name. No document may refer to character 0.
inline constexpr char32_t kNoCharacter = 0;

// The five predefined entities, and character references.
char32_t XmlEntity(std::string_view name);
// The symbols and Greek letters of HTML 4, and a few of MathML.
char32_t HtmlEntity(std::string_view name);

}  // namespace qel::xml
