/*
 * Runs the program either as the peer named after --peer or as the usual test runner.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string_view>

#include "support/process.h"

int main(int argc, char** argv) {
  // Writing to a peer that has died then returns an error instead of ending the tests.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::string_view(argv[1]) == "--peer") {
    const int status = qel::test::RunPeer(argv[2], {argv + 3, argv + argc});
    return testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : status;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
