/*
 * Four threads encrypt and decrypt through one new provider at once, and a second provider then
 * reads their envelopes.
 */
#include <thread>

#include "crx_calls.h"

namespace qel::test {
namespace {

TEST(ProviderThreads, ShareOneHandleFromItsFirstUse) {
  const Provider provider;
  std::vector<std::string> envelopes(4);
  {
    // Leaving this block joins the threads, so each envelope is complete before it is read.
    std::vector<std::jthread> threads;
    for (std::string& envelope : envelopes) {
      threads.emplace_back([&] {
        envelope = provider.Encrypt("secret").bytes;
        EXPECT_THAT(provider.Decrypt(envelope), Gives("secret"));
      });
    }
  }
  const Provider later;
  for (const std::string& envelope : envelopes)
    EXPECT_THAT(later.Decrypt(envelope), Gives("secret"));
}

}  // namespace
}  // namespace qel::test
