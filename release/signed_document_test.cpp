#include "release/signed_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "release/base64.h"
#include "release/release_test_support.h"

namespace vendrel {
namespace {

// The decoder hands its blocks to a hashing thread. A lost wake-up in that hand-off hangs the
// verification for good, and only now and then, so the pipelined size is decoded thousands of
// times on more threads than the machine has cores; a hang fails the test at a deadline
// instead of holding the suite until its time-out.
TEST(SignedDocument, pipelined_decoding_never_hangs_under_load) {
  const testing::TestSigningKeys test_key = testing::generate_signing_keys();
  auto key = ed25519_public_key_from_seed(test_key.seed());
  ASSERT_TRUE(key) << key.error().text();

  std::string document(900 * 1024, '\0');
  for (std::size_t i = 0; i < document.size(); ++i)
    document[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto signature = ed25519_sign(test_key.seed(), document);
  ASSERT_TRUE(signature) << signature.error().text();
  const std::string text = base64_encode(document);
  std::string tampered = text;
  tampered[text.size() / 2] = tampered[text.size() / 2] == 'A' ? 'B' : 'A';
  std::string broken = text;
  broken[text.size() - 100] = '!';

  const unsigned threads = std::max(4u, 2 * std::thread::hardware_concurrency());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizers check every access of the hand-off; fewer rounds still cross it thousands
  // of times.
  constexpr int runs_per_thread = 20;
#else
  constexpr int runs_per_thread = 200;
#endif
  std::atomic<int> wrong{0};
  std::mutex mutex;
  std::condition_variable ended;
  unsigned running = threads;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int run = 0; run < runs_per_thread; ++run) {
        switch ((run + t) % 3) {
          case 0: {
            // With the copy the decoding makes for a reader, whole by the time it reads.
            std::string copy;
            bool copied = false;
            auto good = decode_signed_document(
                text, *key, *signature,
                [&](std::string_view bytes) {
                  copied = copy == bytes && copy.capacity() >= copy.size() + 16;
                },
                &copy, 16);
            if (!good || !good->signature_holds || good->bytes != document || !copied) ++wrong;
            break;
          }
          case 1: {
            auto bad = decode_signed_document(tampered, *key, *signature);
            if (!bad || bad->signature_holds) ++wrong;
            break;
          }
          default:
            if (decode_signed_document(broken, *key, *signature)) ++wrong;
        }
      }
      std::lock_guard lock(mutex);
      if (--running == 0) ended.notify_all();
    });
  }
  bool finished;
  {
    std::unique_lock lock(mutex);
    finished = ended.wait_for(lock, std::chrono::minutes(10), [&] { return running == 0; });
  }
  if (!finished) {
    // The hung threads cannot be joined; end the test binary with the verdict.
    std::fprintf(stderr, "pipelined decoding hung: %u of %u threads never finished\n", running,
                 threads);
    std::fflush(stderr);
    std::_Exit(1);
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
  std::printf("decoded %d pipelined documents on %u threads\n",
              static_cast<int>(threads) * runs_per_thread, threads);
}

// A short document is decoded on the calling thread; its copy is whole all the same.
TEST(SignedDocument, a_short_document_comes_with_its_copy_too) {
  const testing::TestSigningKeys test_key = testing::generate_signing_keys();
  auto key = ed25519_public_key_from_seed(test_key.seed());
  ASSERT_TRUE(key) << key.error().text();
  const std::string document = R"({"schema":1})";
  auto signature = ed25519_sign(test_key.seed(), document);
  ASSERT_TRUE(signature) << signature.error().text();
  std::string copy = "left over";
  std::string seen;
  auto decoded = decode_signed_document(
      base64_encode(document), *key, *signature, [&](std::string_view) { seen = copy; }, &copy, 16);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_TRUE(decoded->signature_holds);
  EXPECT_EQ(seen, document);
  EXPECT_GE(copy.capacity(), copy.size() + 16);
}

}  // namespace
}  // namespace vendrel
