/*
 * Turns a NAME:PATH text into a checked RemoteFolder and runs the rclone program to learn about
 * that remote. Queries go through run(), which adds the arguments and environment held in the
 * Rclone object; the callers here turn a non-zero exit code into an error whose cause comes from
 * last_complaint(). remote_type() yields the string that for_remote_type() compares, and the copy
 * it returns carries the adaptation into later runs. features() streams rclone's JSON through a
 * small handler and picks the way files are written.
 */
#include "publisher/rclone.h"

#include <cctype>
#include <string>

#include "json/rapidjson.h"
#include "platform/program_output.h"

namespace vendrel {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The two flags of `rclone backend features` that decide how files are placed, read from its
// JSON: {"Features": {"BucketBased": bool, "Move": bool, ...}, ...}.
struct FeaturesHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FeaturesHandler> {
  // Counts the objects now open: 1 inside the outermost one, 2 inside "Features". Arrays are not
  // counted.
  int depth = 0;
  bool in_features = false;
  // The last key read at whatever depth. A value follows its key directly, so this names the value
  // being handled.
  std::string key;
  bool bucket_based = false;
  bool move = false;
  // Stays true once "Features" was met, so that features() can tell an answer without it from one
  // where both flags are false.
  bool seen = false;

  // For {"Features": {"Move": true}} the outer brace gives depth 1, the key is stored, and the
  // second brace gives depth 2 with that key, which opens the section. A "Features" object nested
  // deeper is passed over.
  bool StartObject() {
    ++depth;
    if (depth == 2 && key == "Features") in_features = seen = true;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    // Tested before the decrement, while the closing object still counts: depth 2 here means that
    // "Features" itself may be ending.
    if (depth == 2) in_features = false;
    --depth;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key.assign(text, length);
    return true;
  }
  bool Bool(bool value) {
    // The depth test keeps out a "Move" inside an object nested in "Features", where in_features
    // is still true.
    if (in_features && depth == 2) {
      if (key == "BucketBased") bucket_based = value;
      if (key == "Move") move = value;
    }
    return true;
  }
  // Receives the events not handled above, such as strings, numbers and nulls. Returning false
  // would stop the parser with an error.
  bool Default() { return true; }
};

}  // namespace

// The slash goes in only between two non-empty halves: path "srv" and "a" give "name:srv/a", an
// empty path gives "name:a". An empty `relative` gives the same as text().
std::string RemoteFolder::at(std::string_view relative) const {
  std::string spec = name + ":" + path;
  if (!relative.empty()) {
    if (!path.empty()) spec += "/";
    spec += relative;
  }
  return spec;
}

std::string RemoteFolder::text() const { return name + ":" + path; }

Result<RemoteFolder> parse_remote_folder(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  // The first colon splits, so later ones stay in the path: "site:a:b" is the remote "site" with
  // the path "a:b".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return fail("The remote " + quoted + " is no rclone remote (NAME:PATH)");
  const std::string_view name = text.substr(0, colon);
  if (name.empty())
    return fail("The remote " + quoted +
                " names no remote of rclone's configuration; remotes given on the command line "
                "would carry their credentials there");
  if (!(std::isalnum(static_cast<unsigned char>(name.front())) || name.front() == '_'))
    return fail("The remote name in " + quoted + " must start with a letter, digit or '_'");
  for (char c : name)
    if (!is_name_character(c))
      return fail("The remote name in " + quoted +
                  " may hold only letters, digits, '_', '-' and '.'");
  // Leading slashes shrink to one, which is kept, and trailing ones go: "//srv//" becomes "/srv".
  // A lone "/" becomes the empty path, so that at() does not put a second slash after it.
  std::string path(text.substr(colon + 1));
  while (path.starts_with('/') && path.size() > 1 && path[1] == '/') path.erase(0, 1);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (path == "/") path.clear();
  // The cast lets UTF-8 bytes from 0x80 up pass; as a signed char they would be negative and count
  // as below 0x20.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
      return fail("The remote path in " + quoted + " holds a control character or a backslash");
  // One leading slash is skipped, as it would otherwise yield an empty first part. In "a//b" the
  // second round starts at "/b", finds an empty part and refuses the path.
  std::string_view rest = path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      return fail("The remote path in " + quoted + " has an empty, \".\" or \"..\" part");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return RemoteFolder{std::string(name), std::move(path)};
}

bool rclone_found_nothing(std::uint32_t exit_code) { return exit_code == 3 || exit_code == 4; }

// Each round trims line ends and spaces from the tail, then takes what follows the last newline.
// Spaces at the start of the line stay. A log with nothing else in it ends as "no message".
std::string last_complaint(std::string_view log) {
  while (!log.empty()) {
    std::size_t end = log.size();
    while (end > 0 && (log[end - 1] == '\n' || log[end - 1] == '\r' || log[end - 1] == ' ')) --end;
    log = log.substr(0, end);
    const std::size_t start = log.rfind('\n');
    const std::string_view line = start == std::string_view::npos ? log : log.substr(start + 1);
    if (!line.empty()) return std::string(line);
    log = start == std::string_view::npos ? std::string_view() : log.substr(0, start);
  }
  return "no message";
}

Result<Rclone> Rclone::find() {
  auto program = platform::find_program("rclone");
  if (!program) return fail("rclone is not installed (Debian: apt-get install rclone)");
  return Rclone(*program);
}

Result<RcloneOutput> Rclone::run(std::span<const std::string> arguments) const {
  std::vector<std::string> all(arguments.begin(), arguments.end());
  // The extras come after the caller's arguments, so the subcommand stays first.
  all.insert(all.end(), extra_arguments_.begin(), extra_arguments_.end());
  VENDREL_TRY_ASSIGN(output, platform::run_for_output(program_, all, environment_));
  return RcloneOutput{output.exit_code, std::move(output.out), std::move(output.err)};
}

// `what` becomes the headline of the error, with the exit code and rclone's own words as its
// causes. `arguments` must not be empty, since its first element is named in the message.
Status Rclone::run_checked(std::span<const std::string> arguments, std::string_view what) const {
  VENDREL_TRY_ASSIGN(output, run(arguments));
  if (output.exit_code != 0)
    return fail(Error(std::string(what))
                    .with_cause("rclone " + arguments.front() + " ended with code " +
                                std::to_string(output.exit_code))
                    .with_cause(last_complaint(output.err)));
  return {};
}

Result<std::string> Rclone::remote_type(const RemoteFolder& remote) const {
  const std::vector<std::string> list = {"listremotes", "--long"};
  VENDREL_TRY_ASSIGN(remotes, run(list));
  if (remotes.exit_code != 0)
    return fail(
        Error("Could not read rclone's configuration").with_cause(last_complaint(remotes.err)));
  // One line per remote: "NAME:", spaces, its type.
  std::string_view lines = remotes.out;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    // The colon is part of the match, so "site" does not match a line for "site2:".
    if (!line.starts_with(remote.name + ":")) continue;
    // For "site:   webdav" this leaves "   webdav", and the trimming below leaves "webdav".
    line.remove_prefix(remote.name.size() + 1);
    if (!line.empty() && line.front() != ' ' && line.front() != '\t') continue;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
  }
  return fail("No remote \"" + remote.name +
              "\" in rclone's configuration (rclone config, or RCLONE_CONFIG)");
}

Rclone Rclone::for_remote_type(std::string_view type) const {
  // Changes go into a copy; the object it is called on keeps running as before. With another type,
  // or with the variable unset, the copy is equal to the original.
  Rclone adapted = *this;
  if (type == "s3") {
    if (auto bundle = platform::environment_value("AWS_CA_BUNDLE")) {
      adapted.environment_["AWS_CA_BUNDLE"] = "";
      adapted.extra_arguments_.push_back("--ca-cert");
      adapted.extra_arguments_.push_back(*bundle);
    }
  }
  return adapted;
}

Result<RemoteFeatures> Rclone::features(const RemoteFolder& remote) const {
  // Asks about the remote's root: the folder's path plays no part in the answer.
  const std::vector<std::string> query = {"backend", "features", remote.name + ":"};
  VENDREL_TRY_ASSIGN(answer, run(query));
  if (answer.exit_code != 0)
    return fail(Error("Could not ask rclone about the remote " + remote.name)
                    .with_cause(last_complaint(answer.err)));
  FeaturesHandler handler;
  rapidjson::Reader reader;
  rapidjson::StringStream stream(answer.out.c_str());
  if (reader.Parse(stream, handler).IsError() || !handler.seen)
    return fail("rclone described the remote " + remote.name + " in a form this tool cannot read");
  // Bucket storage is tested first, so a remote that reports both flags is written by whole
  // uploads and takes headers.
  if (handler.bucket_based) return RemoteFeatures{RemoteWrite::atomic_put, true};
  if (handler.move) return RemoteFeatures{RemoteWrite::rename, false};
  return fail("The remote " + remote.name +
              " can neither rename a file nor store one whole in one upload, so a player could "
              "read a file half written; deploy to a folder, SFTP, WebDAV, FTP or object store");
}

}  // namespace vendrel
