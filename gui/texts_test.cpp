/*
 * Checks the finished texts character for character, many of them in both languages, along with
 * the number formatting beneath them. Most tests run a table of cases through a function and
 * compare the whole string, so a change of wording, spacing or rounding has to be made here as
 * well. The cases sit mainly at the edges: counts of 0, 1 and 2, the step from MiB to GiB, the
 * last percent before completion, and widths one unit either side of a line break.
 */
#include "gui/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vendrel::gui {
namespace {

// An integer, unlike the double of the same name in texts.cpp, so that the byte counts built from
// it are exact. Both names are local to their own source file and do not clash.
constexpr std::uint64_t mib = 1024 * 1024;

// 0, 1 and 2 cover both sides of the singular rule. The German groups do change form, "Gruppe"
// against "Gruppen", so a swapped pair of words would show there even though "Spieler" is the same
// for any count.
TEST(GuiTexts, count_words_take_singular_only_for_one_and_german_has_one_form) {
  struct Case {
    Language language;
    std::uint64_t count;
    std::string players;
    std::string groups;
  } cases[] = {
      {Language::english, 0, "Online  ·  0 players", "0 groups"},
      {Language::english, 1, "Online  ·  1 player", "1 group"},
      {Language::english, 2, "Online  ·  2 players", "2 groups"},
      {Language::german, 0, "Online  ·  0 Spieler", "0 Gruppen"},
      {Language::german, 1, "Online  ·  1 Spieler", "1 Gruppe"},
      {Language::german, 2, "Online  ·  2 Spieler", "2 Gruppen"},
  };
  for (const Case& c : cases) {
    // Names the running case in a failure message, as the expectations in the loop share the same
    // source lines.
    SCOPED_TRACE(c.players);
    EXPECT_EQ(online_status(c.language, c.count), c.players);
    EXPECT_EQ(group_tooltip(c.language, c.count), c.groups);
  }
}

TEST(GuiTexts, the_offered_update_names_its_version_and_what_it_fetches) {
  // 12 * mib + mib / 2 is exactly 12.5 MiB, so no rounding takes part in this expectation.
  EXPECT_EQ(update_line(Language::english, "2.0.0", 12 * mib + mib / 2),
            "Update to v2.0.0  ·  12.5 MiB download");
  EXPECT_EQ(update_line(Language::german, "2.0.0", 12 * mib + mib / 2),
            "Update auf v2.0.0  ·  12.5 MiB Download");
  // A patch of a few bytes fetches something all the same.
  EXPECT_EQ(update_line(Language::english, "2.0.0", 300),
            "Update to v2.0.0  ·  < 0.1 MiB download");
  // Zero must not take the "< 0.1 MiB" form, which is reserved for a download that really fetches
  // something.
  EXPECT_EQ(update_line(Language::english, "2.0.0", 0), "Update to v2.0.0  ·  0.0 MiB download");
}

// 512 MiB against 3 GiB shows that each figure in the sentence picks its own unit.
TEST(GuiTexts, the_free_space_lines_give_both_figures) {
  EXPECT_EQ(free_space_line(Language::english, 5 * 1024 * mib), "5.0 GiB free on this drive");
  EXPECT_EQ(free_space_line(Language::german, 5 * 1024 * mib), "5.0 GiB frei auf diesem Laufwerk");
  EXPECT_EQ(no_room_line(Language::english, 3 * 1024 * mib, 512 * mib),
            "Not enough room: the game needs 3.0 GiB, 512.0 MiB are free on this drive.");
  EXPECT_EQ(no_room_line(Language::german, 3 * 1024 * mib, 512 * mib),
            "Nicht genug Platz: Das Spiel braucht 3.0 GiB, frei sind 512.0 MiB auf diesem "
            "Laufwerk.");
}

TEST(GuiTexts, the_repair_line_says_what_was_mended_and_fetched) {
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Case {
    std::uint64_t files;
    std::uint64_t fetched;
    std::string english;
    std::string german;
  };
  // 400 * 1024 bytes are 0.390625 MiB, so the third case also checks rounding, from 12.39 up to
  // "12.4". One file against three checks the singular in both languages.
  const Case cases[] = {
      {0, 0, "All game files verified. Nothing needed repair.",
       "Alle Spieldateien geprüft. Es musste nichts repariert werden."},
      {1, 2 * mib, "Repaired 1 file  ·  2.0 MiB downloaded",
       "1 Datei repariert  ·  2.0 MiB geladen"},
      {3, 12 * mib + 400 * 1024, "Repaired 3 files  ·  12.4 MiB downloaded",
       "3 Dateien repariert  ·  12.4 MiB geladen"},
      // A few bytes are still something fetched.
      {1, 300, "Repaired 1 file  ·  < 0.1 MiB downloaded",
       "1 Datei repariert  ·  < 0.1 MiB geladen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repair_line(Language::english, c.files, c.fetched), c.english);
    EXPECT_EQ(repair_line(Language::german, c.files, c.fetched), c.german);
  }
}

// 1023 * mib and 1024 * mib lie on either side of the change of unit. The long product in the
// third case is evaluated from left to right and comes to 1572864 bytes, which is 1.5 MiB.
TEST(GuiTexts, sizes_use_binary_units_with_one_decimal) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0.0 MiB"},
      {mib / 2, "0.5 MiB"},
      {1536 * mib / 1024 * 1024 / 1024, "1.5 MiB"},
      {1023 * mib, "1023.0 MiB"},
      {1024 * mib, "1.0 GiB"},
      {5 * 1024 * mib + 512 * mib, "5.5 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(size_text(c.bytes), c.text);
  }
}

// 996 of 1000 is the telling case: rounding to nearest would give 100%. In the last two, done
// times 100 exceeds 64 bits; 2^62 times 100 would wrap to exactly 0 and read "0%" instead of
// "50%". Plain double division would fail on 2^63 - 1, which rounds to 2^63 and would give 100%.
TEST(GuiTexts, percentage_reaches_100_only_when_done) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    std::string text;
  } cases[] = {
      {0, 0, "0%"},
      {0, 1000, "0%"},
      {9, 1000, "0%"},
      {10, 1000, "1%"},
      {1, 3, "33%"},
      {2, 3, "66%"},
      {994, 1000, "99%"},
      {996, 1000, "99%"},
      {999'999'999, 1'000'000'000, "99%"},
      {1000, 1000, "100%"},
      {1001, 1000, "100%"},
      // Sizes far beyond any game do not overflow on the way.
      {(std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63, "99%"},
      {std::uint64_t{1} << 62, std::uint64_t{1} << 63, "50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(percent_text(c.done, c.total), c.text);
  }
  // 0 of 0 counts as not started, although done has reached the total, and the overrun of 9 of 5
  // is held at a full bar.
  EXPECT_EQ(progress_fraction(0, 0), 0.0f);
  EXPECT_EQ(progress_fraction(9, 5), 1.0f);
}

// No estimate is passed, so the default applies and the time comes from remaining ÷ speed. The
// expected lists with several pieces need the extra parentheses, because the preprocessor splits
// macro arguments at commas inside braces.
TEST(GuiTexts, detail_line_adds_speed_and_remaining_time_only_with_a_speed) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(progress_detail(10 * mib, 100 * mib, std::nullopt), Pieces{"10.0 MiB / 100.0 MiB"});
  EXPECT_EQ(progress_detail(10 * mib, 100 * mib, 0.0), Pieces{"10.0 MiB / 100.0 MiB"});
  // 90 MiB left at 2 MiB/s: 45 s.
  EXPECT_EQ(progress_detail(10 * mib, 100 * mib, 2.0 * mib),
            (Pieces{"10.0 MiB / 100.0 MiB", "2.0 MiB/s", "0:45"}));
  // 247 s is 4 × 60 + 7, which checks the leading zero of the seconds.
  EXPECT_EQ(remaining_text(247 * mib, 1.0 * mib), "4:07");
  EXPECT_EQ(remaining_text(3, 2.0), "0:02");  // 1.5 s rounds up
}

TEST(GuiTexts, detail_pieces_share_a_line_where_they_fit_and_no_line_starts_with_a_separator) {
  // One point per byte: the separator "    ·    " is 10 bytes wide (the dot takes two).
  const auto measure = [](std::string_view text) { return static_cast<float>(text.size()); };
  // The pieces are 18, 9 and 4 bytes long. With separators of 10, all three take 18 + 10 + 9 + 10
  // + 4 = 51, the first two 37 and the last two 23, so the widths 51, 50, 37, 36 and 22 each sit
  // at or one below a point where the layout changes.
  const std::vector<std::string> pieces = {"4.6 MiB / 67.5 MiB", "2.8 MiB/s", "0:22"};
  struct Case {
    float width;
    std::string text;
  } cases[] = {
      {1000, "4.6 MiB / 67.5 MiB    ·    2.8 MiB/s    ·    0:22"},
      {51, "4.6 MiB / 67.5 MiB    ·    2.8 MiB/s    ·    0:22"},  // exactly the width
      {50, "4.6 MiB / 67.5 MiB    ·    2.8 MiB/s\n0:22"},
      {37, "4.6 MiB / 67.5 MiB    ·    2.8 MiB/s\n0:22"},
      {36, "4.6 MiB / 67.5 MiB\n2.8 MiB/s    ·    0:22"},
      {22, "4.6 MiB / 67.5 MiB\n2.8 MiB/s\n0:22"},
      {5, "4.6 MiB / 67.5 MiB\n2.8 MiB/s\n0:22"},  // too narrow: each piece stays whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string text = fit_on_lines(pieces, detail_separator, c.width, measure);
    EXPECT_EQ(text, c.text);
    // The separator begins with four spaces, so a space after a newline, or four at the start of
    // the text, would mean that it had been left at the start of a line.
    EXPECT_EQ(text.find("\n "), std::string::npos);
    EXPECT_NE(text.substr(0, 4), "    ");
  }
  EXPECT_EQ(fit_on_lines({"1.0 MiB / 4.0 MiB"}, detail_separator, 3, measure), "1.0 MiB / 4.0 MiB");
  // No pieces give an empty string and not a stray newline.
  EXPECT_EQ(fit_on_lines({}, detail_separator, 100, measure), "");
}

// The two version lines check that the space from the table and the full stop from the function
// meet correctly around the number. launcher_restored is a complete sentence and is read straight
// from the table.
TEST(GuiTexts, launcher_notices_in_both_languages) {
  EXPECT_EQ(launcher_updated_line(Language::english, "2.0.0"),
            "Launcher updated to version 2.0.0.");
  EXPECT_EQ(launcher_updated_line(Language::german, "2.0.0"),
            "Launcher aktualisiert auf Version 2.0.0.");
  EXPECT_EQ(texts(Language::english).launcher_restored,
            "The launcher update failed. The previous version was restored.");
  EXPECT_EQ(texts(Language::german).launcher_restored,
            "Launcher-Update fehlgeschlagen. Die vorherige Version wurde wiederhergestellt.");
}

// The middle dot stands between two spaces on each side, the slash of the heading between three.
// installed_line adds a "v" to the version and notes_heading does not.
TEST(GuiTexts, composite_lines_keep_their_separators) {
  EXPECT_EQ(installed_line(Language::english, "1.2.0"), "Installed  ·  v1.2.0");
  EXPECT_EQ(installed_line(Language::german, "1.2.0"), "Installiert  ·  v1.2.0");
  EXPECT_EQ(download_line(Language::english, 67 * mib + mib / 2, 96 * mib + mib / 2),
            "67.5 MiB download  ·  96.5 MiB on disk");
  EXPECT_EQ(download_line(Language::german, 67 * mib + mib / 2, 2048 * mib),
            "67.5 MiB Download  ·  2.0 GiB auf dem Datenträger");
  EXPECT_EQ(notes_heading(Language::english, "1.9.0"), "WHAT’S NEW   /   1.9.0");
  EXPECT_EQ(notes_heading(Language::german, "1.9.0"), "NEU IN VENDREL   /   1.9.0");
  // 0 gives the word from the table, while any other limit prints the same unit in both languages.
  EXPECT_EQ(speed_limit_label(Language::english, 0), "Unlimited");
  EXPECT_EQ(speed_limit_label(Language::german, 0), "Unbegrenzt");
  EXPECT_EQ(speed_limit_label(Language::german, 20), "20 MiB/s");
}

// The comparison is by bytes, so an en dash turned into a hyphen, an ellipsis into three dots or a
// damaged umlaut fails here. It also holds the German space before the ellipsis, which the English
// texts do not have.
TEST(GuiTexts, typographic_characters_stay_as_written) {
  EXPECT_EQ(texts(Language::english).facts, "18 holes    /    2 courses    /    1–4 players");
  EXPECT_EQ(texts(Language::german).facts, "18 Löcher    /    2 Plätze    /    1–4 Spieler");
  EXPECT_EQ(texts(Language::english).checking_for_updates, "Checking for updates…");
  EXPECT_EQ(texts(Language::german).checking_for_updates, "Suche nach Updates …");
  EXPECT_EQ(texts(Language::english).browse, "Browse…");
  EXPECT_EQ(texts(Language::german).browse, "Wählen …");
  EXPECT_EQ(texts(Language::german).close, "Schließen");
}

}  // namespace
}  // namespace vendrel::gui
