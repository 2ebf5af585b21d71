#include "transfer/chunk_fetch.h"

#include <libdeflate.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>

#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/reparse.h"
#include "release/sha256.h"

namespace vendrel {

namespace {

constexpr int fetch_attempts = 4;
constexpr auto first_back_off = std::chrono::milliseconds(250);
constexpr auto stop_poll_step = std::chrono::milliseconds(50);
constexpr std::string_view partial_suffix = ".part";

Status remove_file(const std::filesystem::path& path) {
  VENDREL_TRY(platform::remove_entry(path));
  return {};
}

// The length of a leftover partial file; anything that cannot be examined counts as absent.
std::uint64_t existing_length(const std::filesystem::path& partial) {
  const auto attributes = platform::read_own_attributes(partial);
  return attributes && attributes->kind == platform::PathKind::file ? attributes->size : 0;
}

// Writes one response into the partial file, checking the answer against what was asked.
class PartialFileSink final : public platform::HttpBodySink {
 public:
  // `counted`: how much of this chunk the progress already holds, across attempts; only what
  // goes beyond it is added, so a restarted attempt does not count its bytes twice.
  PartialFileSink(const std::filesystem::path& partial, const Chunk& chunk, std::uint64_t existing,
                  JobProgress& progress, std::uint64_t& counted)
      : partial_(partial),
        chunk_(chunk),
        existing_(existing),
        progress_(progress),
        counted_(counted) {}

  Status on_head(const platform::HttpResponseHead& head) override {
    if (head.status == 200) {
      existing_ = 0;
    } else if (head.status == 206) {
      const std::string expected = "bytes " + std::to_string(existing_) + "-" +
                                   std::to_string(chunk_.bytes - 1) + "/" +
                                   std::to_string(chunk_.bytes);
      if (head.content_range != expected) {
        range_refused_ = true;
        return fail("Wrong download range");
      }
    } else {
      return fail("Download service returned " + std::to_string(head.status));
    }
    if (head.content_length && *head.content_length != chunk_.bytes - existing_) {
      return fail("Wrong content length");
    }
    // The partial file's check came before the request; what stands there now is judged on
    // the open handle, so a link or pipe put in its place meanwhile is refused, not followed.
    VENDREL_TRY_ASSIGN(file, platform::File::open_regular(
                                 partial_, existing_ > 0 ? platform::OpenMode::write_append
                                                         : platform::OpenMode::write_truncate));
    file_ = std::move(file);
    total_ = existing_;
    // A body from the first byte is hashed as it arrives; one that goes on from a leftover is
    // read back whole at the end, as the leftover's bytes are not in this hash.
    digest_.emplace();
    // What an earlier run left is done but did not arrive now: it moves the bar, not the speed.
    if (total_ > counted_) {
      progress_.add_kept_progress(total_ - counted_);
      counted_ = total_;
    }
    return {};
  }

  Status on_body(std::span<const std::byte> block) override {
    // A stop ends the transfer; a pause holds it here, so the HTTP client stops reading and
    // the server's sending backs up behind it.
    VENDREL_TRY(progress_.wait_while_paused());
    if (!file_.is_open()) return fail("Download interrupted");
    if (block.size() > chunk_.bytes - total_) {
      // Keep what fits: the leftover then has exactly `bytes` bytes and the next attempt
      // starts over from the beginning instead of trusting a server that sent too much.
      const auto fitting = static_cast<std::size_t>(chunk_.bytes - total_);
      if (fitting > 0) VENDREL_TRY(write(block.first(fitting)));
      return fail("Oversized download");
    }
    return write(block);
  }

  // A stop is noticed even while the server sends nothing. A pause only holds the body loop:
  // a stalled server is no reason to wait.
  Status on_progress() override {
    if (progress_.is_stopped()) return stopped();
    return {};
  }

  // The answer did not match the Range asked for: the partial file is not to be trusted with
  // this server, so the next attempt fetches the whole chunk.
  bool range_refused() const { return range_refused_; }

  // Closes the file; reports the total received. Not flushed to disk: a chunk torn by a power
  // cut fails the wire digest that every reader checks (the cache check, the decode) and is
  // fetched again, while a flush per chunk would cost more than the download itself.
  Result<std::uint64_t> finish() {
    if (!file_.is_open()) return fail("Download interrupted");
    VENDREL_TRY(file_.close());
    return total_;
  }

  // The wire digest of the bytes this answer wrote, when it wrote the whole chunk from its
  // first byte; nothing when it went on from a leftover.
  std::optional<std::string> arrived_digest() {
    if (existing_ > 0 || !digest_) return std::nullopt;
    return digest_->final_hex();
  }

 private:
  // Counts the bytes as they arrive, so the bar and the speed move within a chunk.
  Status write(std::span<const std::byte> block) {
    progress_.throttle(block.size());
    progress_.note_fetched(block.size());
    VENDREL_TRY(file_.write_all(block));
    if (existing_ == 0) digest_->update(block);
    total_ += block.size();
    if (total_ > counted_) {
      progress_.add_progress(total_ - counted_);
      counted_ = total_;
    }
    return {};
  }

  const std::filesystem::path& partial_;
  const Chunk& chunk_;
  std::uint64_t existing_;
  JobProgress& progress_;
  std::uint64_t& counted_;
  bool range_refused_ = false;
  platform::File file_;
  std::uint64_t total_ = 0;
  std::optional<Sha256> digest_;
};

Status fetch_attempt(const ServiceClient& client, const std::filesystem::path& chunks_folder,
                     const Chunk& chunk, JobProgress& progress, std::uint64_t& counted) {
  const std::filesystem::path partial = chunks_folder / (chunk.wire + std::string(partial_suffix));
  VENDREL_TRY(refuse_reparse(partial));

  std::uint64_t existing = existing_length(partial);
  if (existing >= chunk.bytes) {
    VENDREL_TRY(remove_file(partial));
    existing = 0;
  }

  platform::HttpRequest request;
  request.url = client.endpoints().chunk_url(chunk.wire);
  if (existing > 0)
    request.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");

  PartialFileSink sink(partial, chunk, existing, progress, counted);
  if (Status got = client.http().get(request, sink); !got) {
    // Otherwise every later attempt, and every later run, would send the same Range and be
    // refused the same way.
    if (sink.range_refused()) VENDREL_TRY(remove_file(partial));
    return got;
  }
  VENDREL_TRY_ASSIGN(total, sink.finish());
  if (total != chunk.bytes) return fail("Download interrupted");

  std::optional<std::string> digest = sink.arrived_digest();
  if (!digest) {
    VENDREL_TRY_ASSIGN(wire_bytes, read_capped(partial, static_cast<std::size_t>(chunk.bytes)));
    digest = sha256_hex(wire_bytes);
  }
  if (*digest != chunk.wire) {
    VENDREL_TRY(remove_file(partial));
    return fail("Chunk checksum mismatch");
  }

  const std::filesystem::path final_path = chunks_folder / chunk.wire;
  VENDREL_TRY(refuse_reparse(final_path));
  VENDREL_TRY(platform::replace_file(partial, final_path, platform::Durability::cache));
  if (counted < chunk.bytes) {
    progress.add_kept_progress(chunk.bytes - counted);
    counted = chunk.bytes;
  }
  return {};
}

// Collects one response in memory, with the checks the partial file gets.
class MemorySink final : public platform::HttpBodySink {
 public:
  MemorySink(const Chunk& chunk, std::string& bytes, JobProgress& progress, std::uint64_t& counted)
      : chunk_(chunk), bytes_(bytes), progress_(progress), counted_(counted) {}

  Status on_head(const platform::HttpResponseHead& head) override {
    const std::uint64_t existing = bytes_.size();
    if (head.status == 200) {
      bytes_.clear();
    } else if (head.status == 206) {
      const std::string expected = "bytes " + std::to_string(existing) + "-" +
                                   std::to_string(chunk_.bytes - 1) + "/" +
                                   std::to_string(chunk_.bytes);
      if (head.content_range != expected) {
        bytes_.clear();
        return fail("Wrong download range");
      }
    } else {
      return fail("Download service returned " + std::to_string(head.status));
    }
    if (head.content_length && *head.content_length != chunk_.bytes - bytes_.size()) {
      return fail("Wrong content length");
    }
    // Bytes kept from an earlier attempt were not hashed here: those are hashed whole at the end.
    if (bytes_.empty()) digest_.emplace();
    started_ = true;
    return {};
  }

  Status on_body(std::span<const std::byte> block) override {
    VENDREL_TRY(progress_.wait_while_paused());
    if (!started_) return fail("Download interrupted");
    if (block.size() > chunk_.bytes - bytes_.size()) {
      // As with the partial file: what fits is kept, so the next attempt starts over.
      const auto fitting = static_cast<std::size_t>(chunk_.bytes - bytes_.size());
      if (fitting > 0) append(block.first(fitting));
      return fail("Oversized download");
    }
    append(block);
    return {};
  }

  Status on_progress() override {
    if (progress_.is_stopped()) return stopped();
    return {};
  }

  // As PartialFileSink::arrived_digest: only an answer that began at the first byte has one.
  std::optional<std::string> arrived_digest() {
    if (!digest_) return std::nullopt;
    return digest_->final_hex();
  }

 private:
  void append(std::span<const std::byte> block) {
    progress_.throttle(block.size());
    progress_.note_fetched(block.size());
    bytes_.append(reinterpret_cast<const char*>(block.data()), block.size());
    if (digest_) digest_->update(block);
    if (bytes_.size() > counted_) {
      progress_.add_progress(bytes_.size() - counted_);
      counted_ = bytes_.size();
    }
  }

  const Chunk& chunk_;
  std::string& bytes_;
  JobProgress& progress_;
  std::uint64_t& counted_;
  bool started_ = false;
  std::optional<Sha256> digest_;
};

Status fetch_attempt_to_memory(const ServiceClient& client, const Chunk& chunk,
                               JobProgress& progress, std::string& bytes, std::uint64_t& counted) {
  if (bytes.size() >= chunk.bytes) bytes.clear();
  platform::HttpRequest request;
  request.url = client.endpoints().chunk_url(chunk.wire);
  if (!bytes.empty())
    request.headers.emplace_back("Range", "bytes=" + std::to_string(bytes.size()) + "-");
  MemorySink sink(chunk, bytes, progress, counted);
  VENDREL_TRY(client.http().get(request, sink));
  if (bytes.size() != chunk.bytes) return fail("Download interrupted");
  const std::optional<std::string> digest = sink.arrived_digest();
  if ((digest ? *digest : sha256_hex(bytes)) != chunk.wire) {
    bytes.clear();
    return fail("Chunk checksum mismatch");
  }
  return {};
}

// Back-off between attempts; a stop cuts it short, the next attempt then reports it.
void back_off(int attempt, const JobProgress& progress) {
  const MonotonicClock& clock = progress.clock();
  const auto until = clock.now() + first_back_off * (1 << attempt);
  while (!progress.is_stopped()) {
    const auto now = clock.now();
    if (now >= until) return;
    clock.sleep_until(std::min<MonotonicClock::Clock::time_point>(until, now + stop_poll_step));
  }
}

// Up to four attempts with a growing back-off between them; the last attempt's failure is the
// answer. A full volume stays full for the next attempt: that one fails at once.
template <typename Attempt>
Status with_attempts(JobProgress& progress, Attempt attempt_once) {
  std::optional<Error> last_error;
  for (int attempt = 0; attempt < fetch_attempts; ++attempt) {
    VENDREL_TRY(progress.wait_while_paused());
    Status result = attempt_once();
    if (result) return {};
    last_error = std::move(result).error();
    if (last_error->is(ErrorKind::disk_full)) break;
    if (attempt + 1 < fetch_attempts) back_off(attempt, progress);
  }
  return fail(std::move(*last_error));
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

const char* libdeflate_result_text(libdeflate_result result) {
  switch (result) {
    case LIBDEFLATE_BAD_DATA:
      return "invalid or corrupt zlib data";
    case LIBDEFLATE_SHORT_OUTPUT:
      return "zlib data ended early";
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return "zlib data too long";
    default:
      return "zlib decompression failed";
  }
}

}  // namespace

Status fetch_chunk(const ServiceClient& client, const std::filesystem::path& chunks_folder,
                   const Chunk& chunk, JobProgress& progress) {
  std::uint64_t counted = 0;
  return with_attempts(
      progress, [&] { return fetch_attempt(client, chunks_folder, chunk, progress, counted); });
}

Result<std::string> fetch_chunk_bytes(const ServiceClient& client, const Chunk& chunk,
                                      JobProgress& progress) {
  std::string bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(chunk.bytes));
  } catch (const std::exception& e) {
    return fail(Error("Out of memory for the download").with_cause(e.what()));
  }
  std::uint64_t counted = 0;
  VENDREL_TRY(with_attempts(
      progress, [&] { return fetch_attempt_to_memory(client, chunk, progress, bytes, counted); }));
  return bytes;
}

Result<std::string> decode_chunk(const std::filesystem::path& chunks_folder, const Chunk& chunk) {
  VENDREL_TRY_ASSIGN(
      wire_bytes, read_capped(chunks_folder / chunk.wire, static_cast<std::size_t>(chunk.bytes)));
  return decode_wire(wire_bytes, chunk);
}

Result<std::string> decode_wire(std::string_view wire_bytes, const Chunk& chunk) {
  if (wire_bytes.size() != chunk.bytes || sha256_hex(wire_bytes) != chunk.wire) {
    return fail("Corrupt download");
  }
  return decode_checked_wire(wire_bytes, chunk);
}

Result<std::string> decode_checked_wire(std::string_view wire_bytes, const Chunk& chunk) {
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return fail("Out of memory for decompression");

  // One byte of room beyond the stated size tells "exactly size" apart from "more".
  std::string content;
  try {
    content.resize(static_cast<std::size_t>(chunk.size) + 1);
  } catch (const std::exception& e) {
    return fail(Error("Out of memory for decompression").with_cause(e.what()));
  }
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor.get(), wire_bytes.data(), wire_bytes.size(),
                                    content.data(), content.size(), &consumed, &produced);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return fail("Invalid decompressed chunk");
  if (result != LIBDEFLATE_SUCCESS) {
    return fail(Error("Could not decompress chunk").with_cause(libdeflate_result_text(result)));
  }
  if (produced != chunk.size) return fail("Invalid decompressed chunk");
  content.resize(produced);
  if (sha256_hex(content) != chunk.hash) return fail("Invalid decompressed chunk");
  return content;
}

}  // namespace vendrel
