/*
 * Deploys a service folder's release, or just its status.json, to one or more remotes by running
 * rclone. deploy_service takes the publish lock, reads the release once into a LocalRelease and
 * then handles the remotes one after another, each with its own RemoteDeploy. Chunks go up first
 * and the manifest last, so that the live manifest names only chunks already in place; it is then
 * read back, and only after that may unnamed chunks be pruned. Remotes that cannot put a file
 * atomically get it through a staging folder and a rename.
 */
#include "publisher/deploy.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "json/rapidjson.h"
#include "platform/lock.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"
#include "publisher/publish.h"
#include "release/verify.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

// Both paths are used below the service folder and below the remote alike, so they keep '/' as
// separator.
constexpr std::string_view manifest_file = "updates/stable/manifest.json";
constexpr std::string_view previous_file = "updates/stable/previous.json";

// One decimal: 1572864 bytes give "1.5 MiB". Even the largest 64-bit count needs only 20
// characters, so the buffer is never too short.
std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

// A folder of this run's own under the system's temporary folder, for the lists handed to
// rclone and the envelopes read back; removed at the end.
class WorkFolder {
 public:
  static Result<WorkFolder> create() {
    std::error_code error;
    // Absolute, so that rclone reads no path of ours as an option or a remote.
    const fs::path base = fs::absolute(fs::temp_directory_path(error), error);
    if (error)
      return fail(Error("Could not find the temporary folder").with_cause(error.message()));
    for (int attempt = 0; attempt < 16; ++attempt) {
      const fs::path path = base / ("vendrel-deploy-" + platform::random_alphanumeric(12));
      // False without an error means the name is already taken, so another one is tried. Only a
      // folder created here is ever wrapped, because the destructor removes it with everything in
      // it.
      if (fs::create_directory(path, error)) return WorkFolder(path);
      if (error)
        return fail(Error("Could not create " + path_text(path)).with_cause(error.message()));
    }
    return fail("Could not create a temporary folder in " + path_text(base));
  }
  // The source is left with an empty path, which its destructor skips; otherwise the folder would
  // be deleted while the new owner still uses it.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// What the service folder holds for players, read once under the publish lock.
struct LocalRelease {
  // Kept as the exact bytes read, since both the check of the live release and the read-back
  // compare byte for byte.
  std::string manifest_bytes;
  std::uint64_t sequence = 0;
  std::optional<std::uint64_t> previous_sequence;
  std::vector<std::string> upload_wires;  // sorted; every one present in chunks/
  std::uint64_t upload_bytes = 0;
  std::size_t previous_missing = 0;  // chunks only the previous document names, gone locally
  std::set<std::string> named;       // every wire either document names
  std::vector<std::string> pages;    // releases/..., '/'-separated
};

// Gathers what a deploy needs and refuses a release that is not complete here. The current
// document must exist and each of its chunks must be present with the listed size; the previous
// document is optional, and chunks only it names may be gone.
Result<LocalRelease> read_local_release(const fs::path& service) {
  LocalRelease local;
  auto bytes = read_capped(manifest_path(service), max_envelope_bytes);
  if (!bytes) {
    if (bytes.error().is(ErrorKind::not_found))
      return fail("No release in " + path_text(service) + " to deploy");
    return fail(std::move(bytes).error().context("Could not read the release"));
  }
  local.manifest_bytes = std::move(*bytes);
  auto current = read_unchecked_document(local.manifest_bytes);
  if (!current)
    return fail(
        std::move(current).error().context(path_text(manifest_path(service)) + " is unusable"));
  local.sequence = current->sequence;
  VENDREL_TRY_ASSIGN(previous, read_named_document(previous_manifest_path(service)));
  if (previous) local.previous_sequence = previous->sequence;

  std::set<std::string> current_wires;
  // Sizes come from the current document only. Several files can share a chunk; sets and maps
  // keyed by wire make it count once in the upload.
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& [name, artifacts] : current->platforms)
    for (const Package* package : {&artifacts.game, &artifacts.launcher})
      for (const Item& item : package->files)
        for (const Chunk& chunk : item.chunks) {
          current_wires.insert(chunk.wire);
          sizes.emplace(chunk.wire, chunk.bytes);
        }
  local.named = current_wires;
  if (previous)
    for (const auto& [name, artifacts] : previous->platforms) {
      const std::set<std::string> wires = wires_of(artifacts);
      local.named.insert(wires.begin(), wires.end());
    }

  const fs::path chunks = service / "chunks";
  for (const std::string& wire : local.named) {
    std::error_code error;
    const auto size = fs::file_size(chunks / wire, error);
    // The error is tested first because the size means nothing after a failure. A chunk only the
    // previous document names has no entry in sizes, so being there is enough for it. The set is
    // walked in order, which keeps upload_wires sorted.
    if (!error && (!sizes.contains(wire) || sizes[wire] == size)) {
      local.upload_wires.push_back(wire);
      local.upload_bytes += size;
      continue;
    }
    // Uploading a manifest that names this chunk would leave players with a release they cannot
    // fetch, so the deploy stops before any remote is contacted.
    if (current_wires.contains(wire)) {
      if (error)
        return fail("chunks/" + wire + ", named by release " + std::to_string(local.sequence) +
                    ", is missing from " + path_text(service));
      return fail("chunks/" + wire + " in " + path_text(service) + " has " + std::to_string(size) +
                  " bytes, not the " + std::to_string(sizes[wire]) + " release " +
                  std::to_string(local.sequence) + " names");
    }
    // Reached only by a chunk that the previous document alone names and that could not be found.
    // It stays in named, so pruning still spares the remote's copy.
    ++local.previous_missing;
  }

  std::error_code error;
  // Without a releases folder the iterator starts with an error and the list stays empty; a
  // release needs no pages. Subfolders are passed over.
  for (fs::directory_iterator it(service / "releases", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored))
      local.pages.push_back("releases/" + it->path().filename().string());
  }
  // Directory order is not fixed; sorting makes the dry run list the pages in the order the real
  // run uploads them.
  std::sort(local.pages.begin(), local.pages.end());
  return local;
}

std::string release_name(std::uint64_t sequence) { return "release " + std::to_string(sequence); }

// The steps, in the order they are taken, as the publisher reads them.
std::vector<std::string> release_steps(const LocalRelease& local, PruneRemote prune) {
  // These are only texts, kept in step by hand with deploy_release_to: a step moved there has to
  // move here too, or the dry run announces the wrong order. With a previous release, two pages
  // and pruning the list has seven steps.
  std::vector<std::string> steps;
  const std::string releases =
      release_name(local.sequence) +
      (local.previous_sequence ? " and " + release_name(*local.previous_sequence) : "");
  steps.push_back("check that the remote holds no release newer than " +
                  std::to_string(local.sequence) + ", nor another release " +
                  std::to_string(local.sequence));
  std::string chunks = "upload the " + std::to_string(local.upload_wires.size()) +
                       " chunks named by " + releases + " (" + mib(local.upload_bytes) +
                       ") to chunks/, skipping those already there";
  // A count above zero implies a previous document was read, so previous_sequence can be
  // dereferenced.
  if (local.previous_missing > 0)
    chunks += " (" + std::to_string(local.previous_missing) + " that only " +
              release_name(*local.previous_sequence) + " names are no longer here)";
  steps.push_back(chunks);
  if (local.previous_sequence)
    steps.push_back("upload " + std::string(previous_file) + " (" +
                    release_name(*local.previous_sequence) + ")");
  for (const std::string& page : local.pages) steps.push_back("upload " + page);
  steps.push_back("upload " + std::string(manifest_file) + " (" + release_name(local.sequence) +
                  ") and read it back");
  if (prune == PruneRemote::prune)
    steps.push_back("remove the remote's chunks that neither " + releases + " names");
  return steps;
}

// What `rclone size --json` answers: {"count":N,"bytes":N,...}.
struct SizeHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SizeHandler> {
  // The parser reports a key and then its value as separate events, so the last key is remembered
  // here until the number arrives.
  std::string key;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key.assign(text, length);
    return true;
  }
  bool Uint(unsigned value) { return Uint64(value); }
  // rapidjson picks the callback by the number's size and sign, so all integer callbacks are led
  // into Uint64; a negative number counts as 0.
  bool Int(int value) { return Uint64(value < 0 ? 0 : std::uint64_t(value)); }
  bool Int64(std::int64_t value) { return Uint64(value < 0 ? 0 : std::uint64_t(value)); }
  bool Uint64(std::uint64_t value) {
    if (key == "count") count = value;
    if (key == "bytes") bytes = value;
    return true;
  }
  // Accepts the values of other kinds; returning false would end the parse before the wanted keys
  // are seen.
  bool Default() { return true; }
};

// One remote's deploy: the order of deploy.h.
class RemoteDeploy {
 public:
  // rclone, remote and report are held by reference and must outlive this object, while the two
  // paths are copied. Use one object per remote: what it learns about renaming, staged files and
  // the live release holds for that remote only.
  RemoteDeploy(const Rclone& rclone, const RemoteFolder& remote, RemoteFeatures features,
               const fs::path& service, const fs::path& work, const DeployReport& report)
      : rclone_(rclone),
        remote_(remote),
        features_(features),
        service_(service),
        work_(work),
        report_(report) {}

  // The sequence of the remote's live release, or nothing when it has none.
  Result<std::optional<std::uint64_t>> live_sequence(const std::string& local_bytes) {
    // The work folder is shared by all remotes of a run. With a fixed name, a remote that copies
    // nothing would leave an earlier remote's file in place, and that would be taken for its own
    // release.
    const fs::path copy = work_ / ("live-" + platform::random_alphanumeric(8) + ".json");
    VENDREL_TRY_ASSIGN(output,
                       rclone_.run(std::vector<std::string>{"copyto", remote_.at(manifest_file),
                                                            copy.string(), "--retries", "1"}));
    if (rclone_found_nothing(output.exit_code)) return std::optional<std::uint64_t>{};
    if (output.exit_code != 0)
      return fail(
          Error("Could not read the remote's release").with_cause(last_complaint(output.err)));
    // An object store answers a missing object as an empty listing: nothing copied, no error.
    auto bytes = read_capped(copy, max_envelope_bytes);
    if (!bytes) {
      if (bytes.error().is(ErrorKind::not_found)) return std::optional<std::uint64_t>{};
      return fail(std::move(bytes).error().context("Could not read the remote's release"));
    }
    // A manifest that cannot be read is an error and not "no release": the sequence checks could
    // not be made, and the deploy would overwrite something unknown.
    auto document = read_unchecked_document(*bytes);
    if (!document)
      return fail(std::move(document).error().context("The remote's " + std::string(manifest_file) +
                                                      " is no release this tool can read"));
    live_is_local_ = *bytes == local_bytes;
    return std::optional<std::uint64_t>(document->sequence);
  }

  // Meaningful only after live_sequence has returned a sequence; until then it is false.
  bool live_is_local() const { return live_is_local_; }

  Status upload_chunks(const LocalRelease& local) {
    // The names go through a file, one per line, so the number of chunks is not bound by the
    // length of a command line.
    const fs::path list = work_ / ("chunks-" + platform::random_alphanumeric(8) + ".txt");
    std::string names;
    for (const std::string& wire : local.upload_wires) names += wire + "\n";
    VENDREL_TRY(write_atomic(list, names));
    const std::string source = (service_ / "chunks").string();
    // The empty third element is the destination, filled in by whichever branch below applies.
    // With --checksum rclone does not go by modification times when it decides what to skip.
    std::vector<std::string> copy = {
        "copy", source, "", "--files-from-raw", list.string(), "--checksum", "--no-update-modtime"};
    if (features_.write == RemoteWrite::atomic_put) {
      copy[2] = remote_.at("chunks");
      copy.push_back("--header-upload");
      copy.push_back("Cache-Control: " + std::string(chunk_cache_control));
      return rclone_.run_checked(copy, "Could not upload the chunks");
    }
    // Staged beside the remote folder and renamed in: a chunk is never seen half written, even
    // by a launcher that is repairing a damaged one.
    const std::string staged = remote_.at(std::string(staging_folder) + "/chunks");
    copy[2] = staged;
    // The staging folder is normally empty, so without this comparison against chunks/ every chunk
    // would be sent again on each deploy.
    copy.push_back("--compare-dest");
    copy.push_back(remote_.at("chunks"));
    VENDREL_TRY(rclone_.run_checked(copy, "Could not upload the chunks"));
    VENDREL_TRY_ASSIGN(moved, rclone_.run(std::vector<std::string>{
                                  "move", staged, remote_.at("chunks"), "--checksum",
                                  "--no-update-modtime", "--transfers", "16", "--checkers", "16"}));
    // Finding nothing to move is normal: when all chunks were already in chunks/, none was staged.
    if (moved.exit_code != 0 && !rclone_found_nothing(moved.exit_code))
      return fail(Error("Could not move the uploaded chunks into chunks/")
                      .with_cause(last_complaint(moved.err)));
    return {};
  }

  // On a remote that renames: the release's whole files (`relatives`, the same path here and
  // there) sent to the staging folder in one run, each renamed into place by upload_file.
  Status stage_files(const std::vector<std::string>& relatives) {
    // Where a put is atomic nothing is staged, and upload_file sends each file straight to its
    // place.
    if (features_.write != RemoteWrite::rename) return {};
    const fs::path list = work_ / ("files-" + platform::random_alphanumeric(8) + ".txt");
    std::string names;
    for (const std::string& relative : relatives) names += relative + "\n";
    VENDREL_TRY(write_atomic(list, names));
    // --no-check-dest sends each file without looking at the staged copy, so a leftover from an
    // interrupted deploy is overwritten and not mistaken for the new file.
    VENDREL_TRY(rclone_.run_checked(
        std::vector<std::string>{"copy", service_.string(),
                                 remote_.at(std::string(staging_folder) + "/files"),
                                 "--files-from-raw", list.string(), "--no-check-dest"},
        "Could not upload the release's files"));
    // Recorded only after the copy succeeded: upload_file skips its own upload for these names and
    // renames what is staged.
    staged_.insert(relatives.begin(), relatives.end());
    return {};
  }

  // One whole file, visible whole or not at all.
  Status upload_file(std::string_view local_relative, std::string_view remote_relative,
                     std::string_view cache_control, std::string_view content_type = {}) {
    const std::string source = (service_ / fs::path(std::string(local_relative))).string();
    const std::string what = "Could not upload " + std::string(remote_relative);
    if (features_.write == RemoteWrite::atomic_put) {
      std::vector<std::string> put = {"copyto",
                                      source,
                                      remote_.at(remote_relative),
                                      "--no-check-dest",
                                      "--header-upload",
                                      "Cache-Control: " + std::string(cache_control)};
      // Given for a file whose remote name does not tell its type, as when status.json is uploaded
      // as "status".
      if (!content_type.empty()) {
        put.push_back("--header-upload");
        put.push_back("Content-Type: " + std::string(content_type));
      }
      return rclone_.run_checked(put, what);
    }
    const std::string staged =
        remote_.at(std::string(staging_folder) + "/files/" + std::string(remote_relative));
    // The manifest, for one, was staged in the common run under the same path and is not sent
    // twice. status.json goes up as "status", was never staged, and so is copied here first.
    if (!staged_.contains(std::string(remote_relative)) || local_relative != remote_relative)
      VENDREL_TRY(rclone_.run_checked(
          std::vector<std::string>{"copyto", source, staged, "--no-check-dest"}, what));
    // Without a look at the target first rclone renames straight over it in one request, so
    // no instant goes without the file, whatever kills the deploy. rclone's WebDAV MOVE says
    // "Overwrite: F" and would fail there; the header sent with every request of this run
    // replaces it (other remotes send no such header, or none at all).
    if (rename_over_) {
      VENDREL_TRY_ASSIGN(over, rclone_.run(std::vector<std::string>{
                                   "moveto", staged, remote_.at(remote_relative), "--no-check-dest",
                                   "--header", "Overwrite: T", "--retries", "1"}));
      if (over.exit_code == 0) return {};
      // Remembered for the rest of this remote's deploy: later files go directly to the slower
      // move below, and the notice is reported once and not per file.
      rename_over_ = false;
      report_(remote_.text() +
              ": this remote cannot rename a file over another; each file is replaced by "
              "removing the old one and moving the new one in, so it is missing for a moment "
              "(a deploy killed then leaves it missing until it is run again)");
    }
    // Without times (WebDAV keeps none) rclone would take a file of the same size for the
    // same file and drop the new one.
    return rclone_.run_checked(
        std::vector<std::string>{"moveto", staged, remote_.at(remote_relative), "--ignore-times"},
        what);
  }

  // Fetches the manifest again and compares all of its bytes with the local ones. A difference
  // fails the deploy before prune runs, so chunks the live release may still need are not removed.
  Status read_back(const std::string& local_bytes) {
    const fs::path copy = work_ / ("read-back-" + platform::random_alphanumeric(8) + ".json");
    VENDREL_TRY(rclone_.run_checked(
        std::vector<std::string>{"copyto", remote_.at(manifest_file), copy.string()},
        "Could not read the uploaded release back"));
    auto bytes = read_capped(copy, max_envelope_bytes);
    if (!bytes || *bytes != local_bytes)
      return fail("The remote's " + std::string(manifest_file) +
                  " is not the release just uploaded; nothing is pruned");
    return {};
  }

  // Builds an rclone filter in which the first matching rule decides: named chunks are excluded
  // and so kept, other names of 64 hex digits are included and removed, and the closing rule
  // excludes the rest. A file called "notes.txt" therefore stays.
  Status prune(const LocalRelease& local) {
    const fs::path filter = work_ / ("prune-" + platform::random_alphanumeric(8) + ".txt");
    std::string rules;
    for (const std::string& wire : local.named) rules += "- /" + wire + "\n";
    // Only files named as chunks are ever removed, as the local prune leaves others alone.
    std::string chunk_name = "+ /";
    // Wires are SHA-256 digests in lowercase hex, 64 characters long, so the pattern repeats the
    // digit class 64 times.
    for (int i = 0; i < 64; ++i) chunk_name += "[0-9a-f]";
    rules += chunk_name + "\n- **\n";
    VENDREL_TRY(write_atomic(filter, rules));
    // Counting and deleting share the same filters, so the reported numbers describe the files the
    // delete selects. The depth of 1 keeps both to files directly in chunks/.
    const std::vector<std::string> filters = {"--filter-from", filter.string(), "--max-depth", "1"};
    std::vector<std::string> size = {"size", remote_.at("chunks"), "--json"};
    size.insert(size.end(), filters.begin(), filters.end());
    VENDREL_TRY_ASSIGN(measured, rclone_.run(size));
    // No chunks folder on the remote means there is nothing to prune.
    if (rclone_found_nothing(measured.exit_code)) return {};
    if (measured.exit_code != 0)
      return fail(
          Error("Could not list the remote's chunks").with_cause(last_complaint(measured.err)));
    SizeHandler handler;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(measured.out.c_str());
    reader.Parse(stream, handler);
    // With nothing counted the delete run is spared; the report then says 0 chunks.
    if (handler.count > 0) {
      std::vector<std::string> remove = {"delete", remote_.at("chunks")};
      remove.insert(remove.end(), filters.begin(), filters.end());
      VENDREL_TRY(rclone_.run_checked(remove, "Could not remove the remote's unnamed chunks"));
    }
    report_(remote_.text() + ": removed " + std::to_string(handler.count) + " chunks (" +
            mib(handler.bytes) + ") that neither release names");
    return {};
  }

  // What a deploy cut off earlier left staged.
  Status clear_staging() {
    // Called as the last step, when the files needed have been renamed into place, so whatever
    // remains in the staging folder can go. A folder that is not there counts as cleared.
    if (features_.write != RemoteWrite::rename) return {};
    VENDREL_TRY_ASSIGN(output, rclone_.run(std::vector<std::string>{
                                   "purge", remote_.at(staging_folder), "--retries", "1"}));
    if (output.exit_code != 0 && !rclone_found_nothing(output.exit_code))
      return fail(Error("Could not remove " + remote_.at(staging_folder))
                      .with_cause(last_complaint(output.err)));
    return {};
  }

 private:
  const Rclone& rclone_;
  const RemoteFolder& remote_;
  RemoteFeatures features_;
  fs::path service_;
  fs::path work_;
  const DeployReport& report_;
  bool live_is_local_ = false;
  bool rename_over_ = true;
  std::set<std::string> staged_;  // in the staging folder, by stage_files
};

// rclone as runs against one remote need it, and how that remote takes files.
struct RemoteAccess {
  Rclone rclone;
  RemoteFeatures features;
};

// The order matters: the type comes first, it decides how rclone is adapted, and the features are
// then asked through the adapted rclone.
Result<RemoteAccess> open_remote(const Rclone& rclone, const RemoteFolder& remote) {
  VENDREL_TRY_ASSIGN(type, rclone.remote_type(remote));
  Rclone adapted = rclone.for_remote_type(type);
  VENDREL_TRY_ASSIGN(features, adapted.features(remote));
  return RemoteAccess{std::move(adapted), features};
}

// Each step returns at its first failure, so nothing after it happens: a failed chunk upload
// leaves the old manifest live, and a failed read-back prevents pruning.
Status deploy_release_to(const Rclone& rclone, const RemoteFolder& remote,
                         const LocalRelease& local, const DeployInput& input, const fs::path& work,
                         const DeployReport& report) {
  VENDREL_TRY_ASSIGN(access, open_remote(rclone, remote));
  RemoteDeploy deploy(access.rclone, remote, access.features, input.service, work, report);
  VENDREL_TRY_ASSIGN(live, deploy.live_sequence(local.manifest_bytes));
  // To deploy release 12, a remote with 13 is refused, and so is one whose 12 has other bytes. An
  // identical 12 goes on, which lets an interrupted deploy be run again; so does 11 or no release
  // at all.
  if (live && *live > local.sequence)
    return fail("The remote already has release " + std::to_string(*live) +
                ", newer than release " + std::to_string(local.sequence) +
                "; publish a release above it instead");
  if (live && *live == local.sequence && !deploy.live_is_local())
    return fail("The remote already has another release " + std::to_string(*live) +
                "; launchers that hold it would never take this one: publish it with a new "
                "sequence");
  const std::string live_text =
      live ? "the remote has " + release_name(*live) : "the remote has no release yet";
  // Placed after the sequence checks, so a dry run also fails where the real one would be refused,
  // and before the first upload.
  if (input.run == DeployRun::dry_run) {
    report(remote.text() + ": " + live_text + "; would, in this order:");
    int number = 0;
    for (const std::string& step : release_steps(local, input.prune))
      report("  " + std::to_string(++number) + ". " + step);
    return {};
  }
  report(remote.text() + ": " + live_text + "; deploying " + release_name(local.sequence));
  VENDREL_TRY(deploy.upload_chunks(local));
  report(remote.text() + ": " + std::to_string(local.upload_wires.size()) + " chunks in place (" +
         mib(local.upload_bytes) + ")");
  // The order of this list matters only for staging; players see the files in the order of the
  // upload_file calls below.
  std::vector<std::string> files = local.pages;
  if (local.previous_sequence) files.emplace_back(previous_file);
  files.emplace_back(manifest_file);
  VENDREL_TRY(deploy.stage_files(files));
  if (local.previous_sequence)
    VENDREL_TRY(deploy.upload_file(previous_file, previous_file, manifest_cache_control));
  for (const std::string& page : local.pages)
    VENDREL_TRY(deploy.upload_file(page, page, pages_cache_control));
  // The switch to the new release: from here on launchers can find it, so everything it refers to
  // must already be up.
  VENDREL_TRY(deploy.upload_file(manifest_file, manifest_file, manifest_cache_control));
  VENDREL_TRY(deploy.read_back(local.manifest_bytes));
  report(remote.text() + ": " + release_name(local.sequence) + " is live");
  if (input.prune == PruneRemote::prune) VENDREL_TRY(deploy.prune(local));
  return deploy.clear_staging();
}

// Uploads one file and needs no LocalRelease: the remote's live release is neither read nor
// compared. In a dry run the remote is still opened first, so a failure there shows.
Status deploy_status_to(const Rclone& rclone, const RemoteFolder& remote, const DeployInput& input,
                        const fs::path& work, const DeployReport& report) {
  VENDREL_TRY_ASSIGN(access, open_remote(rclone, remote));
  if (input.run == DeployRun::dry_run) {
    report(remote.text() + ": would upload status.json as " + remote.at("status"));
    return {};
  }
  RemoteDeploy deploy(access.rclone, remote, access.features, input.service, work, report);
  VENDREL_TRY(
      deploy.upload_file("status.json", "status", manifest_cache_control, "application/json"));
  report(remote.text() + ": status uploaded as " + remote.at("status"));
  return deploy.clear_staging();
}

}  // namespace

// Checks the input, finds rclone and makes the work folder before any remote is touched. A remote
// that fails does not stop the ones after it; the result is a success only when all of them
// finished.
Status deploy_service(const DeployInput& given, const DeployReport& report) {
  if (given.remotes.empty()) return fail("Name at least one remote (NAME:PATH)");
  if (!fs::is_directory(given.service))
    return fail("No service folder " + path_text(given.service));
  // Absolute, so that rclone reads no path of ours as an option or a remote.
  DeployInput input = given;
  std::error_code absolute_error;
  input.service = fs::absolute(given.service, absolute_error);
  if (absolute_error)
    return fail(Error("No service folder " + path_text(given.service))
                    .with_cause(absolute_error.message()));
  VENDREL_TRY_ASSIGN(rclone, Rclone::find());
  VENDREL_TRY_ASSIGN(work, WorkFolder::create());

  // Declared outside the branch so that the lock lives until the function returns. A publish that
  // takes the same lock then cannot change the folder while the remotes are being served.
  std::optional<platform::FileLock> lock;
  std::optional<LocalRelease> local;
  if (input.part == DeployPart::release) {
    auto locked = platform::lock_file(input.service / ".publish.lock");
    if (!locked) {
      if (locked.error().is(ErrorKind::already_running))
        return fail(std::move(locked).error().context("A publish into " + path_text(input.service) +
                                                      " is running"));
      return fail(std::move(locked).error().context("Could not lock " + path_text(input.service)));
    }
    lock.emplace(std::move(*locked));
    VENDREL_TRY_ASSIGN(read, read_local_release(input.service));
    local.emplace(std::move(read));
  } else {
    std::error_code error;
    if (!fs::is_regular_file(input.service / "status.json", error))
      return fail("No status.json in " + path_text(input.service) +
                  " (vendrel-publish status writes it)");
  }

  std::string failed;
  // A placeholder until a remote fails; it is read only when failed is not empty.
  Error first("");
  for (const RemoteFolder& remote : input.remotes) {
    Status done = input.part == DeployPart::release
                      ? deploy_release_to(rclone, remote, *local, input, work.path(), report)
                      : deploy_status_to(rclone, remote, input, work.path(), report);
    if (!done) {
      // With several remotes the final message gives only their names, so each error is reported
      // here as it happens.
      if (input.remotes.size() > 1) report(remote.text() + ": " + done.error().text());
      // Must come before the name is appended, since an empty list of names is what marks the
      // first failure.
      if (failed.empty()) first = std::move(done).error();
      failed += (failed.empty() ? "" : ", ") + remote.text();
    }
  }
  if (failed.empty()) return {};
  // With a single remote its own error is returned, with the remote's name as context, so the
  // cause is not lost.
  if (input.remotes.size() == 1) return fail(std::move(first).context(failed));
  return fail("The deploy did not finish on " + failed);
}

}  // namespace vendrel
