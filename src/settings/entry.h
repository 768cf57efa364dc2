// One entry of a settings file or a registry key, and the line that stands for it in a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::settings {

inline constexpr std::string_view kFullMark = "FULL";
inline constexpr std::string_view kPartMark = "PART";

struct Entry {
  // "name" or "name : origin".
  std::string Title() const { return origin ? name + " : " + *origin : name; }

  std::string name;
  std::optional<std::string> origin;  // The node that this one is a clone of.
  std::string text;
  bool has_value = true;  // Otherwise the entry is only the node.
};

// What stands before an entry, as in ":glb::int:Name = 7".
struct Directives {
  bool threshold = false;
  bool global = false;
  bool is_default = false;
  bool string = false;
  bool integer = false;
  std::vector<std::string> words;  // Those of "thr_" and "mod_".
};

struct Line {
  Directives directives;
  std::optional<Entry> entry;
  bool malformed = false;  // It may have an entry all the same.
};

// Takes the next line that is neither blank nor a comment off the rest of a file.
std::optional<Line> TakeLine(std::string_view& file);

// Without the line end.
std::string LineOf(const Entry& entry);

// A registry value has the entry's text as its data, and the rest in its name.
std::string RegistryNameOf(const Entry& entry);
Entry EntryOfRegistryValue(std::string_view name, std::string_view data);

}  // namespace qel::settings
