#include "release/package_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "release/case_fold.h"

namespace vendrel {
namespace {

TEST(PackagePath, accepts_and_refuses_as_windows_and_posix_require) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"Vendrel.exe", true},
      {"data/levels/course1.pak", true},
      {".config/settings", true},  // only begins with a dot
      {"com10/readme.txt", true},  // com followed by two digits
      {"lpt/x", true},
      {"conx.txt", true},
      {"console.log", true},
      {"data\xC2\xA0name", true},  // U+00A0 is past the C1 controls
      {"Stra\xC3\x9F"
       "e/\xC3\x84rger.txt",
       true},
      {std::string(1024, 'a'), true},
      {"", false},
      {std::string(1025, 'a'), false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a/.", false},
      {".", false},
      {"..", false},
      {"a/../b", false},
      {"name.", false},
      {"name ", false},
      {"con", false},
      {"CON", false},
      {"cOn.txt", false},
      {"data/aux.tar.gz", false},
      {"nul", false},
      {"prn.x", false},
      {"com1", false},
      {"COM9.log", false},
      {"lpt0", false},
      {"con .txt", false},     // Windows drops the spaces before the dot
      {"COM\xC2\xB9", false},  // COM¹
      {"a:b", false},
      {"C:/x", false},
      {"a\\b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x1f"
       "b",
       false},
      {"a\x7f"
       "b",
       false},
      {"a\xC2\x80"
       "b",
       false},  // U+0080
      {"a\xC2\x9F"
       "b",
       false},  // U+009F
      {"a\xFF"
       "b",
       false},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_safe_package_path(c.path), c.safe);
  }
}

TEST(PackagePath, paths_a_case_insensitive_volume_takes_for_one_are_duplicates) {
  struct Case {
    std::string first, second;
    bool duplicate;
  } cases[] = {
      {"Data/Level.PAK", "data/level.pak", true},
      {"\xC3\x84pfel.txt", "\xC3\xA4pfel.txt", true},          // Ä, ä
      {"\xCE\xA3.txt", "\xCF\x83.txt", true},                  // Σ, σ
      {"\xE2\x84\xAA.txt", "k.txt", true},                     // Kelvin sign K
      {"\xC4\xB0.txt", "i.txt", true},                         // İ folds to i
      {"\xF0\x90\x90\x80.txt", "\xF0\x90\x90\xA8.txt", true},  // Deseret, four bytes
      {"\xD0\x96.txt", "\xD0\xB6.txt", true},                  // Ж, ж
      // Upper-case mapping folds these together, as the NTFS upcase table does, although
      // their lower-case forms differ.
      {"\xCF\x82.txt", "\xCF\x83.txt", true},  // final sigma ς, σ: both Σ
      {"f\xC4\xB1le.txt", "file.txt", true},   // dotless ı, i: both I
      {"FILE.TXT", "f\xC4\xB1le.txt", true},
      {"\xC5\xBF.txt", "s.txt", true},     // long s ſ: S
      {"\xC2\xB5m", "\xCE\xBCm", true},    // micro sign µ, Greek μ: both Μ
      {"\xCF\x91", "\xCE\xB8", true},      // theta symbol ϑ, θ: both Θ
      {"\xE2\x84\xA6", "\xCF\x89", true},  // ohm sign Ω, ω
      {"\xC3\x9F", "\xE1\xBA\x9E", true},  // ß, capital ẞ
      {"\xC4\xB1", "\xC4\xB0", true},      // ı and İ meet through i
      {"stra\xC3\x9F"
       "e",
       "strasse", false},  // no full folding
      {"a/b", "a/c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    PackagePathSet set(2);
    EXPECT_TRUE(set.insert(c.first));
    EXPECT_EQ(!set.insert(c.second), c.duplicate);
  }
}

TEST(PackagePath, a_file_cannot_stand_where_another_path_needs_a_folder) {
  const struct {
    std::vector<std::string> paths;
    std::size_t refused;  // index of the first path refused; paths.size(): none
  } cases[] = {
      {{"a", "a/b"}, 1},
      {{"a/b", "a"}, 1},
      {{"data/x/y.pak", "data/x"}, 1},
      {{"data/x/y.pak", "data"}, 1},
      {{"data", "data/x/y.pak"}, 1},
      {{"Data", "dATA/x"}, 1},
      {{"d\xC4\xB1r/a", "DIR"}, 1},  // the folder dır folds to dir
      {{"a/b", "a/c", "a/b/c"}, 2},
      {{"a/b/c", "a/b/d", "a/e", "a"}, 3},
      {{"a/b", "ab", "a.b", "a b/c", "a/b.c", "b/a"}, 6},
      {{"x/y/z", "x/y/w", "x/v", "u"}, 4},
      // Texts no safe path has: no path makes the empty name a folder.
      {{"", "/a/b", "/c"}, 3},
      {{"a//b", "a/"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& p : c.paths) joined += p + " ";
    SCOPED_TRACE(joined);
    PackagePathSet set(c.paths.size());
    std::size_t refused = c.paths.size();
    for (std::size_t i = 0; i < c.paths.size() && refused == c.paths.size(); ++i) {
      if (!set.insert(c.paths[i])) refused = i;
    }
    EXPECT_EQ(refused, c.refused);
    const std::vector<std::string_view> views(c.paths.begin(), c.paths.end());
    for (std::size_t workers : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::to_string(workers) + " threads");
      auto first = first_path_not_beside_others(views, workers);
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(*first, c.refused);
    }
  }
  // A refused path leaves nothing behind.
  PackagePathSet set(4);
  ASSERT_TRUE(set.insert("m"));
  EXPECT_FALSE(set.insert("m/n/o"));
  EXPECT_FALSE(set.insert("m/n"));
  EXPECT_TRUE(set.insert("n/o"));
  EXPECT_TRUE(set.insert("o"));
}

// Shared among threads, the paths are split by how they begin; whatever the split, the first
// path that cannot stand beside the ones before it is the one found in order, wherever the
// clash lies: a duplicate in another case, a file where a folder is needed or the other way
// round, at one level or several, and paths without a '/' that every share must see.
TEST(PackagePath, paths_shared_among_threads_find_the_first_clash_found_in_order) {
  std::vector<std::string> base;
  for (int i = 0; i < 6000; ++i) {
    base.push_back("top" + std::to_string(i % 7) + "/mid" + std::to_string(i % 13) + "/file" +
                   std::to_string(i));
  }
  base.push_back("single");
  const struct {
    std::string_view name;
    std::vector<std::pair<std::size_t, std::string>> changes;  // index, new path
    std::size_t refused;                                       // base.size(): none
  } cases[] = {
      {"none", {}, 6001},
      {"a duplicate in another case", {{4000, "TOP3/MID10/FILE101"}}, 4000},
      {"a file where a folder is", {{3000, "top2/mid1"}}, 3000},
      {"a file where a top folder is", {{3000, "Top2"}}, 3000},
      {"a file without a '/' where a folder is", {{100, "Single/x"}}, 6000},
      {"a folder where a file is", {{10, "lone"}, {5000, "LONE/y/z"}}, 5000},
      {"the earlier of two clashes", {{5000, "top1/mid1/file1"}, {2000, "top0/MID0/file0"}}, 2000},
      {"the earlier of two in other shares",
       {{5500, "TOP4/mid2/file4"}, {2500, "top5/mid5/file5"}, {2600, "top5/mid5"}},
       2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths = base;
    for (const auto& [at, path] : c.changes) paths[at] = path;
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    for (std::size_t workers : {1, 2, 4, 7}) {
      SCOPED_TRACE(std::to_string(workers) + " threads");
      auto first = first_path_not_beside_others(views, workers);
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(*first, c.refused);
    }
  }
}

// Deep paths cost the table a folder for each '/', so the folders of a package are bounded:
// the first path whose new folders pass max_package_folders is refused, the same one in order
// and shared among threads, whichever share's folders (top names or beginnings) pass it.
TEST(PackagePath, folders_of_a_package_are_bounded_alike_in_order_and_among_threads) {
  // Counts the folders each path adds as a plain set of their names would.
  auto first_over_bound = [](const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      for (std::size_t slash = paths[i].find('/'); slash != std::string::npos;
           slash = paths[i].find('/', slash + 1))
        folders.insert(paths[i].substr(0, slash));
      if (folders.size() > max_package_folders) return i;
    }
    return paths.size();
  };
  std::string deep;
  for (int i = 0; i < 240; ++i) deep += "/d";
  const struct {
    std::string_view name;
    std::function<std::string(std::size_t)> path;
    std::size_t count;
  } cases[] = {
      {"deep paths of their own top folders",
       [&](std::size_t i) { return "t" + std::to_string(i) + deep + "/f"; }, 500},
      {"deep paths under a few top folders",
       [&](std::size_t i) {
         return "t" + std::to_string(i % 3) + "/s" + std::to_string(i) + deep + "/f";
       },
       500},
      {"shallow paths of their own top folders, then deep ones",
       [&](std::size_t i) {
         return i < 3000 ? "top" + std::to_string(i) + "/f"
                         : "t" + std::to_string(i % 5) + "/s" + std::to_string(i) + deep + "/f";
       },
       3500},
      {"many folders, none too many",
       [&](std::size_t i) {
         return "t" + std::to_string(i % 50) + "/s" + std::to_string(i) + "/f";
       },
       20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.count; ++i) paths.push_back(c.path(i));
    const std::size_t expected = first_over_bound(paths);
    EXPECT_EQ(expected == paths.size(), c.name == "many folders, none too many");
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    for (std::size_t workers : {1, 2, 4, 7}) {
      SCOPED_TRACE(std::to_string(workers) + " threads");
      auto first = first_path_not_beside_others(views, workers);
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(*first, expected);
    }
  }
}

TEST(PackagePath, set_keeps_every_path_while_it_grows) {
  PackagePathSet set(1);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(set.insert("dir/File" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) ASSERT_FALSE(set.insert("DIR/file" + std::to_string(i)));
}

TEST(CaseFold, folds_every_ascii_byte_wherever_it_stands) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (std::size_t shift = 0; shift < 9; ++shift) {
    const std::string text = std::string(shift, 'Q') + ascii + ascii;
    std::string folded;
    append_folded_case(text, folded);
    ASSERT_EQ(folded.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      ASSERT_EQ(folded[i], c >= 'A' && c <= 'Z' ? c + 32 : c) << shift << " " << i;
    }
  }
}

TEST(CaseFold, meets_both_mappings_in_one_character) {
  EXPECT_EQ(fold_case(U'A'), U'a');
  EXPECT_EQ(fold_case(U'\u0130'), U'i');
  EXPECT_EQ(fold_case(U'\u0131'), U'i');
  EXPECT_EQ(fold_case(U'\u0100'), U'\u0101');
  EXPECT_EQ(fold_case(U'\u0101'), U'\u0101');
  EXPECT_EQ(fold_case(U'\u1E9E'), U'\u00DF');  // capital sharp s
  EXPECT_EQ(fold_case(U'\u2C62'), U'\u026B');
  EXPECT_EQ(fold_case(U'\U0001E900'), U'\U0001E922');
  EXPECT_EQ(fold_case(U'\u03C2'), U'\u03C3');
  EXPECT_EQ(fold_case(U'1'), U'1');
  std::string out;
  append_folded_case("A\xC8\xBA\xFF", out);  // Ⱥ grows to three bytes; a stray byte stays
  EXPECT_EQ(out, "a\xE2\xB1\xA5\xFF");
}

}  // namespace
}  // namespace vendrel
