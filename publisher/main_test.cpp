// The tool as a publisher runs it: a real child process per command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Runs the publishing tool through the shell and checks what a caller can see: exit code, standard
// output, standard error and the files left behind. The fixture's run() builds one command line,
// sends the tool's three results to files in the test's temporary folder and returns them as a
// CommandResult. Tests prepare keys, game and launcher files in that folder, then run commands in
// sequence, since a release needs a key and a verify needs a manifest. Expected exit codes are 0
// for success, 2 for usage mistakes and 1 for other refusals.
struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object per test, so tests share no folder, while the runs inside
// one test share root_ and build on each other's files.
class PublishCommandTest : public ::testing::Test {
 protected:
  // `arguments` are shell words the test controls (temporary paths without spaces).
  // A first word "--as-nobody" runs the tool as the user nobody (the test must be root).
  CommandResult run(std::string arguments) {
    std::string prefix;
    if (arguments.starts_with("--as-nobody ")) {
      // The marker with its trailing space is 12 characters long; it is meant for run() and must
      // not reach the tool.
      arguments.erase(0, 12);
      // Clearing the supplementary groups matters: groups kept from root could still grant access
      // that nobody lacks.
      prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    // The redirections are opened by the calling shell, not by the tool, so they work even when
    // the tool runs as nobody. The closing echo stores the tool's exit code in rc.
    const std::string command = prefix + "'" + std::string(VENDREL_PUBLISH_EXE) + "' " + arguments +
                                " >'" + (root_ / "out").string() + "' 2>'" +
                                (root_ / "err").string() + "'; echo $? >'" +
                                (root_ / "rc").string() + "'";
    // The shell returns the status of the last command, the echo, so this stays 0 when the tool
    // fails; another value means the shell line itself went wrong.
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Each run overwrites out, err and rc, so their contents are copied into strings before the
    // next run. stoi stops at the newline that echo adds.
    return CommandResult{std::stoi(read_file(root_ / "rc")), read_file(root_ / "out"),
                         read_file(root_ / "err")};
  }

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Members are initialised in declaration order: temp_ must stay above root_, which reads its
  // path.
  testing::TestFolder temp_;
  fs::path root_ = temp_.path();
};

TEST_F(PublishCommandTest, keygen_release_status_and_verify) {
  ASSERT_EQ(run("keygen --out " + path("keys")).exit_code, 0);
  write_file(path("game/Vendrel"), "game");
  // Replaces the whole mode: the owner may read, write and execute, group and others get nothing.
  fs::permissions(path("game/Vendrel"), fs::perms::owner_all);
  write_file(path("game/data/course.txt"), "eighteen holes");
  write_file(path("launcher/VendrelLauncher"), "launcher");

  // The notes with a space sit in single quotes so that the shell passes each as one argument; the
  // paths go in unquoted.
  const std::string release = "release --key " + path("keys/release.key") + " --service " +
                              path("service") + " --platform linux-x64 --game " + path("game") +
                              " --launcher " + path("launcher") +
                              " --version 3.0.0 --protocol 7 --notes-en 'New course' "
                              "--notes-de 'Neuer Platz'";
  const CommandResult published = run(release);
  ASSERT_EQ(published.exit_code, 0) << published.err;
  // Three files are the two game files plus the launcher; verify below counts the game's two
  // alone.
  EXPECT_NE(published.out.find("Published release 1 for linux-x64: 3 files"), std::string::npos)
      << published.out;

  const CommandResult status = run("status --service " + path("service") +
                                   " --players 12 --groups 3 --maintenance false --protocol 7");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  // Compares the whole file, so key order, spacing and the absence of a final newline are part of
  // the expectation.
  EXPECT_EQ(read_file(path("service/status.json")),
            R"({"players":12,"groups":3,"maintenance":false,"protocol":7})");

  const std::string manifest = path("service/updates/stable/manifest.json");
  const CommandResult verified = run("verify --key " + path("keys/release.pub") + " " + manifest);
  ASSERT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_EQ(verified.out,
            "Valid release 1 (protocol 7, notes 3.0.0): linux-x64 game 3.0.0 (2 files), launcher "
            "1.9.0\n");

  // One flipped signature character: the launcher's own message, on standard error.
  std::string envelope = read_file(manifest);
  // The searched text is 13 characters long, which puts the position on the first character of the
  // signature's value.
  const auto at = envelope.find("\"signature\":\"") + 13;
  // An 'A' becomes 'B' and anything else becomes 'A', so the character is certain to change while
  // the envelope keeps its length.
  envelope[at] = envelope[at] == 'A' ? 'B' : 'A';
  write_file(path("tampered.json"), envelope);
  const CommandResult refused =
      run("verify --key " + path("keys/release.pub") + " " + path("tampered.json"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Release signature invalid\n");
  EXPECT_TRUE(refused.out.empty());

  // 9 << 20 is 9,437,184 bytes of blanks. The refusal has to name the size, not the missing JSON.
  write_file(path("long.json"), std::string(9 << 20, ' '));
  const CommandResult too_long =
      run("verify --key " + path("keys/release.pub") + " " + path("long.json"));
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_EQ(too_long.err, "Metadata too large\n");

  // The manifest is the untouched one that verified above, so the requested platform is the only
  // reason left to refuse it.
  const CommandResult windows =
      run("verify --key " + path("keys/release.pub") + " --platform windows-x64 " + manifest);
  EXPECT_EQ(windows.exit_code, 1);
  EXPECT_EQ(windows.err, "No game for this OS\n");
}

// These mistakes show while the command line is being split into options, before a command looks
// at their values.
TEST_F(PublishCommandTest, mistakes_in_the_command_line_are_usage_errors) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"no command", "", "usage:"},
      {"unknown option", "keygen --out x --colour blue",
       "vendrel-publish: Unknown option --colour"},
      {"missing value", "keygen --out", "vendrel-publish: Option --out needs a value"},
      {"repeated option", "keygen --out a --out b", "vendrel-publish: Option --out given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 2);
    // The message is compared as a prefix, because more text may follow. When the output is
    // shorter, substr returns what there is and the comparison fails without throwing.
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
  }
}

// Mistakes found once the options are read are usage mistakes too: exit code 2, the tool's
// name before the message, nothing done.
TEST_F(PublishCommandTest, mistakes_in_the_options_are_usage_errors) {
  struct Case {
    const char* name;
    std::string arguments;
    // Also a prefix: entries ending in a newline fix the complete first line, the others only its
    // beginning.
    std::string message;
  };
  const std::string service = " --service " + path("s");
  // The test creates none of the files named here, such as k.pub or a.json, so the expected
  // messages require the options to be judged before files are opened.
  const Case cases[] = {
      {"a number that is none",
       "status" + service + " --players many --groups 1 --maintenance false --protocol 1",
       "vendrel-publish: Option --players needs a number, not \"many\"\n"},
      {"a missing option", "status" + service + " --players 1 --groups 1 --maintenance false",
       "vendrel-publish: Missing option --protocol\n"},
      {"not a boolean",
       "status" + service + " --players 1 --groups 1 --maintenance maybe --protocol 1",
       "vendrel-publish: Option --maintenance needs true or false, not \"maybe\"\n"},
      {"a release without a key",
       "release" + service +
           " --platform linux-x64 --game g --launcher l --version 1.0.0 "
           "--protocol 1 --notes-en e --notes-de d",
       "vendrel-publish: Missing option --key\n"},
      {"verify without its key", "verify envelope.json", "vendrel-publish: Missing option --key\n"},
      {"verify without an envelope", "verify --key k.pub",
       "vendrel-publish: Give exactly one envelope file\n"},
      {"verify with two envelopes", "verify --key k.pub a.json b.json",
       "vendrel-publish: Give exactly one envelope file\n"},
      {"prune without a service", "prune --dry-run", "vendrel-publish: Missing option --service\n"},
      {"a switch given a value", "prune" + service + " --dry-run=yes",
       "vendrel-publish: Unknown option --dry-run\n"},
      {"a deploy to nowhere", "deploy" + service,
       "vendrel-publish: Name at least one remote (NAME:PATH)\n"},
      {"a deploy to a local folder", "deploy" + service + " " + path("elsewhere"),
       "vendrel-publish: The remote \"" + path("elsewhere") + "\" is no rclone remote"},
      {"a deploy with credentials on the command line",
       "deploy" + service + " :sftp,host=h,pass=p:srv",
       "vendrel-publish: The remote \":sftp,host=h,pass=p:srv\" names no remote"},
      {"a deploy above the remote's folder", "deploy" + service + " site:../srv",
       "vendrel-publish: The remote path in \"site:../srv\" has an empty"},
      {"a status deploy that prunes", "deploy --status --prune" + service + " play:",
       "vendrel-publish: --prune belongs to a release's deploy, not to --status\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
    EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
  }
  // One check after the loop covers all the cases, since those with a service share the folder s.
  EXPECT_FALSE(fs::exists(root_ / "s"));
}

// 0 reads as a number, so this is no usage mistake: the exit code is 1 and the message is all of
// standard error, without usage text.
TEST_F(PublishCommandTest, status_refuses_protocol_0_as_a_release_does) {
  const CommandResult result = run("status --service " + path("s") +
                                   " --players 1 --groups 1 --maintenance false " + "--protocol 0");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "vendrel-publish: The protocol number must be above 0\n");
  EXPECT_FALSE(fs::exists(root_ / "s" / "status.json"));
}

// Public and private key files both hold 64 hexadecimal digits. A public key given as the
// signing key, or a key of another pair, signs nothing and leaves the service folder as it was;
// a private key in the older untyped form still signs.
TEST_F(PublishCommandTest, a_public_key_or_another_pairs_key_signs_nothing) {
  ASSERT_EQ(run("keygen --out " + path("k1")).exit_code, 0);
  ASSERT_EQ(run("keygen --out " + path("k2")).exit_code, 0);
  const std::string typed = read_file(path("k1/release.key"));
  ASSERT_TRUE(typed.starts_with("vendrel-release-private-key ed25519\n")) << typed;
  const std::string seed_line = typed.substr(typed.find('\n') + 1);
  // 64 hexadecimal digits plus the newline; the untyped form is the typed file without its first
  // line.
  ASSERT_EQ(seed_line.size(), 65u);
  write_file(path("old/release.key"), seed_line);  // the older form, no release.pub beside
  // The private key of one pair lies beside the public key of the other, so the mismatch can be
  // told from the folder alone.
  write_file(path("mixed/release.key"), read_file(path("k2/release.key")));
  write_file(path("mixed/release.pub"), read_file(path("k1/release.pub")));
  // With neither the usual file name nor a second key beside it, this copy is expected to be
  // refused by comparison with the published manifest, not as a public key.
  write_file(path("lone/k1.pub"), read_file(path("k1/release.pub")));
  write_file(path("game/Vendrel"), "game");
  fs::permissions(path("game/Vendrel"), fs::perms::owner_all);
  write_file(path("launcher/VendrelLauncher"), "launcher");
  auto release = [&](const std::string& key) {
    return "release --key " + path(key) + " --service " + path("service") +
           " --platform linux-x64 --game " + path("game") + " --launcher " + path("launcher") +
           " --version 3.0.0 --protocol 7 --notes-en New --notes-de Neu";
  };
  // The order matters. The first two cases run before a service folder exists, the third publishes
  // with the first pair's key, and the last two meet that signed manifest.
  const struct {
    const char* key;
    const char* message;  // empty: published
  } cases[] = {
      {"k1/release.pub", "is a public key: give the private key (release.key)"},
      {"mixed/release.key", "does not belong to the public key"},
      {"old/release.key", ""},
      {"k2/release.key", "is not signed by this key"},
      {"lone/k1.pub", "is not signed by this key"},
  };
  // Stays empty until the publishing case fills it, and so also tells the loop which state a
  // refusal must leave behind.
  std::string manifest;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const CommandResult result = run(release(c.key));
    if (*c.message == '\0') {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      manifest = read_file(path("service/updates/stable/manifest.json"));
      continue;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (manifest.empty()) {
      EXPECT_FALSE(fs::exists(path("service")));
    } else {
      EXPECT_EQ(read_file(path("service/updates/stable/manifest.json")), manifest);
    }
  }
  // This private key belongs to the pair that signed the manifest, so only the kind of key is
  // wrong.
  const CommandResult verified = run("verify --key " + path("k1/release.key") + " " +
                                     path("service/updates/stable/manifest.json"));
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.err.find("is a private signing key: verify takes the public key"),
            std::string::npos)
      << verified.err;
}

// A game file that cannot be read refuses the release before a single chunk is written. Root
// reads every file, so the tool runs as nobody where the test runs as root.
TEST_F(PublishCommandTest, an_unreadable_input_file_leaves_no_chunks_behind) {
  ASSERT_EQ(run("keygen --out " + path("keys")).exit_code, 0);
  write_file(path("game/Vendrel"), "game");
  // Others need read and execute here, because the tool may run as nobody and must fail on the
  // locked file alone.
  fs::permissions(path("game/Vendrel"), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  // About 8 MB in all. The appended number keeps contents distinct where letters repeat: file0 and
  // file26 both consist of 'a' but end in 0 and 26.
  for (int i = 0; i < 40; ++i)
    write_file(path("game/data/file" + std::to_string(i) + ".pak"),
               std::string(200000, static_cast<char>('a' + i % 26)) + std::to_string(i));
  // The name sorts after data/file*, so a tool that stored chunks while walking in name order
  // would already have written some.
  write_file(path("game/data/zz-locked.pak"), "locked");
  fs::permissions(path("game/data/zz-locked.pak"), fs::perms::none);
  write_file(path("launcher/VendrelLauncher"), "launcher");
  fs::create_directories(path("service"));
  // Open to everyone, so that missing chunks cannot be explained by nobody lacking the right to
  // write here.
  fs::permissions(path("service"), fs::perms::all);
  // Nobody must be able to read the key, or the release would fail before reaching the game files.
  fs::permissions(path("keys/release.key"), fs::perms::owner_read | fs::perms::others_read);
  const bool root = std::system("test \"$(id -u)\" = 0") == 0;
  const CommandResult result =
      run(std::string(root ? "--as-nobody " : "") + "release --key " + path("keys/release.key") +
          " --service " + path("service") + " --platform linux-x64 --game " + path("game") +
          " --launcher " + path("launcher") + " --version 3.0.0 --protocol 7 --notes-en New " +
          "--notes-de Neu");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("zz-locked.pak"), std::string::npos) << result.err;
  // The test made the service folder itself, so the check is on the subfolders a release would
  // fill.
  EXPECT_FALSE(fs::exists(path("service/chunks")));
  EXPECT_FALSE(fs::exists(path("service/updates")));
}

}  // namespace
}  // namespace vendrel
