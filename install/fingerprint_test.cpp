/*
 * Pins the fingerprint to the exact bytes hashed, then changes a package field by field to show
 * which fields count and which do not.
 */
#include "install/fingerprint.h"

#include <gtest/gtest.h>

#include "release/sha256.h"

namespace vendrel {
namespace {

Item item(std::string path, bool executable, std::string hash) {
  Item i;
  i.path = std::move(path);
  i.executable = executable;
  i.hash = std::move(hash);
  return i;
}

TEST(Fingerprint, hashes_version_then_each_item_with_its_separators) {
  const std::string h1(64, 'a'), h2(64, 'b');
  Package package{"1.2.3", "Vendrel", {item("Vendrel", true, h1), item("data/a.pak", false, h2)}};
  std::string expected_input = "1.2.3";
  // The lengths are given because a plain C string would end at its first zero byte: 9 is the zero
  // byte, 7 path bytes and the flag, and the 12 below has 10 path bytes.
  expected_input += std::string("\0Vendrel\1", 9) + h1;
  expected_input += std::string("\0data/a.pak\0", 12) + h2;
  EXPECT_EQ(package_fingerprint(package), sha256_hex(expected_input));
  EXPECT_EQ(package_fingerprint(Package{"1.2.3", "Vendrel", {}}), sha256_hex(std::string("1.2.3")));
}

TEST(Fingerprint, follows_content_not_chunking) {
  const std::string h1(64, 'a');
  Package base{"1.0.0", "Vendrel", {item("Vendrel", true, h1)}};
  const std::string reference = package_fingerprint(base);

  Package rechunked = base;
  // Only the chunk list and the entry change here; the item's own hash stays, and that is what the
  // fingerprint takes in.
  rechunked.files[0].chunks.push_back(Chunk{std::string(64, 'c'), 5, std::string(64, 'd'), 7});
  rechunked.entry = "Other";
  EXPECT_EQ(package_fingerprint(rechunked), reference);

  struct Case {
    const char* what;
    Package package;
  };
  Package version = base, path = base, flag = base, hash = base;
  version.version = "1.0.1";
  // Differs from the base path only in the case of one letter, so paths must be hashed without
  // case folding.
  path.files[0].path = "vendrel";
  flag.files[0].executable = false;
  hash.files[0].hash = std::string(64, 'e');
  for (const Case& c : {Case{"version", version}, Case{"path", path}, Case{"executable", flag},
                        Case{"hash", hash}}) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(package_fingerprint(c.package), reference);
  }
}

}  // namespace
}  // namespace vendrel
