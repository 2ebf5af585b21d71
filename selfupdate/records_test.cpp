#include "selfupdate/records.h"

#include <gtest/gtest.h>

#include "selfupdate/decision.h"

namespace vendrel {
namespace {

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
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->state, SwapState::swapped);
  EXPECT_EQ(back->folder, journal.folder);
  EXPECT_EQ(back->entry, journal.entry);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[1].path, "VendrelLauncher");
  EXPECT_TRUE(back->files[1].had_old);
  EXPECT_FALSE(back->files[0].had_old);
  EXPECT_EQ(back->files[0].discard, ".vendrel-out-a");
}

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
           Case{R"([1,2])", "invalid type: expected an object"},
       }) {
    SCOPED_TRACE(c.text);
    auto notice = parse_notice(c.text);
    ASSERT_FALSE(notice);
    EXPECT_EQ(notice.error().text(), c.message);
  }
  EXPECT_FALSE(parse_journal(R"({"state":"half"})"));
  EXPECT_FALSE(parse_hand_off(R"({"executable":"/x","version":"1.9.0"})"));
}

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

}  // namespace
}  // namespace vendrel
