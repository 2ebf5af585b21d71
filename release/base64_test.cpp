/*
 * Checks Base64 encoding and decoding against fixed vectors, a plain reference decoder and
 * deliberately damaged text. Failing cases compare the whole error message, so the wording and the
 * reported offset are both pinned. The last test drives the block-wise overload with several
 * thread counts and watches the callback, the output and the copy together. Several longer inputs
 * are made with base64_encode, which the fixed vectors tie down first.
 */
#include "release/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrel {
namespace {

TEST(Base64, round_trips_the_standard_vectors) {
  // The last vector reaches both symbols of the alphabet: the bits 11111011 11111111 split into
  // 62, 63 and, filled up with zeros, 60, which are '+', '/' and '8'.
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves a remainder of 1 when divided by 3, so the lengths 0, 37, 74 and so on up to 222
  // cycle through no padding, two '=' and one '='.
  for (std::size_t n = 0; n < all.size(); n += 37) {
    EXPECT_EQ(base64_decode(base64_encode(all.substr(0, n))).value(), all.substr(0, n));
  }
}

TEST(Base64, refuses_anything_but_the_canonical_form) {
  // The length is judged before the characters: "Zm9v\n" reports its length of 5 and not the line
  // break, while "Zm9\n" has a valid length and so reports offset 3.
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"Zg=", "Invalid Base64 length 3"},
      {"Zg", "Invalid Base64 length 2"},
      {"Zm9v\n", "Invalid Base64 length 5"},
      {"Zm9\n", "Invalid Base64 character at offset 3"},
      {"Zm-v", "Invalid Base64 character at offset 2"},  // URL-safe alphabet
      {"Zm_v", "Invalid Base64 character at offset 2"},
      {"Zg==Zg==", "Invalid Base64 character at offset 2"},  // padding inside
      {"Z===", "Invalid Base64 character at offset 1"},
      {"====", "Invalid Base64 character at offset 0"},
      {"Zm9vYmFy Zg==", "Invalid Base64 length 13"},
      {"Zh==", "Non-canonical Base64 padding"},  // leftover bits set
      {"Zm9=", "Non-canonical Base64 padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), c.message);
  }
  // 300 bytes make 100 whole groups, so the text is 400 characters without padding, and offsets
  // 396 and 399 are the first and last characters of the final group.
  std::string long_text = base64_encode(std::string(300, 'v'));
  for (std::size_t at : {0, 3, 4, 7, 50, 391, 396, 399}) {
    SCOPED_TRACE(at);
    std::string broken = long_text;
    broken[at] = '!';
    auto decoded = base64_decode(broken);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "Invalid Base64 character at offset " + std::to_string(at));
  }
}

// Long runs of text are decoded sixteen characters at a time where the processor can: every byte
// outside the alphabet is still found at its exact offset, wherever it stands in such a group,
// and every one in it decodes to its value.
TEST(Base64, finds_every_byte_outside_the_alphabet_wherever_it_stands) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (int round = 0; round < 4; ++round) text += alphabet;  // 256 characters
  // Decodes one group at a time by position in the alphabet, with no shortcuts to share a mistake
  // with the real decoder. "Zm9v" gives 25, 38, 61 and 47, together 0x666F6F, which is "foo". It
  // has no handling of padding or foreign characters, so it takes only whole groups from the
  // alphabet.
  const auto reference = [&](std::string_view t) {
    std::string bytes;
    for (std::size_t i = 0; i < t.size(); i += 4) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 6 | alphabet.find(t[i + k]);
      bytes += {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    return bytes;
  };
  ASSERT_EQ(base64_decode(text).value(), reference(text));
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    // This leaves 192 values, '=' among them. The offsets below stop at 247 of 256 characters, so
    // '=' never lands where padding would be allowed.
    if (alphabet.find(c) != std::string_view::npos) continue;
    for (std::size_t at : {0, 1, 5, 15, 16, 30, 31, 100, 231, 232, 240, 247}) {
      SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(at));
      std::string broken = text;
      broken[at] = c;
      auto decoded = base64_decode(broken);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text(), "Invalid Base64 character at offset " + std::to_string(at));
    }
  }
}

// A long text is decoded in blocks of 262,144 characters, shared among threads; whatever the
// number of threads, the bytes, the order they are handed on in and the first fault found are
// those of decoding in order.
TEST(Base64, decoding_shared_among_threads_agrees_with_decoding_in_order) {
  constexpr std::size_t block = 262144;
  // 984,040 bytes: five full blocks of 196,608 and 1,000 more. The remainder of one byte makes the
  // text end in "==", at 1,312,056 characters.
  std::string bytes(5 * block / 4 * 3 + 1000, '\0');
  // Varied bytes make a block written to the wrong place show up in the comparison; a constant
  // fill would hide it.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  const std::string text = base64_encode(bytes);
  ASSERT_GT(text.size(), 5 * block);

  // Offsets sit on both sides of a block boundary and in the last two groups: size - 5 ends the
  // group before the padded one, size - 3 is the last character before "==".
  struct Case {
    std::vector<std::size_t> broken;  // offsets turned into '!'
    std::string message;              // empty: decodes
  } cases[] = {
      {{}, ""},
      {{0}, "Invalid Base64 character at offset 0"},
      {{block - 1}, "Invalid Base64 character at offset " + std::to_string(block - 1)},
      {{block}, "Invalid Base64 character at offset " + std::to_string(block)},
      {{3 * block + 5}, "Invalid Base64 character at offset " + std::to_string(3 * block + 5)},
      {{text.size() - 5}, "Invalid Base64 character at offset " + std::to_string(text.size() - 5)},
      {{text.size() - 3}, "Invalid Base64 character at offset " + std::to_string(text.size() - 3)},
      // The first fault decides, also when a later block is done first.
      {{4 * block + 7, 2 * block + 1},
       "Invalid Base64 character at offset " + std::to_string(2 * block + 1)},
      {{text.size() - 3, block + 3},
       "Invalid Base64 character at offset " + std::to_string(block + 3)},
  };
  for (const auto& c : cases) {
    std::string broken = text;
    for (std::size_t at : c.broken) broken[at] = '!';
    for (std::size_t workers : {1, 2, 3, 8}) {
      SCOPED_TRACE(c.message + ", " + std::to_string(workers) + " threads");
      // The copy starts with old content so that success must replace it and failure must clear
      // it.
      std::string out, copy = "left over";
      std::size_t handed = 0;
      bool in_order = true;
      Status decoded = base64_decode(
          broken, out,
          [&](std::string_view so_far) {
            // The callback may run on another thread, so it only gathers a flag, checked after the
            // call. Neither the flag nor `handed` is locked: both rely on calls coming one at a
            // time.
            in_order = in_order && so_far.data() == out.data() && so_far.size() > handed &&
                       so_far.size() % 3 == 0 &&
                       so_far == std::string_view(bytes).substr(0, so_far.size());
            handed = so_far.size();
          },
          workers, &copy, 40);
      EXPECT_TRUE(in_order);
      if (c.message.empty()) {
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(out, bytes);
        EXPECT_EQ(copy, bytes);
        EXPECT_GE(copy.capacity(), bytes.size() + 40);
        // The final group is held back from the callback: 328,014 groups hand on 328,013 * 3 =
        // 984,039 bytes, and the last byte comes with the return.
        EXPECT_EQ(handed, (text.size() / 4 - 1) * 3);
      } else {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().text(), c.message);
        EXPECT_EQ(copy, "");
      }
    }
  }
  // Dropping one byte leaves a multiple of three, so the text has no padding of its own. Ending it
  // in "B=" makes a padded group whose third character has the value 1, setting one of the two
  // bits that must be zero.
  std::string unpadded = base64_encode(bytes.substr(1));
  unpadded[unpadded.size() - 2] = 'B';
  unpadded.back() = '=';
  for (std::size_t workers : {1, 3}) {
    std::string out;
    Status decoded = base64_decode(unpadded, out, nullptr, workers);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "Non-canonical Base64 padding");
  }
}

}  // namespace
}  // namespace vendrel
