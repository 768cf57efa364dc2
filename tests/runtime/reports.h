// Records what the text services tell the failure callback.
#pragma once

#include <qeldiag/runtime/bounded_string.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qel::test {

// One at a time. Recording allocates nothing, so it also works while allocations fail.
class Reports {
 public:
  Reports() : previous_(set_invalid_parameter_CB(Record)) { Take(); }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  ~Reports() { set_invalid_parameter_CB(previous_); }

  // The tags since the last call, separated by commas.
  std::string Take() {
    std::string taken = tags_;
    tags_[0] = 0;
    return taken;
  }

 private:
  static void Record(const char* tag) {
    const size_t used = std::strlen(tags_);
    std::snprintf(tags_ + used, sizeof tags_ - used, used == 0 ? "%s" : ",%s", tag);
  }

  static inline char tags_[256];
  invalid_parameter_CB previous_;
};

}  // namespace qel::test
