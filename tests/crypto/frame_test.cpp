/*
 * Checks the trace and error sinks themselves, and calls whose failure shows only in the trace.
 * The first two tests install their own sinks in place of those that Ask sets.
 */
#include <stdexcept>

#include "crx_calls.h"

namespace qel::test {
namespace {

// Both sinks write here, so the order between error and trace lines can be seen.
Lines g_lines;

void Record(const char* module, const char* file, int line, const char* text) {
  g_lines.push_back(std::string(module) + " " + file + ":" + std::to_string(line) + "|" + text);
}

TEST(Sinks, AnErrorLineSharesItsPositionWithTheExitTrace) {
  CRX_SetLogErrorFunction(Record);
  CRX_SetLogLogFunction(Record);
  // Closing hash 0 fails and gives three lines: start, error and exit.
  CRX_CloseHash(0, nullptr, nullptr);
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_THAT(g_lines[0], testing::MatchesRegex("CRX src/crypto/.*\\.cpp:[0-9]+\\| - START"));
  // Everything up to the bar, which is the module, file and line number.
  const std::string position = g_lines[1].substr(0, g_lines[1].find('|') + 1);
  EXPECT_EQ(g_lines[1], position + "Unable to hash the data");
  EXPECT_EQ(g_lines[2], position + kFailure);

  // A null pointer switches a sink off, so the count below stays at three.
  CRX_SetLogErrorFunction(nullptr);
  CRX_SetLogLogFunction(nullptr);
  CRX_CloseHash(0, nullptr, nullptr);
  EXPECT_EQ(g_lines.size(), 3u);
}

TEST(Sinks, OneThatThrowsChangesNothing) {
  // The exception must stay inside the library; Provider itself checks that its handle is not 0.
  CRX_SetLogLogFunction(
      [](const char*, const char*, int, const char*) { throw std::runtime_error("sink"); });
  const Provider provider;
}

TEST(Handles, NoneIsHarmlessAndUnknownProvidersFail) {
  EXPECT_EQ(Ask([](auto...) {
              return CRX_FreeData(nullptr), CRX_ReleaseProvider(0), CRX_ReleaseStore(nullptr), 1;
            }).log,
            (Lines{kStart, kSuccess, kStart, kSuccess, kStart, kSuccess}));
  const Reply unknown = Ask([](auto...) { return CRX_GetProvider("no such provider") != 0; });
  EXPECT_EQ(unknown.log, (Lines{kStart, kFailure}));
  EXPECT_EQ(unknown.errors, Lines());
}

TEST(AlgorithmCheck, IsWrittenOnlyIntoAnExistingKey) {
  const auto disable = [] {
    return Ask([](auto...) { return CRX_DisableAlgorithmPermissionCheck(), 0; }).log;
  };
  const auto key =
      ScratchRoot() / "all-users/QelDiag/registry/software/microsoft/cryptography/defaults";
  // The setting is not written while its folder is missing, and the same call succeeds once the
  // folder exists.
  EXPECT_EQ(disable(), (Lines{kStart, kFailure}));
  std::filesystem::create_directories(key);
  EXPECT_EQ(disable(), (Lines{kStart, kSuccess}));
  EXPECT_EQ(ReadFile(key / "values.txt"), "QelDiag registry 1\n4\tCheckInfo\t%FF%00%00%00\nend\n");
}

}  // namespace
}  // namespace qel::test
