/*
 * Checks the text form of the self-update's records, then the decision whether a launcher replaces
 * itself. The record tests run the format and parse functions against each other, against damaged
 * texts and against fixed byte strings that later launchers must still produce. The decision tests
 * feed package versions and launcher paths to is_newer_launcher and decide_launcher_update,
 * changing one thing at a time so that the result can be put down to it.
 */
#include "selfupdate/records.h"

#include <gtest/gtest.h>

#include "selfupdate/decision.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

// The folder comes from a u8 literal, so the path does not depend on the system's narrow encoding.
// The two files differ in had_old and in their generated names, so swapped entries or flags would
// show.
TEST(SelfUpdateRecords, journal_survives_a_round_trip_with_paths_beyond_ascii) {
  SwapJournal journal;
  journal.state = SwapState::swapped;
  journal.folder = std::filesystem::path(u8"/home/jörg/Spiele/Vendrel");
  journal.version = "2.0.0";
  journal.previous_version = "1.9.0";
  journal.entry = journal.folder / "VendrelLauncher";
  journal.previous_executable = journal.folder / "VendrelLauncher";
  journal.files.push_back(
      {"NOTICE.txt", false, true, false, ".vendrel-new-a", ".vendrel-old-a", ".vendrel-out-a"});
  journal.files.push_back(
      {"VendrelLauncher", true, true, true, ".vendrel-new-b", ".vendrel-old-b", ".vendrel-out-b"});
  auto back = parse_journal(format_journal(journal));
  // An assertion that ends the test, because the lines below dereference the result.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->state, SwapState::swapped);
  EXPECT_EQ(back->folder, journal.folder);
  EXPECT_EQ(back->entry, journal.entry);
  // Also ends the test on failure: files[1] would be out of range in a shorter list.
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[1].path, "VendrelLauncher");
  EXPECT_TRUE(back->files[1].had_old);
  EXPECT_FALSE(back->files[0].had_old);
  EXPECT_EQ(back->files[0].discard, ".vendrel-out-a");
}

// The whole message is compared, so its wording is fixed here too. In the duplicate case both
// values of `kind` are valid on their own; it is the repeated key that is refused, not silently
// resolved to the first or the last.
TEST(SelfUpdateRecords, damaged_records_are_refused_with_the_field_named) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"kind":"updated","version":"2.0.0"})", "missing field `reason`"},
           Case{R"({"kind":"upgraded","version":"2.0.0","reason":""})",
                "unknown notice kind `upgraded`"},
           Case{R"({"kind":"updated","version":2,"reason":""})",
                "invalid type for field `version`: expected a string"},
           Case{R"([1,2])", "invalid type: expected a launcher notice as an object"},
           Case{R"({"kind":"updated","kind":"restored","version":"2.0.0","reason":""})",
                "duplicate field `kind`"},
       }) {
    SCOPED_TRACE(c.text);
    auto notice = parse_notice(c.text);
    ASSERT_FALSE(notice);
    EXPECT_EQ(notice.error().text(), c.message);
  }
  // From here on only the refusal is checked, not the message.
  EXPECT_FALSE(parse_journal(R"({"state":"half"})"));
  // handed_off_at_ms is required; only process_id may be absent from a hand-off.
  EXPECT_FALSE(parse_hand_off(R"({"executable":"/x","version":"1.9.0"})"));
  // The field is a signed 64-bit integer, yet a negative time is refused.
  EXPECT_FALSE(parse_hand_off(R"({"executable":"/x","version":"1.9.0","handed_off_at_ms":-1})"));
  // A lone low surrogate has no UTF-8 form, so it cannot become a path.
  EXPECT_FALSE(parse_hand_off(R"({"executable":"\udc00","version":"1.9.0","handed_off_at_ms":1})"));
  // One element of the wrong type refuses the whole list; the valid "2.0.0" before it is not
  // returned.
  EXPECT_FALSE(parse_versions(R"({"versions":["2.0.0",2]})"));
}

// Every launcher reads what every other one wrote: the same record comes out as the same bytes
// as ever, and reads back.
TEST(SelfUpdateRecords, records_keep_the_bytes_earlier_launchers_wrote_and_read) {
  // process_id is not given and stays 0, which is why the expected text below has no such key.
  const HandOffRecord hand_off{std::filesystem::path(u8"/home/jörg/app/VendrelLauncher"), "1.9.0",
                               1798000000123};
  const std::string hand_off_text =
      "{\"executable\":\"/home/j\xC3\xB6rg/app/VendrelLauncher\",\"version\":\"1.9.0\","
      "\"handed_off_at_ms\":1798000000123}";
  EXPECT_EQ(format_hand_off(hand_off), hand_off_text);
  auto hand_off_back = parse_hand_off(hand_off_text);
  ASSERT_TRUE(hand_off_back) << hand_off_back.error().text();
  EXPECT_EQ(hand_off_back->executable, hand_off.executable);
  EXPECT_EQ(hand_off_back->handed_off_at_ms, 1798000000123);
  EXPECT_EQ(hand_off_back->process_id, 0u);
  HandOffRecord with_process = hand_off;
  with_process.process_id = 4242;
  // Cuts the closing brace off the earlier text and appends the new key, showing that a known
  // process number only adds to the end and leaves the older bytes alone.
  EXPECT_EQ(format_hand_off(with_process),
            hand_off_text.substr(0, hand_off_text.size() - 1) + ",\"process_id\":4242}");
  auto with_process_back = parse_hand_off(format_hand_off(with_process));
  ASSERT_TRUE(with_process_back) << with_process_back.error().text();
  EXPECT_EQ(with_process_back->process_id, 4242u);

  const LauncherNotice notice{LauncherNotice::Kind::restored, "2.0.0",
                              "The new launcher ended: \"x\"\n\ttab\x1A"};
  const std::string notice_text =
      R"({"kind":"restored","version":"2.0.0","reason":"The new launcher ended: \"x\"\n\ttab\u001A"})";
  EXPECT_EQ(format_notice(notice), notice_text);
  auto notice_back = parse_notice(notice_text);
  ASSERT_TRUE(notice_back) << notice_back.error().text();
  EXPECT_EQ(notice_back->reason, notice.reason);

  // The state is not set, so the text below starts with the default, "swapping".
  SwapJournal journal;
  journal.folder = "/a b/app";
  journal.version = "2.0.0";
  journal.previous_version = "1.9.0";
  journal.entry = "/a b/app/VendrelLauncher";
  journal.previous_executable = "/a b/app/VendrelLauncher";
  journal.files.push_back(
      {"NOTICE.txt", true, true, false, ".vendrel-new-a", ".vendrel-old-a", ".vendrel-out-a"});
  journal.files.push_back(
      {"VendrelLauncher", true, true, true, ".vendrel-new-b", ".vendrel-old-b", ".vendrel-out-b"});
  const std::string journal_text =
      R"({"state":"swapping","folder":"/a b/app","version":"2.0.0","previous_version":"1.9.0",)"
      R"("entry":"/a b/app/VendrelLauncher","previous_executable":"/a b/app/VendrelLauncher",)"
      R"("files":[{"path":"NOTICE.txt","had_old":true,"has_new":true,"executable":false,)"
      R"("incoming":".vendrel-new-a","aside":".vendrel-old-a","discard":".vendrel-out-a"},)"
      R"({"path":"VendrelLauncher","had_old":true,"has_new":true,"executable":true,)"
      R"("incoming":".vendrel-new-b","aside":".vendrel-old-b","discard":".vendrel-out-b"}]})";
  EXPECT_EQ(format_journal(journal), journal_text);
  auto journal_back = parse_journal(journal_text);
  ASSERT_TRUE(journal_back) << journal_back.error().text();
  // Formatting the parsed journal again compares all its fields at once, including those of each
  // file.
  EXPECT_EQ(format_journal(*journal_back), journal_text);

  const std::string versions_text = R"({"versions":["2.0.0","2.1.0-rc.1"]})";
  EXPECT_EQ(format_versions({"2.0.0", "2.1.0-rc.1"}), versions_text);
  auto versions_back = parse_versions(versions_text);
  ASSERT_TRUE(versions_back) << versions_back.error().text();
  EXPECT_EQ(*versions_back, (std::vector<std::string>{"2.0.0", "2.1.0-rc.1"}));
}

// The running version is 1.9.0 throughout. Numbers compare as numbers, so 1.10.0 is newer; build
// metadata does not count, so 1.9.0+build.7 is equal and not newer. A pre-release comes before its
// own release: 1.9.0-rc.1 is older, but 1.9.1-rc.1 is still newer. Text that is no version is
// never newer.
TEST(SelfUpdateRecords, newer_launcher_follows_version_precedence) {
  struct Case {
    const char* version;
    bool newer;
  };
  for (const Case& c :
       {Case{"1.9.1", true}, Case{"2.0.0", true}, Case{"1.10.0", true}, Case{"1.9.0", false},
        Case{"1.9.0+build.7", false}, Case{"2.0.0-rc.1", true}, Case{"1.9.1-rc.1", true},
        Case{"1.9.0-rc.1", false}, Case{"1.8.99", false}, Case{"not a version", false},
        Case{"", false}}) {
    SCOPED_TRACE(c.version);
    Package launcher;
    launcher.version = c.version;
    EXPECT_EQ(is_newer_launcher(launcher, "1.9.0"), c.newer);
  }
}

// The records keep paths as UTF-8, so a launcher in a folder whose name is not valid Unicode
// (bytes on Linux) does not replace itself; the game flow goes on.
TEST(SelfUpdateRecords, a_launcher_whose_path_is_no_text_does_not_replace_itself) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16 and the folder would hold a lone surrogate";
#else
  testing::TestFolder root;
  Package launcher;
  launcher.version = "2.0.0";
  launcher.entry = "VendrelLauncher";
  struct Case {
    std::string folder;
    LauncherUpdate expected;
  };
  // The byte FF occurs in no valid UTF-8. Version and entry name are the same in both cases, so
  // the first shows that only the folder's name causes the decline.
  for (const Case& c :
       {Case{"Spiele", LauncherUpdate::stage}, Case{"Spiele-\xFF", LauncherUpdate::decline}}) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = root.make_folder(c.folder);
    // Only the folder is created, not the launcher file; the decision is expected to work from the
    // path.
    const LauncherSelf self{"1.9.0", folder / "VendrelLauncher"};
    EXPECT_EQ(decide_launcher_update(root.path() / "data", self, launcher,
                                     LauncherUpdateRequest::selected),
              c.expected);
  }
#endif
}

// The offered version is newer for both names, so the file name alone decides.
TEST(SelfUpdateRecords, a_launcher_renamed_by_hand_does_not_replace_itself) {
  // The apply step replaces only a file of the launcher's own name.
  testing::TestFolder root;
  Package launcher;
  launcher.version = "2.0.0";
  launcher.entry = "VendrelLauncher.exe";
  const std::filesystem::path folder = root.make_folder("app");
  for (const char* name : {"VendrelLauncher.exe", "Vendrel.exe"}) {
    SCOPED_TRACE(name);
    // The name is wrapped in a std::string because comparing two char pointers would compare
    // addresses, not text.
    EXPECT_EQ(decide_launcher_update(root.path() / "data", LauncherSelf{"1.9.0", folder / name},
                                     launcher, LauncherUpdateRequest::selected),
              std::string(name) == "Vendrel.exe" ? LauncherUpdate::decline : LauncherUpdate::stage);
  }
}

}  // namespace
}  // namespace vendrel
