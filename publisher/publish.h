// The publisher's side of the update service: signing keys, turning a game folder and a
// launcher folder into chunks and one signed release document in a service folder, the status
// record, and the release notes page.
//
// Service folder layout written here (what a web server serves as https://HOST/):
//   updates/stable/manifest.json   the signed envelope {"signed": ..., "signature": ...}
//   updates/stable/previous.json   the envelope it replaced, whose chunks prune keeps
//   chunks/<wire>                  one compressed chunk (zlib framing), named by its digest
//   releases/index.html            every release's notes, newest first
//   releases/history.json          the notes the page is built from
//   status.json                    the multiplayer status record
//
// Every function may be called from any thread. Two publishes into one service folder at once
// are refused ("Another publish into DIR is running"): each holds DIR/.publish.lock while it
// reads the current document and writes the next one, so neither drops the other's platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "publisher/chunker.h"
#include "release/records.h"
#include "release/verify.h"

namespace vendrel {

// An Ed25519 signing key: the 32-byte private seed and the public key derived from it. The
// seed never leaves this record except into release.key.
struct SigningKey {
  std::array<std::byte, 32> seed{};
  std::string public_key_hex;  // 64 lower-case hex characters, no line end
};

// The key from the 64 hexadecimal characters of its seed (white space around them trimmed).
[[nodiscard]] Result<SigningKey> signing_key_from_hex(std::string_view seed_hex);
// Reads a release.key file: as keygen writes it (a first line naming it a private key, then the
// seed), or in the older form of the seed's 64 hex characters alone (older keygen,
// scripts/dev-credentials). A file typed as anything else is refused. Where a release.pub lies
// beside the file, the key must be its private half: a public key given in the private key's
// place (both hold 64 hex characters) is refused so, before anything is signed.
[[nodiscard]] Result<SigningKey> load_signing_key(const std::filesystem::path& key_file);
// Whether a key file's text is a private key as keygen writes it (so `verify`, which takes a
// public key, can say so rather than find every signature invalid).
bool is_private_key_text(std::string_view text);

// Makes a new key pair in `folder` (created if missing): folder/release.key holds the line
// "vendrel-release-private-key ed25519" and the seed as 64 hex characters and a line end,
// owner-only (0600) from its creation on; folder/release.pub the public key as 64 hex
// characters and a line end, as the build's VENDREL_SIGNING_KEY_FILE expects it. Refuses to
// overwrite an existing key file ("Key file exists"). Returns the new key.
[[nodiscard]] Result<SigningKey> keygen(const std::filesystem::path& folder);

// libdeflate level (1 to 12) of the zlib-framed chunks. Every player pays for every byte, so the
// default goes past zlib's levels: on game-like data (text, Windows and Linux binaries) 10 is
// 2.4-4.5% smaller than 9, zlib's highest, at 1.4-3.9 times its compression time; 11 and 12
// save only a further 0.06-0.4% at 1.4-1.8 times the time of 10. Chunks an earlier release
// holds keep their compressed form whatever the level, so a change of level makes no player
// fetch unchanged content again.
inline constexpr int default_compression_level = 10;

// Whose chunking a release is cut with.
enum class ChunkingPolicy : unsigned char {
  per_release,  // the smallest chunks whose envelope fits, chosen for each release
  as_given,     // PublishOptions::chunking, whatever the envelope then takes
};

struct PublishOptions {
  ChunkingOptions chunking;  // with ChunkingPolicy::per_release, replaced by the choice
  ChunkingPolicy chunking_policy = ChunkingPolicy::per_release;
  int compression_level = default_compression_level;
  unsigned threads = 0;  // compression workers; 0 = every core
  // The largest envelope to make: the launcher's cap. Smaller only to try the choice of
  // chunking on a game scaled down by the same factor.
  std::uint64_t envelope_cap = max_envelope_bytes;
};

// The platforms whose entry names the tool knows.
inline constexpr std::string_view windows_platform = "windows-x64";
inline constexpr std::string_view linux_platform = "linux-x64";

struct ReleaseInput {
  std::filesystem::path service;   // the service folder; created if missing
  std::string platform;            // "windows-x64" or "linux-x64"
  std::filesystem::path game;      // folder with the game's files, entry included
  std::filesystem::path launcher;  // folder with "NOTICE.txt" (optional) and the launcher entry
  std::string version;             // the game's version and the notes' version
  std::string launcher_version;    // empty: this tool's own launcher version (1.9.0)
  std::uint32_t protocol = 0;
  std::string notes_en;
  std::string notes_de;
  std::optional<std::uint64_t> sequence;  // absent: the current document's plus one, else 1
  // The protocol and the notes belong to the whole document: a release for one platform that
  // changes them for the others is refused unless this is set.
  bool change_shared = false;
  SigningKey key;
  PublishOptions options;
};

struct PublishSummary {
  std::uint64_t sequence = 0;
  std::size_t files = 0;            // items of the platform's game and launcher packages
  std::uint64_t content_bytes = 0;  // their total size
  std::size_t chunks = 0;           // distinct chunks (by wire) of both packages
  std::size_t chunks_new = 0;       // of those, written to chunks/ by this run
  std::size_t chunks_reused = 0;    // already present in chunks/ and verified
  std::uint64_t wire_bytes = 0;     // compressed size of all distinct chunks
  // What a client holding the service's previous release for this platform downloads: the
  // compressed size of the chunks it does not hold yet (all of them when there was none).
  std::uint64_t update_bytes = 0;
  std::size_t update_chunks = 0;
  std::filesystem::path manifest;    // the envelope file written
  std::uint64_t envelope_bytes = 0;  // its size, against the launcher's cap of 8 MiB
  bool compact = false;              // items and chunks written in the compact array form
  ChunkingOptions chunking;          // what the files were cut with
  // What this release changed for the document's other platforms too, for the publisher to
  // read ("protocol 3 to 4 (linux-x64 too)").
  std::vector<std::string> shared_changes;
};

// Builds, checks, signs and publishes one platform's release. Order: every input is checked
// first (the launcher's own package rules, no links, no special files; then, under the lock, a
// readable current document signed by this key, a sequence above its own, the protocol and
// notes of the other platforms left alone unless `change_shared`, and an envelope that cannot
// exceed the launcher's cap, in the compact record form if the object form would); then the
// chunks are written (each through a temporary file and a rename; existing ones reused); only
// then the envelope replaces updates/stable/manifest.json, so a client never sees a document
// whose chunks are missing. The other platforms of the current document are kept. On a failure
// before the chunks are written nothing in the service folder changes; later, only
// unreferenced chunk files may remain (prune_chunks removes them).
[[nodiscard]] Result<PublishSummary> publish_release(const ReleaseInput& input);

struct PruneSummary {
  std::vector<std::string> chunks;  // wires removed (or, in a dry run, that would be)
  std::uint64_t bytes = 0;          // their size on disk
  std::size_t kept = 0;             // chunk files named by the current or the previous document
};

// Removes the chunk files of the service folder that neither the current document nor the one
// before it names (a client in the middle of an update still finds its chunks), under the
// publish lock; with `dry_run` only lists them. Refuses when the current document cannot be
// read. Files in chunks/ whose names are no chunk's are left alone.
[[nodiscard]] Result<PruneSummary> prune_chunks(const std::filesystem::path& service, bool dry_run);

// Writes service/status.json (keys players, groups, maintenance, protocol) atomically; protocol
// 0 is refused, as in a release.
[[nodiscard]] Status write_status(const std::filesystem::path& service,
                                  const ServiceStatus& status);

// Where a service folder keeps the current envelope and the one it replaced.
std::filesystem::path manifest_path(const std::filesystem::path& service);
std::filesystem::path previous_manifest_path(const std::filesystem::path& service);

// The document inside envelope bytes, its signature unchecked: only to learn its sequence and
// the chunks it names.
[[nodiscard]] Result<Document> read_unchecked_document(std::string_view envelope_bytes);
// The same for an envelope file; nothing when the file does not exist.
[[nodiscard]] Result<std::optional<Document>> read_named_document(
    const std::filesystem::path& file);
// The wires of every chunk of both packages.
std::set<std::string> wires_of(const Artifacts& artifacts);

// {"signed": base64(document_bytes), "signature": base64(Ed25519 signature of those bytes)}.
// Lets tests sign any document, well-formed or not.
[[nodiscard]] Result<std::string> sign_envelope(std::string_view document_bytes,
                                                const SigningKey& key);

}  // namespace vendrel
