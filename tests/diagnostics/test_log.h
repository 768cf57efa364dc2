#pragma once

#include <gmock/gmock.h>
#include <qeldiag/diagnostics/log_manager.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace qel::test {

using Lines = std::vector<std::string>;

inline Lines LinesOf(const std::filesystem::path& file) {
  Lines lines;
  std::istringstream text(ReadFile(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A manager of its own, beside the one that the library made as it loaded.
inline ILogMan* NewManager() {
  ILogMan* manager = nullptr;
  CreateLogMan(&manager);
  CleanUpLogManager(manager);
  manager->Release();
  CreateLogMan(&manager);
  CleanUpLogManager(manager);
  return manager;
}

// A configured manager and its module "m". Unless the settings say otherwise, a line is just its
// message and goes to "logfile.log".
class TestLog {
 public:
  explicit TestLog(const std::string& settings = "", const std::string& module_settings = "") {
    WriteFile("test.ini", "messageformat = message crnl\n" + settings +
                              "\nbegin_moduledef name = m\n" + module_settings + "\nend_moduledef");
    EXPECT_EQ(manager_->Init("test.ini"), S_OK) << settings << module_settings;
    EXPECT_EQ(manager_->CreateModule("m", &module_), S_OK);
    Take();
  }
  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;
  ~TestLog() {
    if (module_ != nullptr) module_->Release();
    manager_->Release();
  }

  ILogMan* manager() const { return manager_; }
  ILogModule* operator->() const { return module_; }
  ILogModule& operator*() const { return *module_; }

  // What "logfile.log" has gained since the last call.
  std::string Take() {
    const std::string all = std::filesystem::exists("logfile.log") ? ReadFile("logfile.log") : "";
    return all.substr(std::exchange(taken_, all.size()));
  }

 private:
  ILogMan* const manager_ = NewManager();
  ILogModule* module_ = nullptr;
  size_t taken_ = 0;
};

}  // namespace qel::test
