// The text services when memory runs out.
#include <gtest/gtest.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/runtime/text_holders.h>

#include <cstdlib>
#include <new>
#include <string>

#include "runtime/reports.h"
#include "runtime/text/format.h"
#include "support/faults.h"

namespace qel::test {
namespace {

auto WithoutMemory(auto action) {
  const FailNth fault(Call::kAllocate, 1, FailNth::kFromThenOn);
  return action();
}

TEST(TextWithoutMemory, ABufferKeepsWhatFits) {
  Reports reports;
  const std::string text(200, 'x');
  buff_of<char> small = "ab";
  EXPECT_EQ(WithoutMemory([&] { return small.detach(); }), nullptr);
  WithoutMemory([&] { small.add(text.c_str()); });
  EXPECT_EQ(small.str(), "ab" + text.substr(0, 29));
  EXPECT_EQ(reports.Take(), "buff_r detach,buff_r alloc");

  buff_of<char> large(63, "abc");
  WithoutMemory([&] { large.insert_at(1, text.c_str(), 61); });
  EXPECT_EQ(large.str(), "a" + text.substr(0, 61) + "b");
  WithoutMemory([&] { large.insert_at(0, text.c_str()); });
  EXPECT_EQ(large.str(), text.substr(0, 63));
  EXPECT_EQ(reports.Take(), "buff_r extend,buff_r extend");
}

TEST(TextWithoutMemory, FormattingFailsAndLeavesAValidText) {
  Reports reports;
  buff_of<char> buffer;
  EXPECT_EQ(WithoutMemory([&] { return asprintf_r(buffer, "%30s%s", "", "é"); }), -1);
  EXPECT_EQ(buffer.str(), std::string(30, ' '));
  EXPECT_EQ(reports.Take(), "buff_r alloc,prf_r small");

  char* text = buffer.str();
  EXPECT_EQ(WithoutMemory([&] { return asprintf_r(&text, "a"); }), -1);
  EXPECT_EQ(text, nullptr);
  asprintf_r(&text, "old");
  EXPECT_EQ(WithoutMemory([&] { return reasprintf_r(&text, "%100d", 1); }), -1);
  EXPECT_STREQ(text, "old");
  std::free(text);

  EXPECT_THROW(WithoutMemory([] { return Format("%1000d", 1); }), std::bad_alloc);
}

TEST(TextWithoutMemory, AFormattedTextIsWholeOrReportedAsFailed) {
  const std::string expected = Format("%1000d%5000d", 1, 2);
  for (int n = 1;; ++n) {
    buff_of<char> buffer;
    FailNth fault(Call::kAllocate, n);
    const int length = asprintf_r(buffer, "%1000d%5000d", 1, 2);
    const bool failed = fault.Stop();
    EXPECT_EQ(length, failed ? -1 : 6000);
    EXPECT_TRUE(expected.starts_with(buffer.str()));
    if (!failed) break;
  }
}

TEST(TextWithoutMemory, HoldersStayNull) {
  constexpr char kName[] = "a name too long for a small string";
  EXPECT_TRUE(WithoutMemory([&] {
    return !Utf8toUtf16(kName).str() && !Utf8Str(kName).str() && !AcpStr(kName).str() &&
           !AcptoUtf16(kName).str() && !Utf8Fullname(kName).str();
  }));
}

}  // namespace
}  // namespace qel::test
