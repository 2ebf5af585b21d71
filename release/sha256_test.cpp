/*
 * Checks the one-call hash against the published digests of the empty string and "abc", then the
 * incremental hash against the one-call result.
 */
#include "release/sha256.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(Sha256, matches_the_standard_vectors_whole_and_in_parts) {
  EXPECT_EQ(sha256_hex(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The split falls inside the message, so state must carry over between updates.
  Sha256 parts;
  parts.update(std::string_view("a"));
  parts.update(std::string_view("bc"));
  EXPECT_EQ(parts.final_hex(), sha256_hex(std::string_view("abc")));
}

}  // namespace
}  // namespace vendrel
