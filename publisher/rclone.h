// rclone as the deploy runs it: one remote of the publisher's rclone configuration, named in
// the form NAME:PATH, and rclone started with an argument vector (never through a shell). The
// configuration (rclone's own file, or RCLONE_CONFIG) holds every credential; nothing of it
// passes through this tool, its command line or its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vendrel {

// A folder on a configured remote: "mirror:srv/vendrel" is the remote "mirror" and the path
// "srv/vendrel" on it.
struct RemoteFolder {
  std::string name;  // the remote's name in rclone's configuration
  std::string path;  // '/'-separated, no "." or ".." part; empty for the remote's root

  // "name:path/relative" as rclone takes it; `relative` is '/'-separated, may be empty.
  std::string at(std::string_view relative) const;
  // "name:path", as the publisher wrote it.
  std::string text() const;
};

// Reads NAME:PATH. The name takes letters, digits, '_', '-' and '.' and starts with a letter,
// digit or '_'; the path no control character, backslash, "." or ".." part. Refused besides:
// rclone's on-the-fly remotes (":s3,key=...:bucket", which would carry credentials on the
// command line), a local path, and options in the name ("name,opt=x:").
[[nodiscard]] Result<RemoteFolder> parse_remote_folder(std::string_view text);

// How whole files can be placed on a remote so that no reader sees one half written.
enum class RemoteWrite : unsigned char {
  rename,      // uploaded under a temporary name, then renamed over the target on the remote
  atomic_put,  // an object store: an upload becomes visible whole, or not at all
};

struct RemoteFeatures {
  RemoteWrite write = RemoteWrite::rename;
  bool takes_headers = false;  // object metadata such as Cache-Control is stored and served
};

// What one rclone run printed and how it ended.
struct RcloneOutput {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// rclone's exit code for a directory or file that is not there (3 and 4).
bool rclone_found_nothing(std::uint32_t exit_code);

class Rclone {
 public:
  // The rclone found on PATH.
  [[nodiscard]] static Result<Rclone> find();

  // Runs rclone with `arguments` and waits for it. Fails only when it could not be started;
  // the caller judges the exit code.
  [[nodiscard]] Result<RcloneOutput> run(std::span<const std::string> arguments) const;
  // Runs it and fails, with rclone's last complaint as the cause, unless it ended with 0.
  [[nodiscard]] Status run_checked(std::span<const std::string> arguments,
                                   std::string_view what) const;

  // The type of `remote` in rclone's configuration ("webdav", "s3", ...); fails when it is
  // not configured.
  [[nodiscard]] Result<std::string> remote_type(const RemoteFolder& remote) const;

  // This rclone as every run against a remote of rclone type `type` needs it. rclone 1.60's S3
  // backend fails on the AWS SDK's own AWS_CA_BUNDLE (the SDK cannot add a bundle to rclone's
  // HTTP transport): for S3 the variable is cleared and its bundle handed to rclone as
  // --ca-cert, which trusts exactly that bundle, as the SDK would.
  Rclone for_remote_type(std::string_view type) const;

  // How `remote` can be written to. Refuses a remote that can neither rename a file nor put
  // one whole.
  [[nodiscard]] Result<RemoteFeatures> features(const RemoteFolder& remote) const;

 private:
  explicit Rclone(std::filesystem::path program) : program_(std::move(program)) {}
  std::filesystem::path program_;
  std::vector<std::string> extra_arguments_;  // after the run's own
  std::map<std::string, std::string> environment_;
};

// The last non-empty line of rclone's log output, where it says why it failed.
std::string last_complaint(std::string_view log);

}  // namespace vendrel
