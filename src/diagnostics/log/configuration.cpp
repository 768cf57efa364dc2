/*
 * Turns the text of a logging configuration into a LogConfiguration in one pass. ConfigReader
 * looks up the first token of a statement in a keyword table, which tells where the statement may
 * stand, what shape it has and which method handles its values. At top level those methods write
 * to the configuration's own fields and defaults, inside a section to the newest module or marker,
 * or to a dump kept aside until its end keyword. Finish runs last, because modules fall back on
 * defaults that may stand after them. The first mistake ends the reading, and the caller gets
 * null.
 */
#include "diagnostics/log/configuration.h"

#include <algorithm>
#include <initializer_list>

#include "diagnostics/data_folder.h"
#include "diagnostics/log/config_tokens.h"
#include "diagnostics/log/leading_number.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "runtime/text/path_text.h"

namespace qel::diagnostics {
namespace {

// Where a statement stands.
enum Context : unsigned {
  // Single bits, because a keyword's contexts are a mask; the reader itself stands in exactly one.
  kTop = 1,
  kModule = 2,
  kObjectDump = 4,
  kGraphicDump = 8,
  kMarker = 16,
  kAnyDump = kObjectDump | kGraphicDump,
};

enum Shape {
  kSection,   // keyword
  kSingle,    // keyword = value
  kList,      // keyword = value value ...
  kVariable,  // keyword name = value
};

template <class T>
using WordTable = std::initializer_list<std::pair<std::string_view, T>>;

bool HasName(const auto& definitions, std::string_view name) {
  return std::any_of(definitions.begin(), definitions.end(),
                     [&](const auto& definition) { return definition.name == name; });
}

std::string SpecialFolderText(platform::Folder folder) {
  const platform::Result<std::string> path = platform::SpecialFolder(folder);
  return path.ok() ? platform::JoinPath(*path, "") : "";
}

// Gives the size when the name has no dot, so the result serves as an end or as an insert
// position. The search starts at the name, so dots in folders do not count.
size_t FirstDotOfName(std::string_view path) {
  return std::min(path.find('.', NameStart(path)), path.size());
}

std::string ProcessBaseName() {
  const std::string path = platform::ExecutablePath().value_or("");
  // The end is cut first because both offsets count from the start of the path:
  // /opt/a.b/tool.x.exe gives tool.
  return path.substr(0, FirstDotOfName(path)).substr(NameStart(path));
}

// The values of "globalmodulestate" or "globalassertstate".
class GlobalStates {
 public:
  // A lone exclamation mark turns off the value after it, so "! net" means the same as "!net".
  void Add(std::string_view value) {
    if (value.starts_with('!')) {
      value.remove_prefix(1);
      next_is_on_ = false;
    }
    if (value.empty()) return;
    entries_.push_back({std::string(value), std::exchange(next_is_on_, true)});
    // The word removes itself along with the values before it; those after it count again.
    if (value == "use_module_def") entries_.clear();
  }

  // The last entry that names the module decides, else the first "all".
  std::optional<bool> IsOn(std::string_view module) const {
    std::optional<bool> on;
    for (const Entry& entry : entries_) {
      // Both "all !net" and "!net all" give off for net: a name overrides what was found, while
      // "all" only fills a gap. With neither present the result stays empty, and the caller keeps
      // the module's own setting.
      if (entry.name == "all" ? !on.has_value() : entry.name == module) on = entry.on;
    }
    return on;
  }

 private:
  struct Entry {
    std::string name;
    bool on;
  };

  std::vector<Entry> entries_;
  bool next_is_on_ = true;
};

// Each operation that returns a bool gives false for a mistake in the text.
class ConfigReader {
 public:
  ConfigReader(std::string_view path, std::string_view text, LogConfiguration& configuration)
      : folder_(platform::FolderPart(path)), rest_(text), config_(configuration) {}

  bool Read() {
    // ReadStatement leaves token_ on the first token behind its statement, so only the very first
    // one is fetched here.
    for (Advance(); token_;) {
      const Keyword* keyword = FindKeyword(token_->text);
      if (keyword == nullptr || !ReadStatement(*keyword)) return false;
    }
    // Only End checks that a module or marker has a name, so neither may be left open. A dump left
    // open is simply not stored.
    if (context_ == kModule || context_ == kMarker) return false;
    Finish();
    return true;
  }

 private:
  struct Keyword {
    std::string_view name;
    unsigned contexts;
    Shape shape;
    bool (ConfigReader::*act)();  // Once for a section, else for each value.
  };

  static const Keyword* FindKeyword(std::string_view name);

  // Ends the life of any reference that value() gave out; what must outlast it, such as variable_,
  // is copied.
  void Advance() { token_ = ReadConfigToken(rest_); }
  const std::string& value() const { return token_->text; }

  // The text may end anywhere in a statement.
  bool ReadStatement(const Keyword& keyword) {
    // Taken before the action runs, since Begin and End change context_. Outside its sections a
    // statement fails at its first value, or at once if it is a section keyword.
    const bool allowed = (keyword.contexts & context_) != 0;
    Advance();
    if (keyword.shape == kSection) return allowed && (this->*keyword.act)();
    if (keyword.shape == kVariable && token_) {
      variable_ = value();
      Advance();
    }
    if (!token_) return true;
    if (value() != "=") return false;
    Advance();
    for (first_value_ = true; token_; first_value_ = false) {
      // The first value is taken even if it is a keyword, so "loglevel = assert" works although
      // "assert" also starts a statement. After that, a keyword ends the list and begins the next
      // statement.
      if (!first_value_ && (keyword.shape != kList || FindKeyword(value()) != nullptr)) break;
      if (!allowed || value() == "=" || !(this->*keyword.act)()) return false;
      Advance();
    }
    return true;
  }

  // Inside a marker this is the module around it. Not for use inside a dump, where the list of
  // modules may be empty.
  CLogParam& definition() { return context_ == kTop ? config_.defaults : config_.modules.back(); }
  CMMarker& marker() { return definition().markers.back(); }

  template <class T>
  bool Choose(T& target, WordTable<T> table) {
    // An unknown word leaves the target as it was.
    for (const auto& [word, meaning] : table) {
      if (word != value()) continue;
      target = meaning;
      return true;
    }
    return false;
  }

  bool Switch(bool& target) { return Choose(target, {{"on", true}, {"off", false}}); }

  // Flags add up over values and statements: "file monitor" sets both bits. The parameter is
  // generic because outputs is atomic and a marker's options are not.
  bool AddFlag(auto& flags, WordTable<uint32_t> table) {
    uint32_t flag = 0;
    if (!Choose(flag, table)) return false;
    flags |= flag;
    return true;
  }

  // Folder words replace what has been gathered, and the others add to it. With trace.txt gathered
  // and a process called tool, "append_proc_name" gives tracetool.txt.
  bool LogFileName() {
    if (value() == "app_path") {
      file_name_ = DataFolder();
    } else if (value() == "usr_path") {
      file_name_ = SpecialFolderText(platform::Folder::kLocalData);
    } else if (value() == "doc_path") {
      file_name_ = SpecialFolderText(platform::Folder::kDocuments);
    } else if (value() == "ini_path") {
      file_name_ = folder_;
    } else if (value() == "proc_name") {
      file_name_ += ProcessBaseName();
    } else if (value() == "append_proc_name") {
      file_name_.insert(FirstDotOfName(file_name_), ProcessBaseName());
    } else if (value() == "proc_id") {
      file_name_ += std::to_string(platform::CurrentProcessId());
    } else {
      file_name_ += value() == "proc_64" ? "64" : value();
    }
    // Done after each value, since any may be the last. The extension goes only into log_file, so
    // that later values still add to the bare name.
    config_.log_file = WithLogExtension(file_name_);
    return true;
  }

  // Switching one kind off leaves the other alone: "multiprocess = on" followed by "sharefile =
  // off" still shares by channel.
  bool SwitchSharing(Sharing sharing) {
    bool on = false;
    if (!Switch(on)) return false;
    if (on) config_.sharing = sharing;
    if (!on && config_.sharing == sharing) config_.sharing = Sharing::kNone;
    return true;
  }

  bool ShareFile() { return SwitchSharing(Sharing::kSemaphore); }

  bool MultiProcess() {
    // The order matters: after "sharefile = on" this is a mistake, while a later "sharefile = on"
    // replaces the channel.
    if (value() == "on" && config_.sharing == Sharing::kSemaphore) return false;
    return SwitchSharing(Sharing::kChannel);
  }

  bool AppendFile() { return Switch(config_.append); }
  bool AutoCreate() { return Switch(config_.auto_create); }
  bool PointerDump() { return Switch(config_.pointer_dump); }

  bool LineLength() {
    // Accepts any text: "80x" gives 80, and a word without digits gives 0.
    config_.line_length = LeadingNumber(value()).value;
    return true;
  }

  bool Output() {
    return AddFlag(definition().outputs, {{"file", LOG_OUT_FILE},
                                          {"monitor", LOG_OUT_MONITOR},
                                          {"debuger", LOG_OUT_DEBUGGER},
                                          {"debugger", LOG_OUT_DEBUGGER},
                                          {"xml", LOG_OUT_XML}});
  }

  bool Level() {
    ELogLevel level = LL_UNKNOWN;
    const bool known =
        Choose(level, {{"fatalerror", LL_FATALERROR},
                       {"error", LL_ERROR},
                       {"assert", LL_ASSERT},
                       {"event", LL_EVENT},
                       {"warning", LL_WARNING},
                       {"trace", definition().level == LL_TRACE ? LL_VERBOSE : LL_TRACE},
                       {"trace_no_mem", LL_TRACE},
                       {"verbose", LL_VERBOSE}});
    // A later value replaces the level, but "trace" looks at the one before it: "trace trace"
    // first stores LL_TRACE, then LL_VERBOSE.
    definition().level = level;
    if (value() == "trace_no_mem") definition().default_line_level = LL_EVENT;
    return known;
  }

  bool State() {
    if (context_ == kModule) {
      return Choose(definition().state, {{"active", ModuleState::kActive},
                                         {"inactive", ModuleState::kInactive},
                                         {"sleep", ModuleState::kAsleep}});
    }
    bool dump_state = false;  // A dump is handed out whatever its state.
    return Choose(context_ == kMarker ? marker().active : dump_state,
                  {{"active", true}, {"inactive", false}});
  }

  bool Assert() {
    return Choose(definition().asserts, {{"on", AssertState::kOn}, {"off", AssertState::kOff}});
  }

  bool MessageFormat() {
    // A new statement replaces the earlier format; only values within one statement add up.
    if (first_value_) definition().format = {};
    return definition().format.AddItem(value(), token_->quoted);
  }

  // A module or marker is already in its list when it gets its name, but it cannot match itself:
  // its name is still empty, and a token never is. Both kinds of dump share one set of names.
  bool NameOnce(std::string& name, const auto& siblings) {
    if (!name.empty() || HasName(siblings, value())) return false;
    name = value();
    return true;
  }

  bool Name() {
    if (context_ == kModule) return NameOnce(definition().name, config_.modules);
    if (context_ == kMarker) return NameOnce(marker().name, definition().markers);
    return NameOnce(dump_.name, config_.dumps);
  }

  template <CVarList::Type type>
  bool Variable() {
    // ReadStatement has put the variable's name in variable_ before the value arrives here.
    CVarList& variables = context_ == kMarker ? marker().variables : definition().variables;
    return variables.Add(type, variable_, value());
  }

  bool MarkerOptions() {
    return AddFlag(marker().options, {{"indent", MRK_INDENT},
                                      {"memusage", MRK_MEMUSAGE},
                                      {"memcheck", MRK_MEMCHECK},
                                      {"timing", MRK_TIMING}});
  }

  bool FileType() {
    return Choose(dump_.format, {{"text", DumpFormat::kText}, {"binary", DumpFormat::kBinary}});
  }

  // These two are checked, but nothing depends on them.
  bool ActiveLayers() { return LeadingNumber(value()).is_all; }
  bool XmlOptions() {
    return value() == "all_modules" || value() == "active_modules" || value() == "log_msg_only" ||
           value() == "all_params";
  }

  // Names are not checked against the modules, which may be defined further down; Finish matches
  // them. The keyword table picks the member to fill.
  template <GlobalStates ConfigReader::*states>
  bool GlobalState() {
    (this->*states).Add(value());
    return true;
  }

  template <Context section>
  bool Begin() {
    // Modules and markers are filled in place at the back of their lists. A dump needs nothing
    // here, as dump_ is already blank.
    if (section == kModule) config_.modules.emplace_back();
    if (section == kMarker) definition().markers.emplace_back();
    context_ = section;
    return true;
  }

  bool End() {
    // Sections nest only as markers within modules, so the one to return to follows from the one
    // that ends.
    const Context section = std::exchange(context_, context_ == kMarker ? kModule : kTop);
    // Not through definition(), which gives the defaults now that context_ is back at the top.
    if (section == kModule) return !config_.modules.back().name.empty();
    if (section == kMarker) return !marker().name.empty();
    // The exchange also leaves a blank dump_ for the next section.
    return !config_.dumps.emplace_back(std::exchange(dump_, {})).name.empty();
  }

  void Finish() {
    CLogParam& defaults = config_.defaults;
    // No keyword sets these two at top level, so nothing from the text is overwritten.
    defaults.state = ModuleState::kActive;
    defaults.asserts = AssertState::kOn;
    if (defaults.level == LL_UNKNOWN) defaults.level = LL_TRACE;
    if (defaults.outputs == 0) defaults.outputs = LOG_OUT_FILE;
    if (defaults.format.empty()) defaults.format = CMsgFormat::Default();

    for (CLogParam& module : config_.modules) {
      // Must come before the global states: one that switches a module off stores kUnset, which
      // merging would turn back into kActive. Coming last, they also override a state or assert
      // setting from the module's own section.
      module.MergeDefaults(defaults);
      if (const std::optional<bool> on = assert_states_.IsOn(module.name)) {
        module.asserts = *on ? AssertState::kOn : AssertState::kOff;
      }
      // Switched off like this, a module still exists, and is silent.
      if (const std::optional<bool> on = module_states_.IsOn(module.name)) {
        module.state = *on ? ModuleState::kActive : ModuleState::kUnset;
      }
    }
  }

  const std::string_view folder_;
  // A view into the caller's text, which must outlive the reader; it shrinks with each token.
  std::string_view rest_;
  LogConfiguration& config_;

  std::optional<ConfigToken> token_;
  Context context_ = kTop;
  // Lets ReadStatement take a keyword as a value, and MessageFormat notice a new statement.
  bool first_value_ = false;
  std::string variable_;
  std::string file_name_;
  DumpDefinition dump_;
  GlobalStates module_states_;
  GlobalStates assert_states_;
};

const ConfigReader::Keyword* ConfigReader::FindKeyword(std::string_view name) {
  using R = ConfigReader;
  using Type = CVarList::Type;
  // Every name added here also ends a value list when it turns up after the first value. Either
  // end keyword closes either kind of dump.
  static constexpr Keyword kKeywords[] = {
      {"logfilename", kTop, kList, &R::LogFileName},
      {"sharefile", kTop, kSingle, &R::ShareFile},
      {"closefile", kTop, kSingle, &R::ShareFile},
      {"multiprocess", kTop, kSingle, &R::MultiProcess},
      {"appendfile", kTop, kSingle, &R::AppendFile},
      {"autocreatemodules", kTop, kSingle, &R::AutoCreate},
      {"pointerdump", kTop, kSingle, &R::PointerDump},
      {"linelength", kTop, kSingle, &R::LineLength},
      {"xmloptions", kTop, kList, &R::XmlOptions},
      {"globalmodulestate", kTop, kList, &R::GlobalState<&R::module_states_>},
      {"globalassertstate", kTop, kList, &R::GlobalState<&R::assert_states_>},
      {"output", kTop | kModule, kList, &R::Output},
      {"loglevel", kTop | kModule, kList, &R::Level},
      {"messageformat", kTop | kModule, kList, &R::MessageFormat},
      {"assert", kModule, kSingle, &R::Assert},
      {"name", kModule | kMarker | kAnyDump, kSingle, &R::Name},
      {"state", kModule | kMarker | kAnyDump, kSingle, &R::State},
      {"var_int", kModule | kMarker, kVariable, &R::Variable<Type::kInt>},
      {"var_bool", kModule | kMarker, kVariable, &R::Variable<Type::kBool>},
      {"var_string", kModule | kMarker, kVariable, &R::Variable<Type::kString>},
      {"var_double", kModule | kMarker, kVariable, &R::Variable<Type::kDouble>},
      {"options", kMarker, kList, &R::MarkerOptions},
      {"filetype", kObjectDump, kSingle, &R::FileType},
      {"activelayers", kGraphicDump, kList, &R::ActiveLayers},
      {"begin_moduledef", kTop, kSection, &R::Begin<kModule>},
      {"end_moduledef", kModule, kSection, &R::End},
      {"begin_marker", kModule, kSection, &R::Begin<kMarker>},
      {"end_marker", kMarker, kSection, &R::End},
      {"begin_dumpdef", kTop, kSection, &R::Begin<kObjectDump>},
      {"end_dumpdef", kAnyDump, kSection, &R::End},
      {"begin_grdumpdef", kTop, kSection, &R::Begin<kGraphicDump>},
      {"end_grdumpdef", kAnyDump, kSection, &R::End},
  };
  const Keyword* keyword = std::ranges::find(kKeywords, name, &Keyword::name);
  return keyword != std::end(kKeywords) ? keyword : nullptr;
}

}  // namespace

std::unique_ptr<LogConfiguration> ReadLogConfig(std::string_view path, std::string_view text) {
  auto configuration = std::make_unique<LogConfiguration>();
  // An empty file is the quickest way to ask for everything.
  configuration->auto_create = text.empty();
  // The reader fills the object as it goes, so after a mistake it is discarded half filled.
  if (!ConfigReader(path, text, *configuration).Read()) return nullptr;
  return configuration;
}

}  // namespace qel::diagnostics
