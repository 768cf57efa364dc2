// The CRX_ functions on strings, with what they sent to the two sinks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/crypto/crx.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {

using Lines = std::vector<std::string>;

inline constexpr char kStart[] = " - START";
inline constexpr char kSuccess[] = " - END (SUCCESS)";
inline constexpr char kFailure[] = " - END (FAILED)";

// `has_block` tells an empty result in a block from no block at all, which `bytes` alone cannot
// do.
struct Reply {
  int result = 0;
  bool has_block = false;
  std::string bytes;
  Lines errors;
  Lines log;
};

// The sinks are plain functions without a context argument, so Ask leaves its reply here for them.
// Lines that arrive while no Ask is running on the thread are dropped.
inline constinit thread_local Reply* t_reply = nullptr;

template <Lines Reply::*kLines>
void Collect(const char*, const char*, int, const char* text) {
  if (t_reply != nullptr) (t_reply->*kLines).emplace_back(text);
}

// `call(out, out_length)` returns the function's result.
Reply Ask(auto call) {
  // Set again on each call, because a test may have installed sinks of its own.
  CRX_SetLogErrorFunction(Collect<&Reply::errors>);
  CRX_SetLogLogFunction(Collect<&Reply::log>);
  Reply reply;
  // The places for the result start out neither null nor zero, so a function that leaves them
  // untouched can be told from one that clears them.
  unsigned char stale = 0;
  unsigned char* block = &stale;
  unsigned length = 1;
  t_reply = &reply;
  reply.result = call(&block, &length);
  // Cleared before CRX_FreeData below, whose own trace would otherwise end up in the reply.
  t_reply = nullptr;
  // An untouched block is a local variable here and must not reach CRX_FreeData.
  if (block == &stale) return reply;
  reply.has_block = block != nullptr;
  // A null block has to come with length zero, which also makes the copy below an empty one.
  EXPECT_TRUE(reply.has_block || length == 0);
  reply.bytes.assign(block, block + length);
  CRX_FreeData(block);
  return reply;
}

// For a function whose first arguments are the input and the places for the result.
Reply Convert(auto function, std::string_view input, auto... more) {
  // A block of its own lets the sanitizer see a read past the end.
  const std::vector<unsigned char> copy(input.begin(), input.end());
  return Ask([&](unsigned char** out, unsigned* size) {
    return function(copy.data(), copy.size(), out, size, more...);
  });
}

inline const unsigned char* Data(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Compares just the first and last trace lines, since a function that calls another one leaves
// nested traces between them.
MATCHER_P(Gives, bytes, "") {
  *result_listener << "result " << arg.result << ", " << testing::PrintToString(arg.bytes) << ", "
                   << testing::PrintToString(arg.errors);
  return arg.result == 1 && arg.has_block && arg.bytes == bytes && arg.errors.empty() &&
         arg.log.front() == kStart && arg.log.back() == kSuccess;
}

// Asks for exactly one error line, so a failure that is reported twice does not match.
MATCHER_P(FailsWith, line, "") {
  *result_listener << "result " << arg.result << ", " << testing::PrintToString(arg.errors);
  return arg.result == 0 && !arg.has_block && arg.errors == Lines{line} &&
         arg.log.back() == kFailure;
}

// Owns the handle and releases it once, hence no copies.
class Provider {
 public:
  Provider() : handle_(CRX_GetProvider(nullptr)) { EXPECT_NE(handle_, 0u); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() { CRX_ReleaseProvider(handle_); }

  HCRYPTPROV handle() const { return handle_; }

  // `io` stands for the input, its size and the two places for the result, which lets the handle
  // go in front of them. With `raw` at 0 the envelope is Base64 text.
  Reply Encrypt(std::string_view data, ALG_ID cipher = CALG_RC4, ALG_ID hash = 0,
                int raw = 1) const {
    return Convert([&](auto... io) { return CRX_Encrypt(handle_, io..., raw, cipher, hash); },
                   data);
  }

  // The cipher is passed as 0 because the envelope's key header names it.
  Reply Decrypt(std::string_view data, ALG_ID hash = 0, int raw = 1) const {
    return Convert([&](auto... io) { return CRX_Decrypt(handle_, io..., raw, 0, hash); }, data);
  }

  // Convert does not fit here, as the algorithm comes between the input and the places for the
  // result.
  Reply Hash(std::string_view data, ALG_ID algorithm) const {
    return Ask(
        [&](auto... out) { return CRX_Hash(handle_, Data(data), data.size(), algorithm, out...); });
  }

 private:
  HCRYPTPROV handle_;
};

inline std::filesystem::path CryptoFolder() {
  return ScratchRoot() / "home/.local/share/QelDiag/crypto";
}
inline std::filesystem::path Container() { return CryptoFolder() / "default-key.pem"; }

inline std::string Hex(std::string_view bytes) {
  std::string text;
  // The bytes have to be unsigned: as a negative char, 0xAF would give a negative index instead of
  // 10 and 15.
  for (const unsigned char byte : bytes)
    text += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  return text;
}

inline std::string Reversed(std::string_view bytes) { return {bytes.rbegin(), bytes.rend()}; }

// The output of the openssl program, which must succeed. `input` is in the file "in".
inline std::string OpenSsl(const std::string& arguments, std::string_view input = {}) {
  // Written on each call, so a call without input leaves "in" empty for the ones after it.
  WriteFile("in", input);
  const Outcome outcome = RunProgram({"/bin/sh", "-c", "openssl " + arguments + " 2>errors"});
  EXPECT_EQ(outcome.status, 0) << arguments << "\n" << ReadFile("errors");
  return outcome.output;
}

// RC4, RC2 and single DES live in OpenSSL's legacy provider. Naming one provider stops the default
// from being loaded by itself, so both are named.
inline const std::string kLegacy = " -provider default -provider legacy ";

// Makes "<name>.crt" and "<name>.key", and puts both in the store unless that is empty.
inline void MakeCertificate(const std::string& name, const std::string& store,
                            const std::string& options = {}) {
  // With -noenc the key has no pass phrase, so openssl does not stop to ask for one.
  OpenSsl("req -x509 -newkey rsa:1024 -noenc -subj /CN=" + name + " -keyout " + name +
          ".key -out " + name + ".crt " + options);
  if (store.empty()) return;
  WriteFile(CryptoFolder() / "stores" / store / (name + ".pem"),
            ReadFile(name + ".key") + ReadFile(name + ".crt"));
}

}  // namespace qel::test
