/*
 * Turns two input folders into a signed release inside a service folder, and removes chunk files
 * that no kept document names. Publishing lists and checks the inputs, reads them once, takes the
 * folder's lock, builds the new document on top of the current one, encodes the chunks, signs,
 * verifies the result as a launcher would, and replaces the manifest last but for the notes page.
 * Pruning takes the same lock file, so it cannot remove chunks a running publish has written but
 * not yet named. The manifest and its predecessor are the state both share: publishing writes
 * them, pruning reads them to learn which chunks to keep.
 */
#include "publisher/publish.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include "base/worker_pool.h"
#include "build_config.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"
#include "publisher/chunk_encoder.h"
#include "publisher/notes_page.h"
#include "publisher/package_folder.h"
#include "publisher/release_size.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/hex.h"
#include "release/package_path.h"
#include "release/records_json.h"
#include "release/verify.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

// The views point at string literals, so copies of this struct may outlive the call that made
// them.
struct PlatformNames {
  std::string_view game_entry;
  std::string_view launcher_entry;
  ExecutableRule executable_rule;
};

Result<PlatformNames> platform_names(std::string_view platform) {
  if (platform == windows_platform)
    return PlatformNames{"Vendrel.exe", "VendrelLauncher.exe", ExecutableRule::entry_only};
  if (platform == linux_platform)
    return PlatformNames{"Vendrel", "VendrelLauncher", ExecutableRule::entry_and_owner_execute};
  return fail("Unknown platform \"" + std::string(platform) + "\" (windows-x64 or linux-x64)");
}

// What publishing `input` changes for the current document's other platforms: the protocol
// and the notes are the whole document's.
std::vector<std::string> shared_changes(const std::optional<Document>& current,
                                        const ReleaseInput& input) {
  std::vector<std::string> changes;
  // With no current document, or with this platform alone in it, there is nobody else to affect
  // and the list stays empty.
  if (!current) return changes;
  std::string others;
  for (const auto& [name, unused] : current->platforms)
    if (name != input.platform) others += (others.empty() ? "" : ", ") + name;
  if (others.empty()) return changes;
  if (current->protocol != input.protocol)
    changes.push_back("protocol " + std::to_string(current->protocol) + " to " +
                      std::to_string(input.protocol) + " (" + others + " too)");
  const Notes& notes = current->notes;
  // A difference in one of the three is enough: correcting only the German text of the same
  // version still counts as a change for the others.
  if (notes.version != input.version || notes.en != input.notes_en || notes.de != input.notes_de)
    changes.push_back("release notes " + notes.version + " to " + input.version + " (" + others +
                      " too)");
  return changes;
}

// The service's current document, checked against the key's own public half: a publisher never
// builds on a document someone else signed.
Result<std::optional<Document>> read_current_document(const fs::path& service,
                                                      const SigningKey& key) {
  const fs::path file = manifest_path(service);
  auto bytes = read_capped(file, max_envelope_bytes);
  // Only a missing file means "no release yet". Taking another read failure for that would restart
  // the sequence at 1 and drop the other platforms.
  if (!bytes) {
    if (bytes.error().is(ErrorKind::not_found)) return std::optional<Document>{};
    return fail(
        std::move(bytes).error().context("Could not read the current release " + path_text(file)));
  }
  const std::string context = "The current release " + path_text(file) + " is unusable";
  // The steps run in a lambda so that a failure in one of them returns here and gets the same
  // context with the file's path.
  auto checked = [&]() -> Result<Document> {
    VENDREL_TRY_ASSIGN(envelope, read_envelope(*bytes));
    VENDREL_TRY_ASSIGN(document_bytes, base64_decode(envelope.signed_document));
    VENDREL_TRY_ASSIGN(signature_bytes, base64_decode(envelope.signature));
    VENDREL_TRY_ASSIGN(public_bytes, hex_decode(key.public_key_hex));
    VENDREL_TRY_ASSIGN(public_key, Ed25519PublicKey::from_bytes(std::as_bytes(
                                       std::span(public_bytes.data(), public_bytes.size()))));
    VENDREL_TRY_ASSIGN(signature, ed25519_signature_from_bytes(std::as_bytes(
                                      std::span(signature_bytes.data(), signature_bytes.size()))));
    // The signature covers the decoded document bytes, and it is checked before those bytes are
    // parsed.
    if (!ed25519_verify(public_key, document_bytes, signature))
      return fail("it is not signed by this key");
    return read_document(document_bytes);
  }();
  if (!checked) return fail(std::move(checked).error().context(context));
  return std::optional<Document>(std::move(*checked));
}

// The package as the launcher's rules will see it, before any chunk exists: each file gets
// placeholder chunks of the right sizes, so the path, size and entry rules can refuse the
// input while nothing has been written.
Package outline_package(std::string version, std::string_view entry,
                        const std::vector<SourceFile>& files) {
  static const std::string placeholder(64, '0');
  Package package{std::move(version), std::string(entry), {}};
  package.files.reserve(files.size());
  for (const SourceFile& file : files) {
    Item item{file.path, file.size, placeholder, file.executable, {}};
    // The last chunk takes the rest: 5,000,000 bytes become 2,097,152, 2,097,152 and 805,696. The
    // sizes add up to the file's size, and an empty file gets no chunks.
    for (std::uint64_t left = file.size; left > 0;) {
      const std::uint64_t size = std::min<std::uint64_t>(left, 2097152);
      item.chunks.push_back(Chunk{placeholder, size, placeholder, 1});
      left -= size;
    }
    package.files.push_back(std::move(item));
  }
  return package;
}

// The launcher's rules name no file; the publisher wants to know which one.
Error with_offending_path(Error error, const Package& package) {
  // Recognized by its text, so this literal must stay equal to the message the package rules give;
  // otherwise the error goes out without the path.
  if (error.message() != "Unsafe or duplicate path") return error;
  PackagePathSet seen(package.files.size());
  for (const Item& item : package.files) {
    // The same two tests in list order: a path fails if it is unsafe by itself or if the set
    // already holds it. The first one to fail is named.
    if (!is_safe_package_path(item.path) || !seen.insert(item.path))
      return std::move(error).with_cause(item.path);
  }
  return error;
}

// Runs twice per package in a publish: on the outline before anything is written, and on the real
// items once they are encoded.
Status check_package(const Package& package, std::string_view entry, std::string_view what,
                     const fs::path& folder) {
  Status valid = validate_package(package, entry);
  if (!valid)
    return fail(with_offending_path(std::move(valid).error(), package)
                    .context("Refused the " + std::string(what) + " folder " + path_text(folder)));
  return {};
}

Status check_launcher_files(const Package& package, std::string_view entry,
                            const fs::path& folder) {
  Status valid = validate_launcher_files(package, entry);
  if (!valid) {
    Error error = std::move(valid).error();
    // Names the first file that is neither the notice nor the entry. When the folder was refused
    // for another reason, such as a file that is absent, no item matches and the error stays as it
    // was.
    for (const Item& item : package.files)
      if (item.path != "NOTICE.txt" && item.path != entry) {
        error = std::move(error).with_cause(item.path);
        break;
      }
    return fail(std::move(error).context("Refused the launcher folder " + path_text(folder)));
  }
  return {};
}

Status check_text(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail(std::string(what) + " is not valid UTF-8");
  return {};
}

// Every input file read through once, on a few threads, before anything is written: a file
// that cannot be read (or is no longer as listed) refuses the release while the service folder
// holds nothing of it, rather than after some of its chunks were written.
Status read_every_input(const std::vector<SourceFile>& files) {
  constexpr std::size_t readers = 4;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&](std::size_t) -> Status {
    // One buffer of 1 MiB per worker, reused for each file it takes; the bytes are only counted,
    // not kept.
    std::vector<std::byte> buffer(1 << 20);
    // The shared counter hands each index to one worker. The failure flag is tested first, so
    // after a failure the others finish the file they are on and take no more.
    for (std::size_t f; !failed.load() && (f = next.fetch_add(1)) < files.size();) {
      const SourceFile& source = files[f];
      Status read = [&]() -> Status {
        VENDREL_TRY_ASSIGN(file, platform::File::open(source.source, platform::OpenMode::read));
        std::uint64_t total = 0;
        while (true) {
          VENDREL_TRY_ASSIGN(got, file.read(buffer));
          if (got == 0) break;
          total += got;
        }
        // The listed size went into the package checks and goes into the size plan, so a file that
        // grew or shrank since the listing would make both wrong.
        if (total != source.size) return fail("File changed while publishing: " + source.path);
        return {};
      }();
      if (!read) {
        failed.store(true);
        return fail(std::move(read).error().context("Could not read " + path_text(source.source)));
      }
    }
    return {};
  };
  // At least one worker even for an empty list, and never more than there are files: 0 files give
  // 1, 2 give 2, 10 give 4.
  return first_failure(run_workers(std::min(readers, std::max<std::size_t>(1, files.size())), work,
                                   "Reading the input files ended abnormally"));
}

Status create_folders(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is not an error here, so this can run on every publish.
  fs::create_directories(folder, error);
  if (error)
    return fail(Error("Could not create " + path_text(folder)).with_cause(error.message()));
  return {};
}

}  // namespace

fs::path manifest_path(const fs::path& service) {
  return service / "updates" / "stable" / "manifest.json";
}

fs::path previous_manifest_path(const fs::path& service) {
  return service / "updates" / "stable" / "previous.json";
}

Result<Document> read_unchecked_document(std::string_view envelope_bytes) {
  VENDREL_TRY_ASSIGN(envelope, read_envelope(envelope_bytes));
  VENDREL_TRY_ASSIGN(document_bytes, base64_decode(envelope.signed_document));
  return read_document(document_bytes);
}

Result<std::optional<Document>> read_named_document(const fs::path& file) {
  auto bytes = read_capped(file, max_envelope_bytes);
  if (!bytes) {
    if (bytes.error().is(ErrorKind::not_found)) return std::optional<Document>{};
    return fail(std::move(bytes).error().context("Could not read " + path_text(file)));
  }
  auto document = read_unchecked_document(*bytes);
  if (!document) return fail(std::move(document).error().context(path_text(file) + " is unusable"));
  return std::optional<Document>(std::move(*document));
}

// A set, so a chunk that occurs in several files or in both packages appears once.
std::set<std::string> wires_of(const Artifacts& artifacts) {
  std::set<std::string> wires;
  for (const Package* package : {&artifacts.game, &artifacts.launcher})
    for (const Item& item : package->files)
      for (const Chunk& chunk : item.chunks) wires.insert(chunk.wire);
  return wires;
}

// Only the entry of input.platform is rebuilt. The other platforms' artifacts are copied from the
// current document and go out again under the new sequence and signature.
Result<PublishSummary> publish_release(const ReleaseInput& input) {
  VENDREL_TRY_ASSIGN(names, platform_names(input.platform));
  const std::string launcher_version = input.launcher_version.empty()
                                           ? std::string(build::launcher_version)
                                           : input.launcher_version;
  VENDREL_TRY(check_text(input.version, "The version"));
  VENDREL_TRY(check_text(launcher_version, "The launcher version"));
  VENDREL_TRY(check_text(input.notes_en, "The English notes"));
  VENDREL_TRY(check_text(input.notes_de, "The German notes"));
  if (input.protocol == 0) return fail("The protocol number must be above 0");
  if (input.key.public_key_hex.empty()) return fail("Signing key");
  if (input.sequence && *input.sequence == 0) return fail("The sequence must be above 0");

  VENDREL_TRY_ASSIGN(game_files,
                     list_package_folder(input.game, names.game_entry, names.executable_rule));
  VENDREL_TRY_ASSIGN(launcher_files, list_package_folder(input.launcher, names.launcher_entry,
                                                         names.executable_rule));
  {
    // The outlines live only in this block; the packages that are published are built from the
    // encoded items further down.
    const Package game = outline_package(input.version, names.game_entry, game_files);
    const Package launcher =
        outline_package(launcher_version, names.launcher_entry, launcher_files);
    VENDREL_TRY(check_package(game, names.game_entry, "game", input.game));
    VENDREL_TRY(check_package(launcher, names.launcher_entry, "launcher", input.launcher));
    VENDREL_TRY(check_launcher_files(launcher, names.launcher_entry, input.launcher));
  }
  // Before anything is written: the key must be the one the current release was signed with
  // (checked again under the lock, where the release is built on), and every input readable.
  VENDREL_TRY(read_current_document(input.service, input.key));
  {
    std::vector<SourceFile> inputs = game_files;
    inputs.insert(inputs.end(), launcher_files.begin(), launcher_files.end());
    VENDREL_TRY(read_every_input(inputs));
  }

  // One publish at a time per service folder, and the current document read under the lock:
  // two publishes of different platforms at once would otherwise drop one of them.
  VENDREL_TRY(create_folders(input.service));
  // Held by this variable until the function returns, so the notes history, read and rewritten
  // below, is covered as well as the manifest.
  auto lock = platform::lock_file(input.service / ".publish.lock");
  if (!lock) {
    if (lock.error().is(ErrorKind::already_running))
      return fail(std::move(lock).error().context("Another publish into " +
                                                  path_text(input.service) + " is running"));
    return fail(std::move(lock).error().context("Could not lock " + path_text(input.service)));
  }

  VENDREL_TRY_ASSIGN(current, read_current_document(input.service, input.key));
  // With a current sequence of 7, no given number yields 8, a given 7 is refused and a given 9 is
  // accepted, leaving a gap. Without a current document it is 1 or the given number.
  std::uint64_t sequence = 1;
  if (input.sequence) {
    sequence = *input.sequence;
    // The launcher refuses a release that does not move the sequence forward.
    if (current && sequence <= current->sequence)
      return fail("Sequence " + std::to_string(sequence) + " is not above the current release's " +
                  std::to_string(current->sequence));
  } else if (current) {
    // Adding one to the largest value would wrap to 0, which is below every sequence.
    if (current->sequence == std::numeric_limits<std::uint64_t>::max())
      return fail("The current release's sequence cannot be exceeded");
    sequence = current->sequence + 1;
  }

  // Computed even when change_shared permits the changes, because the summary reports them.
  const std::vector<std::string> changes = shared_changes(current, input);
  if (!changes.empty() && !input.change_shared) {
    std::string list;
    for (const std::string& change : changes) list += (list.empty() ? "" : "; ") + change;
    return fail(Error("This release changes what every platform shares")
                    .with_cause(list + "; give --change-shared to publish it all the same"));
  }

  // Maps a chunk's content hash to its compressed form, taken from every platform of the current
  // document, so content that another platform already has can be reused. When a hash occurs more
  // than once, try_emplace keeps the first.
  KnownChunks known;
  std::set<std::string> previous_wires;
  if (current) {
    for (const auto& [name, artifacts] : current->platforms)
      for (const Package* package : {&artifacts.game, &artifacts.launcher})
        for (const Item& item : package->files)
          for (const Chunk& chunk : item.chunks)
            known.try_emplace(chunk.hash, KnownChunk{chunk.wire, chunk.bytes});
    // Only this platform's own chunks count as held by its clients; what another platform has does
    // not make their update smaller.
    if (const auto same = current->platforms.find(input.platform); same != current->platforms.end())
      previous_wires = wires_of(same->second);
  }

  // Read now so that an unreadable history refuses the release before anything is written.
  VENDREL_TRY_ASSIGN(history, read_notes_history(input.service));

  PublishOptions options = input.options;
  Document document;
  document.schema = 1;
  document.sequence = sequence;
  document.protocol = input.protocol;
  document.notes = Notes{input.version, input.notes_en, input.notes_de};
  // Starts from all current platforms, this one's old artifacts included; those are overwritten
  // once the new ones exist.
  if (current) document.platforms = current->platforms;
  {
    // The envelope's size is known to fit before the first chunk is written.
    const PlannedRelease plan{document,
                              input.platform,
                              Package{input.version, std::string(names.game_entry), {}},
                              Package{launcher_version, std::string(names.launcher_entry), {}},
                              &game_files,
                              &launcher_files};
    // The plan holds pointers to the two file lists, so they must stay alive and unchanged during
    // this call.
    auto shape = plan_release_shape(plan, input.options);
    if (!shape)
      return fail(std::move(shape).error().context("The launcher would refuse this release for " +
                                                   input.platform));
    // The encoder must cut with the chunking the plan counted with, or the envelope's size would
    // no longer be the one found to fit.
    options.chunking = shape->chunking;
  }

  // One pass over both packages keeps every worker busy to the end.
  std::vector<SourceFile> all_files = game_files;
  // Game files first, then launcher files: the split by index after encoding relies on this order.
  all_files.insert(all_files.end(), launcher_files.begin(), launcher_files.end());
  const fs::path chunks_folder = input.service / "chunks";
  VENDREL_TRY_ASSIGN(encoded, encode_files(all_files, chunks_folder, known, options));

  Artifacts artifacts;
  artifacts.game = Package{input.version, std::string(names.game_entry), {}};
  artifacts.launcher = Package{launcher_version, std::string(names.launcher_entry), {}};
  // Items are taken to be in the order of all_files: with 3 game files, items 0 to 2 go to the
  // game and the rest to the launcher. They are moved out, so encoded.items must not be read
  // afterwards.
  for (std::size_t i = 0; i < encoded.items.size(); ++i)
    (i < game_files.size() ? artifacts.game : artifacts.launcher)
        .files.push_back(std::move(encoded.items[i]));
  // The outlines passed with made-up digests; now the same rules see the real hashes, sizes and
  // chunks.
  VENDREL_TRY(check_package(artifacts.game, names.game_entry, "game", input.game));
  VENDREL_TRY(check_package(artifacts.launcher, names.launcher_entry, "launcher", input.launcher));

  // Copied rather than moved, because the summary still walks artifacts below.
  document.platforms[input.platform] = artifacts;

  // The object form while it fits: it is the form every launcher has read.
  std::string document_bytes = write_document(document, json::Form::object);
  // Computed from the document's length, so the form is settled before signing. An envelope
  // exactly at the cap keeps the object form.
  const bool compact = envelope_size(document_bytes.size()) > options.envelope_cap;
  if (compact) document_bytes = write_document(document, json::Form::compact);
  VENDREL_TRY_ASSIGN(envelope, sign_envelope(document_bytes, input.key));
  // Exactly what every launcher will do with it, for every platform the document carries.
  for (const auto& [name, unused] : document.platforms) {
    // A platform whose entry names this tool does not know is carried over without this check.
    if (!platform_names(name)) continue;
    auto verified =
        verify_release(envelope, ReleaseTrust::for_platform(input.key.public_key_hex, name));
    if (!verified)
      return fail(std::move(verified).error().context(
          "The launcher would refuse this release for " + name));
  }

  const fs::path manifest = manifest_path(input.service);
  VENDREL_TRY(create_folders(manifest.parent_path()));
  // The document it replaces stays beside it, so prune keeps the chunks of a client that is in
  // the middle of updating to it.
  if (current) {
    // The raw bytes are kept rather than a rewritten document, so the old signature still matches
    // them.
    auto replaced = read_capped(manifest, max_envelope_bytes);
    if (!replaced)
      return fail(std::move(replaced).error().context("Could not read the current release"));
    // Written before the manifest is replaced. If the run stops between the two writes, both files
    // name the same release and prune still keeps its chunks; in the other order previous.json
    // would lag one release behind.
    Status kept = write_atomic(previous_manifest_path(input.service), *replaced);
    if (!kept) return fail(std::move(kept).error().context("Could not keep the current release"));
  }
  // From here on clients can see the release; a later failure does not take it back.
  Status written = write_atomic(manifest, envelope);
  if (!written) return fail(std::move(written).error().context("Could not publish the release"));

  PublishSummary summary;
  summary.sequence = sequence;
  summary.manifest = manifest;
  summary.envelope_bytes = envelope.size();
  summary.compact = compact;
  summary.chunking = options.chunking;
  summary.shared_changes = changes;
  summary.chunks_new = encoded.written.size();
  summary.chunks_reused = encoded.present.size();
  std::set<std::string> counted;
  for (const Package* package : {&artifacts.game, &artifacts.launcher}) {
    for (const Item& item : package->files) {
      ++summary.files;
      summary.content_bytes += item.size;
      for (const Chunk& chunk : item.chunks) {
        // Each distinct chunk counts once. A chunk of 1,000 compressed bytes found in both
        // packages adds 1,000 to wire_bytes, while content_bytes counts both files in full.
        if (!counted.insert(chunk.wire).second) continue;
        ++summary.chunks;
        summary.wire_bytes += chunk.bytes;
        if (!previous_wires.contains(chunk.wire)) {
          ++summary.update_chunks;
          summary.update_bytes += chunk.bytes;
        }
      }
    }
  }

  // Added only after the manifest is in place, so the page does not announce a release that
  // failed. An error from here on still means the release is out; publishing again with no given
  // sequence would take the next number.
  add_notes(history, NotesEntry{sequence, document.notes});
  Status page = write_notes_page(input.service, history);
  if (!page)
    return fail(
        std::move(page).error().context("Release " + std::to_string(sequence) +
                                        " is published, but the release notes page is not"));
  return summary;
}

Result<PruneSummary> prune_chunks(const fs::path& service, bool dry_run) {
  if (!fs::is_directory(service)) return fail("No service folder " + path_text(service));
  auto lock = platform::lock_file(service / ".publish.lock");
  if (!lock) {
    if (lock.error().is(ErrorKind::already_running))
      return fail(
          std::move(lock).error().context("A publish into " + path_text(service) + " is running"));
    return fail(std::move(lock).error().context("Could not lock " + path_text(service)));
  }
  // Read without a signature check, since pruning is given no key and needs only the chunk names.
  VENDREL_TRY_ASSIGN(current, read_named_document(manifest_path(service)));
  // Without a current document the set of named chunks could be empty, and every chunk would look
  // removable.
  if (!current) return fail("No current release in " + path_text(service) + ": nothing is pruned");
  // An absent previous document is normal after a first release, but one that cannot be read stops
  // the run, because its chunks would otherwise be taken for unnamed.
  VENDREL_TRY_ASSIGN(previous, read_named_document(previous_manifest_path(service)));
  std::set<std::string> named;
  for (const std::optional<Document>* document : {&current, &previous}) {
    if (!document->has_value()) continue;
    for (const auto& [name, artifacts] : (*document)->platforms) {
      const std::set<std::string> wires = wires_of(artifacts);
      named.insert(wires.begin(), wires.end());
    }
  }

  const fs::path chunks = service / "chunks";
  PruneSummary summary;
  std::vector<std::pair<std::string, std::uint64_t>> unnamed;
  std::error_code error;
  // The error is tested before the iterator: a folder that cannot be opened or read further ends
  // the loop and is reported after it.
  for (fs::directory_iterator it(chunks, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Exactly 64 lower-case hex characters. A name with an extension, an upper-case letter or
    // another length is skipped and counted nowhere.
    const bool chunk_name = name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            });
    std::error_code ignored;
    if (!chunk_name || !it->is_regular_file(ignored)) continue;
    if (named.contains(name)) {
      ++summary.kept;
      continue;
    }
    // Collected first and removed after the loop, because removing entries during a directory walk
    // leaves it unspecified whether the iterator notices. The size must also be taken while the
    // file still exists.
    unnamed.emplace_back(name, it->file_size(ignored));
  }
  // A service folder without a chunks folder simply has nothing to prune.
  if (error && error != std::errc::no_such_file_or_directory)
    return fail(Error("Could not list " + path_text(chunks)).with_cause(error.message()));
  // Directory order is unspecified; sorting makes a dry run and the real run list the chunks
  // alike.
  std::sort(unnamed.begin(), unnamed.end());
  for (const auto& [name, size] : unnamed) {
    if (!dry_run) {
      std::error_code removed;
      // The first failure ends the run. Chunks already removed stay removed, and another run picks
      // up the remaining ones.
      fs::remove(chunks / name, removed);
      if (removed)
        return fail(
            Error("Could not remove " + path_text(chunks / name)).with_cause(removed.message()));
    }
    summary.chunks.push_back(name);
    summary.bytes += size;
  }
  return summary;
}

Status write_status(const fs::path& service, const ServiceStatus& status) {
  if (status.protocol == 0) return fail("The protocol number must be above 0");
  VENDREL_TRY(create_folders(service));
  // The inner call takes one argument and is a different overload, which turns the record into the
  // file's text; this is no recursion.
  return write_atomic(service / "status.json", write_status(status));
}

}  // namespace vendrel
