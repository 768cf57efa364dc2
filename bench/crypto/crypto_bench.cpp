/*
 * Times MD5, SHA-1 and Base64 through the CRX functions and through OpenSSL, on random input
 * prepared before the clock starts. The CRX calls hand back a block, so they run through TimeCall,
 * which releases it within the measured time, while the OpenSSL calls fill a buffer that outlives
 * the loop. The rows at the end refer to benchmarks by their registered names, so CrxHash captured
 * as MD5 has to appear there as "CrxHash/MD5".
 */
#include <openssl/evp.h>
#include <qeldiag/crypto/crx.h>

#include <cstdlib>
#include <vector>

#include "support/comparison.h"
#include "support/scratch.h"

namespace qel::bench {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kHashedSize = 16 << 20;
// A multiple of 3, so Base64 needs no padding: 786,432 bytes are 262,144 groups, which become
// 1,048,576 characters, the 1 MiB of the decoding row.
constexpr size_t kEncodedSize = 3 << 18;

Bytes RandomData(size_t size) {
  const std::string data = test::RandomBytes(size);
  return {data.begin(), data.end()};
}

Bytes RandomText() {
  // EVP_EncodeBlock ends its output with a NUL that its return value leaves out. The extra byte
  // makes room for it, and the resize then drops it.
  Bytes text(kEncodedSize / 3 * 4 + 1);
  text.resize(EVP_EncodeBlock(text.data(), RandomData(kEncodedSize).data(), kEncodedSize));
  return text;
}

// Times `call(out, out_length)` with the release of its block.
void TimeCall(benchmark::State& state, auto call) {
  for (auto _ : state) {
    unsigned char* block = nullptr;
    unsigned length = 0;
    call(&block, &length);
    // Leaves the function, not the benchmark, so CrxHash still releases its provider after a
    // failure.
    if (block == nullptr) return state.SkipWithError("the call failed");
    CRX_FreeData(block);
  }
}

void CrxHash(benchmark::State& state, ALG_ID algorithm) {
  const Bytes data = RandomData(kHashedSize);
  const HCRYPTPROV provider = CRX_GetProvider(nullptr);
  // The pack stands for the addresses of block and length, so each lambda can place the pair where
  // its function expects it. The provider is acquired outside the loop and is not timed.
  TimeCall(state,
           [&](auto... out) { CRX_Hash(provider, data.data(), data.size(), algorithm, out...); });
  CRX_ReleaseProvider(provider);
}

void OpenSslHash(benchmark::State& state, const char* name) {
  const Bytes data = RandomData(kHashedSize);
  unsigned char value[EVP_MAX_MD_SIZE];
  for (auto _ : state)
    EVP_Q_digest(nullptr, name, nullptr, data.data(), data.size(), value, nullptr);
}

void CrxBase64Encode(benchmark::State& state) {
  const Bytes data = RandomData(kEncodedSize);
  TimeCall(state, [&](auto... out) { CRX_BASE64_Encode(data.data(), data.size(), out..., 0); });
}

void CrxBase64Decode(benchmark::State& state) {
  const Bytes text = RandomText();
  TimeCall(state, [&](auto... out) { CRX_BASE64_Decode(text.data(), text.size(), out...); });
}

// OpenSSL's fastest forms, and into a buffer that is already there.
void OpenSslBase64Encode(benchmark::State& state) {
  const Bytes data = RandomData(kEncodedSize);
  // More than the 4 characters per 3 bytes, plus NUL, that the encoder writes.
  Bytes text(kEncodedSize * 2);
  for (auto _ : state) EVP_EncodeBlock(text.data(), data.data(), data.size());
}

void OpenSslBase64Decode(benchmark::State& state) {
  const Bytes text = RandomText();
  Bytes data(text.size());
  for (auto _ : state) EVP_DecodeBlock(data.data(), text.data(), text.size());
}

BENCHMARK_CAPTURE(CrxHash, MD5, CALG_MD5);
BENCHMARK_CAPTURE(OpenSslHash, MD5, "MD5");
BENCHMARK_CAPTURE(CrxHash, SHA1, CALG_SHA1);
BENCHMARK_CAPTURE(OpenSslHash, SHA1, "SHA1");
BENCHMARK(CrxBase64Encode);
BENCHMARK(OpenSslBase64Encode);
BENCHMARK(CrxBase64Decode);
BENCHMARK(OpenSslBase64Decode);

const bool compared = Compare({
    {"MD5 of 16 MiB", "CrxHash/MD5", "OpenSSL", "OpenSslHash/MD5", 1.05},
    {"SHA-1 of 16 MiB", "CrxHash/SHA1", "OpenSSL", "OpenSslHash/SHA1", 1.05},
    {"Base64 encoding of 768 KiB", "CrxBase64Encode", "OpenSSL", "OpenSslBase64Encode", 1.0},
    {"Base64 decoding of 1 MiB", "CrxBase64Decode", "OpenSSL", "OpenSslBase64Decode", 1.0},
});

}  // namespace
}  // namespace qel::bench
