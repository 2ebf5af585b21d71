/*
 * Runs the publisher end to end on real folders: a test builds a small game and launcher,
 * publishes them into a service folder, then reads back the manifest and chunk files as a launcher
 * would, through verify_release. The fixture holds one key and one service folder for the length
 * of a test, so successive publishes in it build on each other and the sequence number grows.
 * Larger fixtures put the same folders in a memory file system and shrink the envelope cap to
 * reach the size limits. The remaining tests cover pruning, the notes page, the status record and
 * key files.
 */
#include "publisher/publish.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "build_config.h"
#include "platform/lock.h"
#include "platform/random.h"
#include "publisher/release_size.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/records_json.h"
#include "release/sha256.h"
#include "release/verify.h"
#include "testing/files.h"
#include "testing/signing_keys.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::TestFolder;

// The bytes depend on the seed alone, so the same size and seed give the same content and thus the
// same chunks in a later publish. They hardly compress, which keeps a chunk's wire size close to
// its content size.
std::string random_text(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Each call makes a new key pair, which the test with another signer relies on. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value.
SigningKey fresh_key() {
  auto key = signing_key_from_hex(testing::generate_signing_keys().private_seed_hex);
  EXPECT_TRUE(key);
  return *key;
}

// Every file below `folder`, relative path to content.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  // A folder that was not created counts as empty, so a test can check that a refused publish
  // wrote nothing. Without this, the directory iterator would throw.
  if (!fs::exists(folder)) return contents;
  // Folders themselves are left out, so an empty folder makes no difference to a comparison. Paths
  // get forward slashes to match those in the release document.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      contents[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  return contents;
}

// `size` is the room for the output, not a promise of its length. Because `actual` is passed,
// shorter output still counts as success and is cut to its real length, so the caller's digest
// check has to catch it. Output longer than `size` fails the expectation.
std::string decompress(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::size_t actual = 0;
  const auto result = libdeflate_zlib_decompress(decompressor, compressed.data(), compressed.size(),
                                                 out.data(), out.size(), &actual);
  libdeflate_free_decompressor(decompressor);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  out.resize(actual);
  return out;
}

// Holds the folders, key and input shared by the publishing tests. A test calls input_for, changes
// the returned input or the files on disk, and publishes. Since key_ and service_ stay the same
// within a test, a second publish meets the release the first one left.
class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : key_(fresh_key()) {}
  // Lets a derived fixture choose where the temporary folder goes, for example in memory.
  explicit PublishTest(const fs::path& under) : temp_(under), key_(fresh_key()) {}

  // A small game and launcher for one platform's names.
  void make_release_folders(std::string_view platform) {
    const bool windows = platform == windows_platform;
    game_ = temp_.make_folder(std::string("game-") + std::string(platform));
    launcher_ = temp_.make_folder(std::string("launcher-") + std::string(platform));
    const std::string entry = windows ? "Vendrel.exe" : "Vendrel";
    // TestFolder::write takes a path relative to the temporary folder, so the absolute game path
    // is made relative first.
    temp_.write(game_.lexically_relative(temp_.path()) / entry, "game executable");
    // 5 MiB, so it needs several chunks. The seed is fixed, which gives both platforms the same
    // bytes and lets the second one reuse the first one's chunks.
    temp_.write(game_.lexically_relative(temp_.path()) / "data/levels/big.bin",
                random_text(5 << 20, 1));
    // An empty file must still be listed in the release, with no chunks at all.
    temp_.write(game_.lexically_relative(temp_.path()) / "data/empty.txt", "");
    temp_.write(game_.lexically_relative(temp_.path()) / "tools/helper.sh", "#!/bin/sh\n");
    // The two files made executable here are the ones the release must mark as executable; the
    // data files must come out unmarked.
    fs::permissions(game_ / entry, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(game_ / "tools/helper.sh", fs::perms::owner_all, fs::perm_options::replace);
    // The launcher folder accepts known file names alone: an additional one such as extra.dll
    // makes the publish fail.
    temp_.write(launcher_.lexically_relative(temp_.path()) / "NOTICE.txt", "notice");
    temp_.write(launcher_.lexically_relative(temp_.path()) /
                    (windows ? "VendrelLauncher.exe" : "VendrelLauncher"),
                "launcher executable");
  }

  // Writes the standard files anew at each call, so big.bin is back to its default content
  // afterwards. Edits to the game folder must therefore come after this call. The sequence and the
  // consent to shared changes are left at their defaults; tests set them where they matter.
  ReleaseInput input_for(std::string_view platform) {
    make_release_folders(platform);
    ReleaseInput input;
    input.service = service_;
    input.platform = platform;
    input.game = game_;
    input.launcher = launcher_;
    input.version = "2.1.0";
    input.protocol = 4;
    input.notes_en = "Faster greens & <new> holes";
    input.notes_de = "Schnellere Grüns";
    input.key = key_;
    input.options.threads = 4;
    return input;
  }

  std::string manifest() const { return read_file(service_ / "updates/stable/manifest.json"); }

  // Unwraps the manifest in two steps: the envelope carries the document as base64 text, which is
  // decoded and then parsed. No key is involved, so this says nothing about the signature; tests
  // that care about it call verify_release.
  Document current_document() const {
    auto envelope = read_envelope(manifest());
    EXPECT_TRUE(envelope);
    auto bytes = base64_decode(envelope->signed_document);
    EXPECT_TRUE(bytes);
    auto document = read_document(*bytes);
    EXPECT_TRUE(document) << document.error().text();
    return *document;
  }

  // The order of the members matters: service_ is initialised from temp_.path(), so temp_ has to
  // be declared before it.
  TestFolder temp_;
  fs::path service_ = temp_.path() / "service";
  fs::path game_;
  fs::path launcher_;
  SigningKey key_;
};

// Follows a first release all the way round: publish, verify as the launcher does, then rebuild
// each file from its chunks and compare it with the input.
TEST_F(PublishTest, release_round_trips_through_the_launchers_verification) {
  auto summary = publish_release(input_for(linux_platform));
  ASSERT_TRUE(summary) << summary.error().text();

  auto verified =
      verify_release(manifest(), ReleaseTrust::for_platform(key_.public_key_hex, linux_platform));
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(verified->sequence, 1u);
  EXPECT_EQ(verified->protocol, 4u);
  EXPECT_EQ(verified->notes.version, "2.1.0");
  EXPECT_EQ(verified->notes.en, "Faster greens & <new> holes");
  EXPECT_EQ(verified->artifacts.launcher.version, build::launcher_version);

  const Package& game = verified->artifacts.game;
  std::map<std::string, bool> executable;
  for (const Item& item : game.files) executable[item.path] = item.executable;
  EXPECT_EQ(executable, (std::map<std::string, bool>{{"Vendrel", true},
                                                     {"data/empty.txt", false},
                                                     {"data/levels/big.bin", false},
                                                     {"tools/helper.sh", true}}));

  // Every chunk is on the service under its wire digest and decodes to the file's bytes.
  for (const Package* package : {&verified->artifacts.game, &verified->artifacts.launcher}) {
    // The package's address tells which input folder its files came from.
    const fs::path root = package == &verified->artifacts.game ? game_ : launcher_;
    for (const Item& item : package->files) {
      SCOPED_TRACE(item.path);
      std::string assembled;
      // Chunks are joined in the order listed, which must be the file's order. Two digests are
      // checked: `wire` is that of the compressed bytes and names the file on the service, `hash`
      // is that of the content after decompression.
      for (const Chunk& chunk : item.chunks) {
        const std::string compressed = read_file(service_ / "chunks" / chunk.wire);
        ASSERT_EQ(compressed.size(), chunk.bytes);
        EXPECT_EQ(sha256_hex(compressed), chunk.wire);
        const std::string content = decompress(compressed, chunk.size);
        EXPECT_EQ(sha256_hex(content), chunk.hash);
        assembled += content;
      }
      const std::string original = read_file(root / item.path);
      EXPECT_EQ(assembled, original);
      EXPECT_EQ(item.hash, sha256_hex(original));
      if (item.size == 0) {
        EXPECT_TRUE(item.chunks.empty());
      }
    }
  }
  // Four game files and two launcher files. With nothing published before, all chunks are new and
  // an update costs the full wire size.
  EXPECT_EQ(summary->files, 6u);
  EXPECT_EQ(summary->chunks_new, summary->chunks);
  EXPECT_EQ(summary->chunks_reused, 0u);
  EXPECT_EQ(summary->update_bytes, summary->wire_bytes);
  EXPECT_GE(summary->chunks, 5u);  // 5 MiB of content cannot fit in fewer 2 MiB chunks
}

TEST_F(PublishTest, each_platform_is_kept_and_the_sequence_moves_on) {
  auto windows = publish_release(input_for(windows_platform));
  ASSERT_TRUE(windows) << windows.error().text();
  EXPECT_EQ(windows->sequence, 1u);
  auto linux_input = input_for(linux_platform);
  linux_input.version = "2.2.0";
  // The version is part of the release notes, which all platforms share. Going to 2.2.0 while the
  // Windows release is at 2.1.0 therefore needs this consent.
  linux_input.change_shared = true;
  auto linux_release = publish_release(linux_input);
  ASSERT_TRUE(linux_release) << linux_release.error().text();
  EXPECT_EQ(linux_release->sequence, 2u);
  // The same content under both platforms: nothing new to store, all of it new to linux players.
  EXPECT_EQ(linux_release->chunks_new, 0u);
  EXPECT_EQ(linux_release->update_bytes, linux_release->wire_bytes);
  for (std::string_view platform : {windows_platform, linux_platform}) {
    SCOPED_TRACE(platform);
    auto verified =
        verify_release(manifest(), ReleaseTrust::for_platform(key_.public_key_hex, platform));
    ASSERT_TRUE(verified) << verified.error().text();
    // The sequence belongs to the whole document, so Windows players see 2 as well although their
    // game is still version 2.1.0.
    EXPECT_EQ(verified->sequence, 2u);
    EXPECT_EQ(verified->artifacts.game.version, platform == windows_platform ? "2.1.0" : "2.2.0");
  }
  EXPECT_EQ(current_document().platforms.size(), 2u);

  auto explicit_sequence = input_for(linux_platform);
  // A given sequence may skip ahead, here from 2 to 40. It only has to be above the current one.
  explicit_sequence.sequence = 40;
  // input_for set the version back to 2.1.0, which changes the shared notes again.
  explicit_sequence.change_shared = true;
  auto forty = publish_release(explicit_sequence);
  ASSERT_TRUE(forty) << forty.error().text();
  EXPECT_EQ(forty->sequence, 40u);
  EXPECT_EQ(forty->chunks_new, 0u);
  EXPECT_EQ(forty->update_bytes, 0u);  // linux players hold all of it already

  const std::string before = manifest();
  // 40 is now the current number. An equal sequence is refused just like a lower one, and the
  // manifest must stay byte for byte as it was.
  explicit_sequence.sequence = 40;
  auto stale = publish_release(explicit_sequence);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "Sequence 40 is not above the current release's 40");
  EXPECT_EQ(manifest(), before);
}

TEST_F(PublishTest, a_platform_changes_the_shared_protocol_and_notes_only_when_told_to) {
  auto linux_input = input_for(linux_platform);
  // input_for asks for protocol 4, so starting Linux at 3 makes the later Windows release a change
  // for Linux players too.
  linux_input.protocol = 3;
  ASSERT_TRUE(publish_release(linux_input));
  const std::string before = manifest();

  auto windows = input_for(windows_platform);
  auto refused = publish_release(windows);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "This release changes what every platform shares: protocol 3 to 4 (linux-x64 too); "
            "give --change-shared to publish it all the same");
  EXPECT_EQ(manifest(), before);

  windows.notes_en = "Night golf";
  windows.change_shared = true;
  auto published = publish_release(windows);
  ASSERT_TRUE(published) << published.error().text();
  // The notes entry names the versions on both sides, not the text. Here only the wording changed,
  // so it reads 2.1.0 to 2.1.0.
  EXPECT_EQ(published->shared_changes,
            (std::vector<std::string>{"protocol 3 to 4 (linux-x64 too)",
                                      "release notes 2.1.0 to 2.1.0 (linux-x64 too)"}));
  // The Windows publish has changed what Linux players get, though no Linux release was made.
  auto linux_view =
      verify_release(manifest(), ReleaseTrust::for_platform(key_.public_key_hex, linux_platform));
  ASSERT_TRUE(linux_view) << linux_view.error().text();
  EXPECT_EQ(linux_view->protocol, 4u);
  EXPECT_EQ(linux_view->notes.en, "Night golf");

  // The same protocol and notes again: nothing to confirm.
  windows.change_shared = false;
  auto again = publish_release(windows);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->shared_changes.empty());
}

// Releases of tens of thousands of files, in a memory file system: every chunk file is flushed
// to disk on its own, which a disk takes minutes for.
class LargePublishTest : public PublishTest {
 protected:
  LargePublishTest() : PublishTest(memory_folder()) {}
  // Static because it runs before the base class is constructed. The error_code overload reports a
  // missing /dev/shm as false instead of throwing; the ordinary temporary folder then merely lets
  // the fixture be built, and SetUp skips the test.
  static fs::path memory_folder() {
    std::error_code ignored;
    return fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
  }
  void SetUp() override {
    if (!temp_.path().string().starts_with("/dev/shm"))
      GTEST_SKIP() << "needs a memory file system at /dev/shm";
  }
};

// One chunk each: the object form of so many items would be above the launcher's cap of
// 8 MiB, the compact form is not.
TEST_F(LargePublishTest, many_small_files_are_published_in_the_compact_form) {
  auto input = input_for(linux_platform);
  const fs::path game = input.game.lexically_relative(temp_.path());
  // The number in the text makes each file's content different. Equal files would share a chunk
  // and make the release smaller than intended.
  for (int i = 0; i < 24000; ++i)
    temp_.write(game / "data" / std::to_string(i / 1000) / ("tee" + std::to_string(i)),
                "tee " + std::to_string(i));
  auto summary = publish_release(input);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_TRUE(summary->compact);
  EXPECT_LE(summary->envelope_bytes, max_envelope_bytes);
  // The size reported in the summary must be that of the manifest actually written.
  EXPECT_EQ(summary->envelope_bytes, manifest().size());
  auto verified =
      verify_release(manifest(), ReleaseTrust::for_platform(key_.public_key_hex, linux_platform));
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_GT(verified->artifacts.game.files.size(), 24000u);
}

// The largest games, scaled down: the game's large files and the part of the envelope's cap
// that their chunks may take, by the same factor (512), so that chunks of the real sizes meet
// an envelope as full as 64 GiB of game would make the real one. The rest of the release (its
// small files, the launcher, the notes) is first published as it is, and keeps its room.
class LargestGameTest : public LargePublishTest {
 protected:
  // With a factor of 512, a 16 GiB file becomes 32 MiB, 64 GiB of game becomes 128 MiB in four
  // files, and the envelope cap of 8 MiB becomes 16 KiB for their chunks.
  static constexpr std::uint64_t scale = 512;
  static constexpr std::uint64_t gib = std::uint64_t{1} << 30;

  // Publishes the small release of each platform; the cap for the scaled ones is what their
  // envelope takes beside the scaled cap.
  void publish_small_releases(std::initializer_list<std::string_view> platforms) {
    for (std::string_view platform : platforms) {
      auto small = publish_release(input_for(platform));
      ASSERT_TRUE(small) << small.error().text();
      // The small release must use the first step of the ladder, since later tests compare against
      // that step.
      EXPECT_EQ(small->chunking, chunking_ladder()[0]);
      // Overwritten in each round, so the last platform's value stays. By then the envelope holds
      // the small releases of all the platforms given, and the scaled room comes on top of that.
      cap_ = small->envelope_bytes + max_envelope_bytes / scale;
    }
  }

  // The platform's release with `scaled_gib` GiB of large files before scaling, 16 GiB a file.
  ReleaseInput large_input_for(std::string_view platform, std::uint64_t scaled_gib) {
    ReleaseInput input = input_for(platform);
    const fs::path game = input.game.lexically_relative(temp_.path());
    // For example, 3 GiB gives 6 MiB in a single file, and 32 GiB gives 64 MiB in two files of 32
    // MiB.
    std::uint64_t left = scaled_gib * gib / scale;
    for (int i = 0; left > 0; ++i) {
      const std::uint64_t size = std::min<std::uint64_t>(left, 16 * gib / scale);
      // Seeds from 100 up make the files of one game differ from each other, while two platforms
      // get the same bytes. The chunks are then stored once, but both platforms still list them
      // and take room in the envelope.
      temp_.write(game / "paks" / ("pak" + std::to_string(i)),
                  random_text(static_cast<std::size_t>(size), 100 + static_cast<std::uint64_t>(i)));
      left -= size;
    }
    // cap_ has to be set by publish_small_releases first. Otherwise it is the full cap, and the
    // scaled game would come nowhere near it.
    input.options.envelope_cap = cap_;
    // Random bytes do not shrink at a higher level either, so the fastest one changes nothing in
    // what is tested.
    input.options.compression_level = 1;
    return input;
  }

  void expect_every_platform_verifies(std::initializer_list<std::string_view> platforms) {
    for (std::string_view platform : platforms) {
      auto verified =
          verify_release(manifest(), ReleaseTrust::for_platform(key_.public_key_hex, platform));
      EXPECT_TRUE(verified) << platform << ": " << verified.error().text();
    }
  }

  std::uint64_t cap_ = max_envelope_bytes;
};

TEST_F(LargestGameTest, a_game_of_64_gib_publishes_with_larger_chunks) {
  publish_small_releases({linux_platform});
  ReleaseInput fixed = large_input_for(linux_platform, 64);
  // Holds the publisher to the chunk sizes in the input. The refusal shows that the game really
  // does not fit with them, so the success below must come from choosing larger chunks.
  fixed.options.chunking_policy = ChunkingPolicy::as_given;
  auto refused = publish_release(fixed);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("Metadata too large"), std::string::npos)
      << refused.error().text();

  auto summary = publish_release(large_input_for(linux_platform, 64));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_GT(summary->chunking.avg_size, chunking_ladder()[0].avg_size);
  EXPECT_LE(summary->envelope_bytes, cap_);
  expect_every_platform_verifies({linux_platform});
}

// The file sizes alone would allow too many chunks of the smallest step and few enough of the
// next; the exact cuts of the smallest step fit, so it is kept.
TEST_F(LargestGameTest, a_game_that_fits_the_smallest_chunks_keeps_them) {
  publish_small_releases({linux_platform});
  auto summary = publish_release(large_input_for(linux_platform, 3));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->chunking, chunking_ladder()[0]);
}

TEST_F(LargestGameTest, two_platforms_of_32_gib_each_share_the_envelope) {
  // Both small releases come first, so the cap leaves room for both platforms' small files.
  // Version, protocol and notes are equal on both, so neither large release needs consent to a
  // shared change.
  publish_small_releases({windows_platform, linux_platform});
  auto windows = publish_release(large_input_for(windows_platform, 32));
  ASSERT_TRUE(windows) << windows.error().text();
  auto linux_summary = publish_release(large_input_for(linux_platform, 32));
  ASSERT_TRUE(linux_summary) << linux_summary.error().text();
  EXPECT_LE(linux_summary->envelope_bytes, cap_);
  expect_every_platform_verifies({windows_platform, linux_platform});
}

// Once a game took larger chunks, its next release keeps them though it would fit smaller ones:
// new cuts would change every chunk, and every player would download the whole game again.
TEST_F(LargestGameTest, a_release_keeps_the_larger_chunks_its_platform_has) {
  publish_small_releases({linux_platform});
  auto large = publish_release(large_input_for(linux_platform, 64));
  ASSERT_TRUE(large) << large.error().text();
  ASSERT_NE(large->chunking, chunking_ladder()[0]);
  // What is left is the small game, which took the smallest step in publish_small_releases. Larger
  // chunks in the next release can then only come from the earlier one.
  fs::remove_all(temp_.path() / "game-linux-x64" / "paks");
  ReleaseInput smaller = input_for(linux_platform);
  smaller.version = "2.2.0";
  smaller.change_shared = true;
  auto again = publish_release(smaller);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->chunking, large->chunking);
}

TEST_F(LargePublishTest, a_release_too_large_even_in_the_compact_form_writes_no_chunk) {
  auto input = input_for(linux_platform);
  const fs::path game = input.game.lexically_relative(temp_.path());
  // 10000 more files than in the test that succeeds, enough to pass the cap in the compact form as
  // well.
  for (int i = 0; i < 34000; ++i)
    temp_.write(game / "data" / std::to_string(i / 1000) / ("tee" + std::to_string(i)),
                "tee " + std::to_string(i));
  auto result = publish_release(input);
  ASSERT_FALSE(result);
  const std::string refusal =
      "The launcher would refuse this release for linux-x64: Metadata too large: ";
  EXPECT_EQ(result.error().text().substr(0, refusal.size()), refusal) << result.error().text();
  // The refusal must come before the first chunk is stored, so not even unused chunks may be left
  // behind.
  EXPECT_TRUE(folder_contents(service_ / "chunks").empty());
  EXPECT_FALSE(fs::exists(service_ / "updates"));
}

TEST_F(PublishTest, prune_removes_the_chunks_neither_the_current_nor_the_previous_release_names) {
  auto input = input_for(linux_platform);
  const fs::path big = input.game.lexically_relative(temp_.path()) / "data/levels/big.bin";
  std::map<std::string, std::set<std::string>> wires;  // release -> its chunks
  for (std::string version : {"2.1.0", "2.1.1", "2.1.2"}) {
    // The last character of the version serves as the seed, so big.bin is different in each of the
    // three releases while the small files stay the same.
    temp_.write(big, random_text(3 << 20, static_cast<std::uint64_t>(version.back())));
    input.version = version;
    input.change_shared = true;
    ASSERT_TRUE(publish_release(input));
    const Document document = current_document();
    for (const Item& item : document.platforms.at(std::string(linux_platform)).game.files)
      for (const Chunk& chunk : item.chunks) wires[version].insert(chunk.wire);
  }
  // Chunks that 2.1.0 alone names. Those of the unchanged small files also belong to later
  // releases and must survive the prune.
  std::set<std::string> only_first;
  for (const std::string& wire : wires["2.1.0"])
    if (!wires["2.1.1"].contains(wire) && !wires["2.1.2"].contains(wire)) only_first.insert(wire);
  ASSERT_FALSE(only_first.empty());
  const auto chunks_before = folder_contents(service_ / "chunks");

  // The second argument asks for a dry run, which must report exactly what the real run then
  // removes.
  auto listed = prune_chunks(service_, true);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(std::set<std::string>(listed->chunks.begin(), listed->chunks.end()), only_first);
  EXPECT_EQ(folder_contents(service_ / "chunks"), chunks_before);  // a dry run removes nothing

  auto pruned = prune_chunks(service_, false);
  ASSERT_TRUE(pruned) << pruned.error().text();
  EXPECT_EQ(pruned->chunks, listed->chunks);
  EXPECT_EQ(pruned->bytes, listed->bytes);
  for (const std::string version : {"2.1.1", "2.1.2"})
    for (const std::string& wire : wires[version]) {
      SCOPED_TRACE(version + " " + wire);
      EXPECT_TRUE(fs::exists(service_ / "chunks" / wire));
    }
  for (const std::string& wire : only_first) EXPECT_FALSE(fs::exists(service_ / "chunks" / wire));
  // Counts all files left in the folder, including the launcher's chunks, which `wires` does not
  // collect.
  EXPECT_EQ(pruned->kept, folder_contents(service_ / "chunks").size());

  auto again = prune_chunks(service_, false);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->chunks.empty());
}

// Without a current release no chunk is named by anything, so a prune that went ahead would remove
// them all.
TEST_F(PublishTest, prune_refuses_a_service_folder_without_a_current_release) {
  temp_.write("service/chunks/" + std::string(64, 'a'), "a chunk");
  auto pruned = prune_chunks(service_, false);
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().text(),
            "No current release in " + service_.string() + ": nothing is pruned");
  EXPECT_TRUE(fs::exists(service_ / "chunks" / std::string(64, 'a')));
}

TEST_F(PublishTest, refused_input_writes_nothing) {
  struct Case {
    const char* name;
    // Runs after input_for has built a good release, so each case differs from a valid input in
    // one respect.
    std::function<void(ReleaseInput&)> spoil;
    std::string message;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"unsafe path",
       [&](ReleaseInput& in) {
         // `con` is a reserved device name on Windows. It is refused in a Linux release too.
         temp_.write(in.game.lexically_relative(temp_.path()) / "con.txt", "x");
       },
       "Refused the game folder " + (temp_.path() / "game-linux-x64").string() +
           ": Unsafe or duplicate path: con.txt"},
      {"duplicate path by case",
       [&](ReleaseInput& in) {
         // These two paths are distinct here but would be one file where names ignore case, so
         // this case needs a case-sensitive file system.
         temp_.write(in.game.lexically_relative(temp_.path()) / "Data/A", "x");
         temp_.write(in.game.lexically_relative(temp_.path()) / "data/a", "y");
       },
       "Refused the game folder " + (temp_.path() / "game-linux-x64").string() +
           ": Unsafe or duplicate path: data/a"},
      {"symbolic link",
       [&](ReleaseInput& in) { fs::create_symlink("/etc/passwd", in.game / "data/passwd"); },
       "Symbolic link in the input: " + (temp_.path() / "game-linux-x64/data/passwd").string()},
      {"linked folder",
       [&](ReleaseInput& in) { fs::create_directory_symlink(in.game / "data", in.game / "more"); },
       "Symbolic link in the input: " + (temp_.path() / "game-linux-x64/more").string()},
      {"special file",
       [&](ReleaseInput& in) {
         // Opening a pipe that nobody writes to would block, so it has to be refused by its file
         // type and not by trying to read it.
         ASSERT_EQ(std::system(("mkfifo '" + (in.game / "data/pipe").string() + "'").c_str()), 0);
       },
       "Not a regular file: " + (temp_.path() / "game-linux-x64/data/pipe").string()},
      {"missing entry", [&](ReleaseInput& in) { fs::remove(in.game / "Vendrel"); },
       "Refused the game folder " + (temp_.path() / "game-linux-x64").string() +
           ": Missing executable"},
      {"empty entry",
       [&](ReleaseInput& in) {
         // An empty entry file is treated like a missing one.
         temp_.write(in.game.lexically_relative(temp_.path()) / "Vendrel", "");
       },
       "Refused the game folder " + (temp_.path() / "game-linux-x64").string() +
           ": Missing executable"},
      {"extra launcher file",
       [&](ReleaseInput& in) {
         temp_.write(in.launcher.lexically_relative(temp_.path()) / "extra.dll", "x");
       },
       "Refused the launcher folder " + (temp_.path() / "launcher-linux-x64").string() +
           ": Unknown launcher file: extra.dll"},
      {"bad version", [&](ReleaseInput& in) { in.version = "2.1"; }, "Refused the game folder"},
      {"unknown platform", [&](ReleaseInput& in) { in.platform = "macos-arm64"; },
       "Unknown platform"},
      {"no protocol", [&](ReleaseInput& in) { in.protocol = 0; },
       "The protocol number must be above 0"},
      {"sequence 0", [&](ReleaseInput& in) { in.sequence = 0; }, "The sequence must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders carry the previous case's spoiled files, which could cause the wrong refusal in
    // the next case.
    fs::remove_all(temp_.path() / "game-linux-x64");
    fs::remove_all(temp_.path() / "launcher-linux-x64");
    ReleaseInput input = input_for(linux_platform);
    c.spoil(input);
    auto result = publish_release(input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text().substr(0, c.message.size()), c.message)
        << result.error().text();
    // The listing includes hidden files, so even a leftover .publish.lock would fail this.
    EXPECT_TRUE(folder_contents(service_).empty());
  }
}

TEST_F(PublishTest, a_document_signed_by_another_key_is_left_alone) {
  ASSERT_TRUE(publish_release(input_for(linux_platform)));
  const auto before = folder_contents(service_);
  auto other = input_for(linux_platform);
  // The input is otherwise the same as in the first publish, so the key alone can be the reason
  // for the refusal.
  other.key = fresh_key();
  auto result = publish_release(other);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("it is not signed by this key"), std::string::npos)
      << result.error().text();
  EXPECT_EQ(folder_contents(service_), before);
}

// The chunks come first and the document last: a document the launcher would refuse (here one
// too large for its 8 MiB cap, with new content) never replaces the current one.
TEST_F(PublishTest, a_release_the_launcher_would_refuse_leaves_the_current_one) {
  auto input = input_for(linux_platform);
  ASSERT_TRUE(publish_release(input));
  const std::string before = manifest();
  const auto chunks_before = folder_contents(service_ / "chunks");
  // New content, so chunks written too early would show up as additional files in the comparison
  // below.
  temp_.write(input.game.lexically_relative(temp_.path()) / "data/levels/big.bin",
              random_text(3 << 20, 11));
  // The document is base64 inside the envelope, which adds a third: 6,500,000 bytes of notes
  // become about 8,670,000, above the cap of 8,388,608.
  input.notes_en = std::string(6500000, 'n');
  auto result = publish_release(input);
  ASSERT_FALSE(result);
  const std::string refusal =
      "The launcher would refuse this release for linux-x64: Metadata too large: the envelope "
      "would take up to ";
  EXPECT_EQ(result.error().text().substr(0, refusal.size()), refusal) << result.error().text();
  EXPECT_EQ(manifest(), before);
  // Refused before the new file's chunks were written.
  EXPECT_EQ(folder_contents(service_ / "chunks"), chunks_before);
}

TEST_F(PublishTest, one_publish_at_a_time_per_service_folder) {
  // The lock file lies in the service folder, which nothing has created yet.
  fs::create_directories(service_);
  // Takes the same lock a running publish would hold. The publish below must fail with a message,
  // not wait for it.
  auto held = platform::lock_file(service_ / ".publish.lock");
  ASSERT_TRUE(held) << held.error().text();
  auto result = publish_release(input_for(linux_platform));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Another publish into " + service_.string() + " is running");
  EXPECT_FALSE(fs::exists(service_ / "updates"));
  held->release();
  EXPECT_TRUE(publish_release(input_for(linux_platform)));
}

TEST_F(PublishTest, an_insertion_in_a_large_file_downloads_only_the_chunks_around_it) {
  auto input = input_for(linux_platform);
  const std::string big = random_text(24 << 20, 9);
  temp_.write(input.game.lexically_relative(temp_.path()) / "data/levels/big.bin", big);
  auto first = publish_release(input);
  ASSERT_TRUE(first) << first.error().text();

  std::string edited = big;
  // The later place comes first. Inserting at 4 MiB before this would move the content and put the
  // second insertion elsewhere in the original.
  edited.insert(16 << 20, "a new hole");
  edited.insert(4 << 20, std::string(3000, 'x'));
  temp_.write(input.game.lexically_relative(temp_.path()) / "data/levels/big.bin", edited);
  input.version = "2.1.1";
  auto second = publish_release(input);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->sequence, 2u);
  // The two insertions are 12 MiB apart and cannot fall into one chunk of at most 2 MiB, so at
  // least two chunks change. The upper bound allows three around each place, as cuts near an
  // insertion may move before they fall back in step.
  EXPECT_GE(second->update_chunks, 2u);
  EXPECT_LE(second->update_chunks, 6u);
  // A full chunk is 2,097,152 bytes; 2,150,000 leaves some room because random bytes can grow
  // slightly when compressed.
  EXPECT_LE(second->update_bytes, 6u * 2150000u);
  EXPECT_GT(second->chunks_reused, 10u);
}

// Compressible content, so each level makes other compressed bytes and other wire names.
std::string words(std::size_t size, std::uint64_t seed) {
  static constexpr std::string_view vocabulary[] = {
      "green ", "fairway ", "bunker ", "putt ", "hole 18 ", "par = 4\n", "tee ", "wind 12\n"};
  std::mt19937_64 generator(seed);
  std::string text;
  while (text.size() < size) text += vocabulary[generator() % std::size(vocabulary)];
  // The last phrase may overshoot and is cut, so the result has exactly the size asked for.
  text.resize(size);
  return text;
}

// The wire name the content would have if it were compressed anew at level 9.
std::string level_9_wire(const std::string& content) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  // The bound is the largest size the compressed stream can have, so compression cannot run out of
  // room. The string is then cut to the real length, as the digest must cover the stream alone.
  std::string out(libdeflate_zlib_compress_bound(compressor, content.size()), '\0');
  out.resize(
      libdeflate_zlib_compress(compressor, content.data(), content.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return sha256_hex(out);
}

TEST_F(PublishTest, a_new_level_compresses_only_new_content_and_keeps_the_old_chunks_names) {
  auto input = input_for(linux_platform);
  const fs::path levels = input.game.lexically_relative(temp_.path()) / "data/levels";
  temp_.write(levels / "courses.txt", words(6 << 20, 3));
  temp_.write(levels / "holes.txt", words(2 << 20, 4));
  input.options.compression_level = 12;
  auto first = publish_release(input);
  ASSERT_TRUE(first) << first.error().text();
  std::map<std::string, std::string> first_chunks;  // content digest to wire name
  const Document first_document = current_document();
  for (const Item& item : first_document.platforms.at(std::string(linux_platform)).game.files)
    for (const Chunk& chunk : item.chunks) first_chunks[chunk.hash] = chunk.wire;

  // Only this file gets new content; courses.txt and big.bin keep theirs and so must keep their
  // chunks, although the level changes from 12 to 9.
  temp_.write(levels / "holes.txt", words(2 << 20, 5));
  input.version = "2.1.1";
  input.options.compression_level = 9;
  auto second = publish_release(input);
  ASSERT_TRUE(second) << second.error().text();

  std::size_t kept = 0;
  bool recompressed = false;
  std::set<std::string> new_wires;
  const Document second_document = current_document();
  for (const Item& item : second_document.platforms.at(std::string(linux_platform)).game.files)
    for (const Chunk& chunk : item.chunks) {
      const auto old = first_chunks.find(chunk.hash);
      if (old != first_chunks.end()) {
        EXPECT_EQ(chunk.wire, old->second) << item.path;
        ++kept;
        // One chunk is enough to show that level 9 would have given another name. Without this,
        // the test would also pass if both levels happened to produce the same bytes.
        if (!recompressed && item.path == "data/levels/courses.txt") {
          recompressed = true;
          EXPECT_NE(level_9_wire(decompress(read_file(service_ / "chunks" / chunk.wire),
                                            static_cast<std::size_t>(chunk.size))),
                    chunk.wire);
        }
      } else {
        EXPECT_EQ(item.path, "data/levels/holes.txt");
        // A set, because the publisher's counts below are of distinct chunks.
        new_wires.insert(chunk.wire);
      }
    }
  // courses.txt with 6 MiB and big.bin with 5 MiB need at least three chunks of up to 2 MiB each,
  // which makes six.
  EXPECT_GE(kept, 6u);
  EXPECT_TRUE(recompressed);
  EXPECT_EQ(second->chunks_new, new_wires.size());
  EXPECT_EQ(second->update_chunks, new_wires.size());
}

TEST_F(PublishTest, notes_page_lists_every_version_escaped_and_newest_first) {
  auto input = input_for(linux_platform);
  ASSERT_TRUE(publish_release(input));
  input.version = "2.2.0";
  input.notes_en = "Line one\nline <two>";
  ASSERT_TRUE(publish_release(input));
  const std::string page = read_file(service_ / "releases/index.html");
  const auto newer = page.find("Vendrel 2.2.0");
  const auto older = page.find("Vendrel 2.1.0");
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  EXPECT_LT(newer, older);
  EXPECT_NE(page.find("Line one\nline &lt;two&gt;"), std::string::npos);
  // The first release's notes must still be on the page although the current document carries only
  // the new ones.
  EXPECT_NE(page.find("Faster greens &amp; &lt;new&gt; holes"), std::string::npos);
  EXPECT_NE(page.find("Schnellere Grüns"), std::string::npos);
  EXPECT_EQ(page.find("<new>"), std::string::npos);
}

TEST_F(PublishTest, status_record_is_written_in_key_order) {
  ASSERT_TRUE(write_status(service_, ServiceStatus{812, 97, true, 4}));
  const std::string text = read_file(service_ / "status.json");
  // Compares the exact text, so the order of the keys and the absence of spaces are part of what
  // is checked.
  EXPECT_EQ(text, R"({"players":812,"groups":97,"maintenance":true,"protocol":4})");
  auto status = read_status(text);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->groups, 97u);
}

TEST(Keygen, private_key_is_owner_only_and_matches_the_public_key) {
  TestFolder temp;
  const fs::path folder = temp.path() / "keys";
  auto key = keygen(folder);
  ASSERT_TRUE(key) << key.error().text();
  const auto private_status = fs::status(folder / "release.key");
  // Exactly owner read and write: any permission for group or others, or an execute bit, fails the
  // comparison.
  EXPECT_EQ(private_status.permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string seed_line = read_file(folder / "release.key");
  const std::string public_line = read_file(folder / "release.pub");
  // The header line takes 35 characters and a line break, the seed 64 hex digits and a line break.
  ASSERT_EQ(seed_line.size(), 36u + 65u);
  EXPECT_TRUE(seed_line.starts_with("vendrel-release-private-key ed25519\n"));
  ASSERT_EQ(public_line.size(), 65u);
  EXPECT_EQ(seed_line.back(), '\n');
  EXPECT_EQ(public_line, key->public_key_hex + "\n");
  auto loaded = load_signing_key(folder / "release.key");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->public_key_hex, key->public_key_hex);
  EXPECT_EQ(loaded->seed, key->seed);
  // Nothing is left over beside the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // An existing key is not replaced. Losing it would also lose the means to publish over releases
  // signed with it, since another key is refused.
  auto again = keygen(folder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Key file exists: " + (folder / "release.key").string());
  EXPECT_EQ(read_file(folder / "release.key"), seed_line);
}

TEST(Keygen, reads_the_development_credentials_format) {
  TestFolder temp;
  const std::string command = "bash " + std::string(VENDREL_PUBLISHER_SOURCE_ROOT) +
                              "/scripts/dev-credentials " + temp.path().string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The script writes its key file on its own, without keygen, so this checks that
  // load_signing_key accepts that format and derives the same public key the script wrote.
  auto key = load_signing_key(temp.path() / "release.key");
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->public_key_hex + "\n", read_file(temp.path() / "release.pub"));
}

}  // namespace
}  // namespace vendrel
