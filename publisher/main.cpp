// vendrel-publish: the publisher's command-line tool. Every failure is printed on standard
// error as "vendrel-publish: message: cause" and ends the process with code 1 (verify's verdict
// on an envelope is printed as the launcher words it); a mistake in the command line is printed
// the same way, with the usage, and ends it with code 2.
#include <charconv>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "publisher/deploy.h"
#include "publisher/publish.h"
#include "release/base64.h"
#include "release/records_json.h"
#include "release/verify.h"

namespace vendrel {
namespace {

// Printed for help and after each mistake in the command line. The options named here have to be
// kept in step with the tables in main, which decide what is accepted.
constexpr std::string_view usage_text =
    "usage:\n"
    "  vendrel-publish keygen --out DIR\n"
    "  vendrel-publish release --key DIR/release.key --service DIR --platform NAME --game DIR\n"
    "                  --launcher DIR --version V --protocol N --notes-en TEXT --notes-de TEXT\n"
    "                  [--launcher-version V] [--sequence N] [--level 1-12] [--threads N]\n"
    "                  [--change-shared]\n"
    "  vendrel-publish status --service DIR --players N --groups N --maintenance true|false\n"
    "                  --protocol N\n"
    "  vendrel-publish verify --key PUBLIC_KEY_FILE [--platform NAME] ENVELOPE_FILE\n"
    "  vendrel-publish prune --service DIR [--dry-run]\n"
    "  vendrel-publish deploy --service DIR [--prune] [--dry-run] REMOTE:PATH...\n"
    "  vendrel-publish deploy --status --service DIR [--dry-run] REMOTE:PATH...\n";

// "--name VALUE" and "--name=VALUE" options and "--flag" switches, each at most once, plus
// plain arguments.
struct Arguments {
  // Names are stored without their dashes. The transparent comparison lets a string_view be looked
  // up without building a string first.
  std::map<std::string, std::string, std::less<>> options;
  std::set<std::string, std::less<>> flags;
  // Kept in the order given, which for a deploy is the order of the remotes.
  std::vector<std::string> plain;
};

// A command's work, ready once its command line has been read without a mistake: a mistake in
// the command line ends the tool with code 2, a failure of the work with code 1.
using Task = std::function<Status()>;

// Sorts the words after the command into switches, options with a value, and plain arguments. The
// two sets belong to the chosen command, so an option of another command is refused as unknown.
// Whether a needed option is missing is left to the prepare functions.
Result<Arguments> parse_arguments(int argc, char** argv, const std::set<std::string_view>& known,
                                  const std::set<std::string_view>& switches) {
  Arguments arguments;
  // argv[0] is the program and argv[1] the command, so the options begin at 2.
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!argument.starts_with("--")) {
      arguments.plain.emplace_back(argument);
      continue;
    }
    // Switches are compared as whole words before any value is looked for, so they never swallow
    // the next argument. "--dry-run=true" is no match here, goes on as an option named dry-run,
    // and is refused as unknown.
    if (switches.contains(argument.substr(2))) {
      if (!arguments.flags.emplace(argument.substr(2)).second)
        return fail("Option " + std::string(argument) + " given twice");
      continue;
    }
    std::string name;
    std::string value;
    // The first equals sign splits the argument, so a value may contain more of them:
    // "--notes-en=a=b" gives the value "a=b". In "--level=7" the sign is at index 7, so the name
    // is the 5 characters from index 2.
    if (const auto equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(2, equals - 2);
      value = argument.substr(equals + 1);
    } else {
      name = argument.substr(2);
      if (i + 1 >= argc) return fail("Option --" + name + " needs a value");
      // Stepping i here keeps the value from being read again as an argument of its own. The next
      // word is taken whatever it looks like, even when it begins with dashes.
      value = argv[++i];
    }
    if (!known.contains(name)) return fail("Unknown option --" + name);
    // emplace leaves an existing entry alone and reports it, so a repeated option is an error
    // instead of one value quietly winning. The two spellings count as the same option.
    if (!arguments.options.emplace(name, std::move(value)).second)
      return fail("Option --" + name + " given twice");
  }
  return arguments;
}

// Only a missing option fails here; one given with an empty value, as in "--version=", is returned
// as an empty string.
Result<std::string> required(const Arguments& arguments, std::string_view name) {
  const auto found = arguments.options.find(name);
  if (found == arguments.options.end()) return fail("Missing option --" + std::string(name));
  return found->second;
}

std::optional<std::string> optional_option(const Arguments& arguments, std::string_view name) {
  const auto found = arguments.options.find(name);
  if (found == arguments.options.end()) return std::nullopt;
  return found->second;
}

// Accepts the text only when all of it is one decimal number that fits the type. For a 32-bit
// unsigned number, "12x" fails because reading stops at the x, "4294967296" because it is one too
// large, and "-1", "+1" and " 1" because from_chars takes no such start for an unsigned type.
template <class Number>
Result<Number> number(std::string_view text, std::string_view name) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return fail("Option --" + std::string(name) + " needs a number, not \"" + std::string(text) +
                "\"");
  return value;
}

template <class Number>
Result<Number> required_number(const Arguments& arguments, std::string_view name) {
  VENDREL_TRY_ASSIGN(text, required(arguments, name));
  return number<Number>(text, name);
}

// Gives the share of the launcher's cap with one decimal: 2 MiB against a cap of 8 MiB prints as
// 25.0%.
std::string envelope_share(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(bytes) / double(max_envelope_bytes));
  return text;
}

// Rounds to one decimal, so 1572864 bytes print as 1.5 MiB but 40000 bytes as 0.0 MiB. The lines
// on update size and pruning therefore show the exact byte count beside it.
std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

// Like the other prepare functions, this only reads options and returns the work to do later. The
// closure holds its own copy of the folder name, so it does not depend on the arguments staying
// alive.
Result<Task> prepare_keygen(const Arguments& arguments) {
  VENDREL_TRY_ASSIGN(out, required(arguments, "out"));
  return Task([out]() -> Status {
    VENDREL_TRY_ASSIGN(key, keygen(std::filesystem::path(out)));
    std::cout << "Wrote " << path_text(std::filesystem::path(out) / "release.key")
              << " (private, keep it secret) and "
              << path_text(std::filesystem::path(out) / "release.pub") << " (public key "
              << key.public_key_hex << ")\n";
    return {};
  });
}

// Collects the whole release order before any file is touched. The required options are read
// first, in a fixed order, so with several missing the first of them is the one reported.
Result<Task> prepare_release(const Arguments& arguments) {
  ReleaseInput input;
  VENDREL_TRY_ASSIGN(key_file, required(arguments, "key"));
  VENDREL_TRY_ASSIGN(service, required(arguments, "service"));
  VENDREL_TRY_ASSIGN(platform, required(arguments, "platform"));
  VENDREL_TRY_ASSIGN(game, required(arguments, "game"));
  VENDREL_TRY_ASSIGN(launcher, required(arguments, "launcher"));
  VENDREL_TRY_ASSIGN(version, required(arguments, "version"));
  VENDREL_TRY_ASSIGN(protocol, required_number<std::uint32_t>(arguments, "protocol"));
  VENDREL_TRY_ASSIGN(notes_en, required(arguments, "notes-en"));
  VENDREL_TRY_ASSIGN(notes_de, required(arguments, "notes-de"));
  input.service = service;
  input.platform = platform;
  input.game = game;
  input.launcher = launcher;
  input.version = version;
  input.protocol = protocol;
  input.notes_en = notes_en;
  input.notes_de = notes_de;
  input.launcher_version = optional_option(arguments, "launcher-version").value_or("");
  // Without the option, the field keeps the default ReleaseInput gives it. When the option is
  // there, its text must be a valid number; a bad one is a mistake in the command line, not a
  // reason to fall back to the default.
  if (auto text = optional_option(arguments, "sequence")) {
    VENDREL_TRY_ASSIGN(sequence, number<std::uint64_t>(*text, "sequence"));
    input.sequence = sequence;
  }
  if (auto text = optional_option(arguments, "level")) {
    VENDREL_TRY_ASSIGN(level, number<int>(*text, "level"));
    input.options.compression_level = level;
  }
  if (auto text = optional_option(arguments, "threads")) {
    VENDREL_TRY_ASSIGN(threads, number<unsigned>(*text, "threads"));
    input.options.threads = threads;
  }
  input.change_shared = arguments.flags.contains("change-shared");
  // The signing key is loaded inside the task, so an unreadable key file ends the tool with code
  // 1, as a failure of the work, and not with code 2. The closure is mutable because the loaded
  // key is moved into its captured input, which must happen before publish_release reads it.
  return Task([input = std::move(input), key_file]() mutable -> Status {
    VENDREL_TRY_ASSIGN(key, load_signing_key(key_file));
    input.key = std::move(key);
    VENDREL_TRY_ASSIGN(summary, publish_release(input));
    for (const std::string& change : summary.shared_changes)
      std::cout << "Changed for every platform: " << change << "\n";
    std::cout << "Published release " << summary.sequence << " for " << input.platform << ": "
              << summary.files << " files (" << mib(summary.content_bytes) << "), "
              << summary.chunks << " chunks (" << summary.chunks_new << " new, "
              << summary.chunks_reused << " reused, " << mib(summary.wire_bytes)
              << " compressed); a player holding the previous release downloads "
              << summary.update_chunks << " chunks (" << summary.update_bytes << " bytes, "
              << mib(summary.update_bytes) << ")\n";
    // The chunk limits are divided as whole numbers, so 65536 prints as 64 KiB and any remainder
    // is dropped.
    std::cout << "The envelope is " << summary.envelope_bytes << " bytes, "
              << envelope_share(summary.envelope_bytes) << " of the launcher's cap of "
              << max_envelope_bytes << " bytes"
              << (summary.compact ? " (records in the compact array form)" : "") << "; chunks of "
              << summary.chunking.min_size / 1024 << " KiB to " << summary.chunking.max_size / 1024
              << " KiB, aiming at " << summary.chunking.avg_size / 1024 << " KiB\n";
    return {};
  });
}

// Only the exact lower-case words count; "True", "1" and an empty text are refused. The message
// names --maintenance, so another option could not use this as it stands.
Result<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return fail("Option --maintenance needs true or false, not \"" + std::string(text) + "\"");
}

Result<Task> prepare_status(const Arguments& arguments) {
  VENDREL_TRY_ASSIGN(service, required(arguments, "service"));
  VENDREL_TRY_ASSIGN(players, required_number<std::uint32_t>(arguments, "players"));
  VENDREL_TRY_ASSIGN(groups, required_number<std::uint32_t>(arguments, "groups"));
  VENDREL_TRY_ASSIGN(maintenance_text, required(arguments, "maintenance"));
  VENDREL_TRY_ASSIGN(maintenance, parse_bool(maintenance_text));
  VENDREL_TRY_ASSIGN(protocol, required_number<std::uint32_t>(arguments, "protocol"));
  // The values are matched by position. Players, groups and protocol are all read as the same
  // number type, so swapping two of them would still compile and publish the wrong figures.
  const ServiceStatus status{players, groups, maintenance, protocol};
  return Task([service, status]() -> Status {
    VENDREL_TRY(write_status(std::filesystem::path(service), status));
    std::cout << "Wrote " << path_text(std::filesystem::path(service) / "status.json") << "\n";
    return {};
  });
}

// The same call serves the dry run and the real one; the flag goes to prune_chunks and also picks
// the wording, so the two reports can be compared line by line.
Result<Task> prepare_prune(const Arguments& arguments) {
  VENDREL_TRY_ASSIGN(service, required(arguments, "service"));
  const bool dry_run = arguments.flags.contains("dry-run");
  return Task([service, dry_run]() -> Status {
    VENDREL_TRY_ASSIGN(pruned, prune_chunks(std::filesystem::path(service), dry_run));
    for (const std::string& wire : pruned.chunks)
      std::cout << (dry_run ? "Would remove chunks/" : "Removed chunks/") << wire << "\n";
    std::cout << (dry_run ? "Would remove " : "Removed ") << pruned.chunks.size() << " chunks ("
              << pruned.bytes << " bytes, " << mib(pruned.bytes) << "); kept " << pruned.kept
              << " named by the current or the previous release\n";
    return {};
  });
}

// Turns the three switches into the part, run and prune settings, then reads each plain argument
// as a remote. All of this happens before the task exists, so one malformed remote refuses the
// whole deploy before anything is uploaded anywhere.
Result<Task> prepare_deploy(const Arguments& arguments) {
  DeployInput input;
  VENDREL_TRY_ASSIGN(service, required(arguments, "service"));
  input.service = service;
  input.part = arguments.flags.contains("status") ? DeployPart::status : DeployPart::release;
  input.run = arguments.flags.contains("dry-run") ? DeployRun::dry_run : DeployRun::upload;
  input.prune = arguments.flags.contains("prune") ? PruneRemote::prune : PruneRemote::keep;
  // A status deploy carries no manifest, so there is no release whose chunks could decide what to
  // remove.
  if (input.part == DeployPart::status && input.prune == PruneRemote::prune)
    return fail("--prune belongs to a release's deploy, not to --status");
  if (arguments.plain.empty()) return fail("Name at least one remote (NAME:PATH)");
  for (const std::string& text : arguments.plain) {
    VENDREL_TRY_ASSIGN(remote, parse_remote_folder(text));
    input.remotes.push_back(std::move(remote));
  }
  return Task([input = std::move(input)]() -> Status {
    // std::endl flushes after each line, so progress shows at once even through a pipe, and the
    // steps already reported stay visible if the deploy is cut off.
    return deploy_service(input, [](const std::string& line) { std::cout << line << std::endl; });
  });
}

// The platforms a document names, read without trusting it: only to know which ones to verify.
std::vector<std::string> named_platforms(std::string_view envelope_bytes) {
  // Each early return below hands back this empty list instead of an error. The caller then
  // verifies anyway, so the reason for a refusal comes from the launcher's own check and not from
  // here.
  std::vector<std::string> names;
  auto envelope = read_envelope(envelope_bytes);
  if (!envelope) return names;
  auto document_bytes = base64_decode(envelope->signed_document);
  if (!document_bytes) return names;
  auto document = read_document(*document_bytes);
  if (!document) return names;
  // Names other than the two known platforms are skipped, so an extra platform in the document
  // does not make verification fail.
  for (const auto& [name, unused] : document->platforms)
    if (name == windows_platform || name == linux_platform) names.push_back(name);
  return names;
}

// The first `limit` bytes of a file, as the launcher reads a release (8 MiB and one byte), so
// that verification gives its own answer to a file that is too long.
Result<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::read));
  // The buffer has the full limit from the start, so memory use does not grow with the file. A 10
  // MiB file yields 8 MiB and one byte, which is just enough to show that it is over the cap.
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on behind what is already
  // there until the buffer is full or a read returns 0, the end of the file.
  while (filled < limit) {
    VENDREL_TRY_ASSIGN(got, file.read(std::as_writable_bytes(std::span(bytes)).subspan(filled)));
    if (got == 0) break;
    filled += got;
  }
  // Cuts off the unused zero bytes, which would otherwise be taken for part of the envelope.
  bytes.resize(filled);
  return bytes;
}

// The launcher's own verification of one envelope file; its verdict is printed as the launcher
// words it.
Status verify_envelope(const Arguments& arguments, const std::string& key_file) {
  // Taking the first argument relies on prepare_verify having made sure there is exactly one.
  const std::filesystem::path envelope_file = arguments.plain.front();
  VENDREL_TRY_ASSIGN(key_text, read_capped(key_file, 4096));
  // keygen writes both key files into one folder, so they are easily mixed up. The check comes
  // before the envelope is read and gives a clearer answer than a failed signature would.
  if (is_private_key_text(key_text))
    return fail(key_file + " is a private signing key: verify takes the public key (release.pub)");
  VENDREL_TRY_ASSIGN(bytes, read_head(envelope_file, max_envelope_bytes + 1));

  std::vector<std::string> platforms;
  // A platform named on the command line is used as it stands and is the only one checked. Without
  // it, each known platform in the document is checked in turn.
  if (auto platform = optional_option(arguments, "platform"))
    platforms.push_back(*platform);
  else
    platforms = named_platforms(bytes);
  // A document without a known platform still goes through the launcher's own check, which
  // then says why it refuses it.
  if (platforms.empty()) platforms.emplace_back(windows_platform);

  // The text is gathered first and printed after the loop, so a second platform that fails leaves
  // no "Valid release" on standard output.
  std::string line;
  for (const std::string& platform : platforms) {
    // The same bytes go through the full verification once for each platform, with the trust made
    // for that platform; the first refusal ends the command with its verdict.
    VENDREL_TRY_ASSIGN(release,
                       verify_release(bytes, ReleaseTrust::for_platform(key_text, platform)));
    // Sequence, protocol and notes belong to the whole document, so they are written once, before
    // the first platform. Two platforms A and B give "Valid release 7 (protocol 3, notes 1.2): A
    // game 1.2 (40 files), launcher 1.0; B game ...".
    if (line.empty())
      line = "Valid release " + std::to_string(release.sequence) + " (protocol " +
             std::to_string(release.protocol) + ", notes " + release.notes.version + "):";
    else
      line += ";";
    line += " " + platform + " game " + release.artifacts.game.version + " (" +
            std::to_string(release.artifacts.game.files.size()) + " files), launcher " +
            release.artifacts.launcher.version;
  }
  std::cout << line << "\n";
  return {};
}

// The number of files is checked here so that a wrong one counts as a command-line mistake. The
// closure copies all the arguments because verify_envelope still needs the file name and the
// optional platform.
Result<Task> prepare_verify(const Arguments& arguments) {
  VENDREL_TRY_ASSIGN(key_file, required(arguments, "key"));
  if (arguments.plain.size() != 1) return fail("Give exactly one envelope file");
  return Task([arguments, key_file]() { return verify_envelope(arguments, key_file); });
}

}  // namespace
}  // namespace vendrel

// Works in three stages: the command picks its option tables and prepare function, the arguments
// are parsed and prepared into a task, and the task runs. Mistakes in the first two stages end
// with code 2 and the usage, a failure in the last with code 1 and the message alone. A new
// command needs a branch here and its lines in the usage.
int main(int argc, char** argv) {
  using namespace vendrel;
  const std::string_view command = argc > 1 ? argv[1] : "";
  std::set<std::string_view> known;
  std::set<std::string_view> switches;
  // Each branch below either sets this or returns, so it is not null when it is called.
  Result<Task> (*prepare)(const Arguments&) = nullptr;
  if (command == "keygen") {
    known = {"out"};
    prepare = prepare_keygen;
  } else if (command == "release") {
    known = {"key",      "service",  "platform", "game",     "launcher",
             "version",  "protocol", "notes-en", "notes-de", "launcher-version",
             "sequence", "level",    "threads"};
    switches = {"change-shared"};
    prepare = prepare_release;
  } else if (command == "status") {
    known = {"service", "players", "groups", "maintenance", "protocol"};
    prepare = prepare_status;
  } else if (command == "verify") {
    known = {"key", "platform"};
    prepare = prepare_verify;
  } else if (command == "prune") {
    known = {"service"};
    switches = {"dry-run"};
    prepare = prepare_prune;
  } else if (command == "deploy") {
    known = {"service"};
    switches = {"status", "prune", "dry-run"};
    prepare = prepare_deploy;
  } else {
    std::cerr << usage_text;
    // Asking for help is a success; a missing or unknown command gets the same text but counts as
    // a mistake.
    return command == "--help" || command == "help" ? 0 : 2;
  }
  auto arguments = parse_arguments(argc, argv, known, switches);
  if (!arguments) {
    std::cerr << "vendrel-publish: " << arguments.error().text() << "\n" << usage_text;
    return 2;
  }
  // Verify and deploy take plain arguments and check them in their own prepare functions. For the
  // other commands a stray word is refused, since it is often a value whose option was forgotten
  // or a text that lacked quotes.
  if (command != "verify" && command != "deploy" && !arguments->plain.empty()) {
    std::cerr << "vendrel-publish: unexpected argument \"" << arguments->plain.front() << "\"\n"
              << usage_text;
    return 2;
  }
  auto task = prepare(*arguments);
  if (!task) {
    std::cerr << "vendrel-publish: " << task.error().text() << "\n" << usage_text;
    return 2;
  }
  // The command line has been accepted by now, so whatever fails from here is the work itself.
  Status done = (*task)();
  if (!done) {
    // verify gives the launcher's own verdict, worded as the launcher words it.
    std::cerr << (command == "verify" ? "" : "vendrel-publish: ") << done.error().text() << "\n";
    return 1;
  }
  return 0;
}
