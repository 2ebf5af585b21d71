#include "release/signed_document.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/thread.h"
#include "release/base64.h"

namespace vendrel {

namespace {

// Below this a second thread costs more than it saves.
constexpr std::size_t pipelined_text_bytes = 512 * 1024;
// Threads that share the decoding, the calling one included. The more of them, the sooner the
// document can be read; past four, they mostly wait for memory.
constexpr std::size_t decoding_workers = 4;

Result<SignedDocument> decode_then_verify(std::string_view signed_text, const Ed25519PublicKey& key,
                                          const Ed25519Signature& signature,
                                          const std::function<void(std::string_view)>& meanwhile,
                                          std::string* copy, std::size_t room) {
  std::string bytes;
  VENDREL_TRY(base64_decode(signed_text, bytes, nullptr, 1, copy, room));
  bool holds = ed25519_verify(key, bytes, signature);
  if (meanwhile) meanwhile(bytes);
  return SignedDocument{std::move(bytes), holds};
}

}  // namespace

Result<SignedDocument> decode_signed_document(
    std::string_view signed_text, const Ed25519PublicKey& key, const Ed25519Signature& signature,
    const std::function<void(std::string_view bytes)>& meanwhile, std::string* copy,
    std::size_t room) {
  if (signed_text.size() < pipelined_text_bytes)
    return decode_then_verify(signed_text, key, signature, meanwhile, copy, room);

  // The decoder publishes how many bytes are final and whether it has ended, with a result or
  // a failure; the bytes never move once decoded. Both facts live under one mutex, so a
  // publication made before the hasher waits is seen when it looks, and none is lost.
  struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    const char* data = nullptr;  // set with the first publication
    std::size_t ready = 0;
    bool ended = false;
    bool whole = false;  // ended with every byte decoded
  } handoff;
  std::string bytes;  // outlives the hasher, which reads it
  Ed25519Verification verification(key, signature);
  bool holds = false;  // the hasher's verdict, once it has ended
  auto started = start_thread(
      [&]() -> Status {
        std::size_t hashed = 0;
        std::unique_lock lock(handoff.mutex);
        while (true) {
          handoff.changed.wait(lock, [&] { return handoff.ready > hashed || handoff.ended; });
          if (handoff.ready > hashed) {
            const char* data = handoff.data;
            const std::size_t ready = handoff.ready;
            lock.unlock();
            verification.update(std::string_view(data + hashed, ready - hashed));
            hashed = ready;
            lock.lock();
            continue;
          }
          break;
        }
        // The curve arithmetic of the verdict runs here as well, beside the reading, which is
        // usually the longer of the two.
        if (handoff.whole) {
          lock.unlock();
          holds = verification.finish();
        }
        return {};
      },
      "The signature check ended abnormally");
  // Without a second thread, the same work in turn.
  if (!started) return decode_then_verify(signed_text, key, signature, meanwhile, copy, room);
  Thread hasher = std::move(*started);

  // Whether the decoder has ended (whole or failed) with this call.
  enum class Decoding : unsigned char { going_on, ended };
  auto publish = [&](std::string_view so_far, Decoding decoding) {
    const bool ended = decoding == Decoding::ended;
    {
      std::lock_guard lock(handoff.mutex);
      if (!so_far.empty()) {
        handoff.data = so_far.data();
        handoff.ready = so_far.size();
      }
      handoff.ended = ended;
      handoff.whole = ended && !so_far.empty();
    }
    handoff.changed.notify_one();
  };
  Status decoded = base64_decode(
      signed_text, bytes, [&](std::string_view so_far) { publish(so_far, Decoding::going_on); },
      decoding_workers, copy, room);
  // On failure the hasher only has to stop: what it has not hashed yet is never needed.
  publish(decoded ? std::string_view(bytes) : std::string_view(), Decoding::ended);
  if (decoded && meanwhile) {
    try {
      meanwhile(bytes);
    } catch (...) {
      (void)hasher.join();
      throw;
    }
  }
  Status hashed = hasher.join();
  if (!decoded) return std::unexpected(std::move(decoded).error());
  if (!hashed) return std::unexpected(std::move(hashed).error());
  return SignedDocument{std::move(bytes), holds};
}

}  // namespace vendrel
