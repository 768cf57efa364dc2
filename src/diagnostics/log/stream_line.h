// A thread's line in pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::diagnostics {

struct StreamLine {
  enum class Next { kMessage, kSourceFile, kSourceLine };

  void AddText(std::string_view text) {
    if (next == Next::kSourceFile) {
      source_file = text;
      next = Next::kSourceLine;
    } else {
      message += text;
    }
  }

  // False when no source line is due, and the number belongs in the message.
  bool TakeAsSourceLine(int32_t number) {
    if (next != Next::kSourceLine) return false;
    source_line = number;
    next = Next::kMessage;
    return true;
  }

  uint32_t level_word = 0;
  std::string message = {};
  std::string source_file = {};
  int32_t source_line = 0;
  Next next = Next::kMessage;
};

// Working out a piece may log a line of its own. The outer line waits meanwhile, and then goes on.
class StreamLines {
 public:
  // After End, still the line that was written.
  StreamLine& current() { return current_; }

  void Begin(uint32_t level_word) {
    if (open_) {
      // Lines that an exception has left open must not pile up.
      if (interrupted_.size() == kDeepest) interrupted_.erase(interrupted_.begin());
      interrupted_.push_back(std::move(current_));
    }
    current_ = {level_word};
    open_ = true;
  }

  void End() {
    open_ = !interrupted_.empty();
    if (!open_) return;
    current_ = std::move(interrupted_.back());
    interrupted_.pop_back();
  }

 private:
  static constexpr size_t kDeepest = 16;

  StreamLine current_;
  bool open_ = false;
  std::vector<StreamLine> interrupted_;
};

}  // namespace qel::diagnostics
