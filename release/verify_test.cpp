/*
 * Drives verify_release with signed JSON envelopes, and validate_package with packages built in
 * memory, and compares the outcome with an exact error text. The usual path is to take a valid
 * document, break something in it, serialise and sign it, and see which message comes back. When
 * several things are broken at once, the message shows which check came first, so these tests pin
 * the order of the checks as well as their existence: signing key before size, signature before
 * document contents, game before launcher. Large inputs repeat the small cases because their work
 * is split over threads, and the split must not show in the result.
 */
#include "release/verify.h"

#include <gtest/gtest.h>

#include "release/base64.h"
#include "release/release_test_support.h"

namespace vendrel {
namespace {

using testing::envelope_json;
using testing::TestSigningKeys;

// GoogleTest builds a new fixture object for each test, so the key pair is held in a static and
// generated once for the whole suite. Tests must treat it as read-only; one that needs a foreign
// signer generates its own pair.
class VerifyRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new TestSigningKeys(testing::generate_signing_keys()); }
  // The suite owns the keys through a raw pointer, so they are released here, after its last test
  // has run.
  static void TearDownTestSuite() { delete key_; }

  const TestSigningKeys& key() const { return *key_; }
  // Returned by value, so a test can alter its copy, such as the signing key, without affecting
  // the others.
  ReleaseTrust trust() const { return testing::test_trust(key()); }
  std::string signed_envelope(const Document& document) const {
    return envelope_json(testing::document_json(document), key());
  }
  // Folds both outcomes into one string, with "(verified)" standing for success, so that a table
  // of cases can hold good and bad envelopes side by side and compare them in the same way.
  std::string error_of(std::string envelope, const ReleaseTrust& with) const {
    auto release = verify_release(std::move(envelope), with);
    return release ? std::string("(verified)") : release.error().text();
  }
  std::string error_of(const Document& document) const {
    return error_of(signed_envelope(document), trust());
  }

  static TestSigningKeys* key_;
};
TestSigningKeys* VerifyRelease::key_ = nullptr;

TEST_F(VerifyRelease, yields_raw_bytes_notes_platform_packages_sequence_and_protocol) {
  Document document = testing::valid_document(trust(), 9);
  // Empty artifacts have no version, entry or files and would fail the package rules, so the
  // success below also shows that a platform other than the trusted one is not validated.
  document.platforms["windows-x64"] = Artifacts{};  // another platform's packages are dropped
  std::string envelope = signed_envelope(document);
  auto release = verify_release(envelope, trust());
  ASSERT_TRUE(release) << release.error().text();
  // The raw bytes must equal the whole envelope, signature included, and not just the decoded
  // document.
  EXPECT_EQ(release->raw, envelope);
  EXPECT_EQ(release->sequence, 9u);
  EXPECT_EQ(release->protocol, 7u);
  EXPECT_EQ(release->notes.en, "Longer drives.");
  EXPECT_EQ(release->artifacts.game.entry, "Vendrel");
  EXPECT_EQ(release->artifacts.launcher.files.size(), 2u);
}

// The envelope is read in the very bytes received, which the release keeps; whatever form the
// envelope takes, they come out as they came in.
TEST_F(VerifyRelease, keeps_the_received_bytes_whatever_the_envelope_looks_like) {
  const std::string good = signed_envelope(testing::valid_document(trust(), 9));
  const std::string open = "{\"signed\":\"", middle = "\",\"signature\":\"";
  const std::size_t middle_at = good.find(middle);
  // Pins the layout that the cutting below relies on: the signed text comes first, with no white
  // space around it.
  ASSERT_EQ(good.substr(0, open.size()), open);
  const std::string text = good.substr(open.size(), middle_at - open.size());
  // An Ed25519 signature has 64 bytes, which Base64 writes as 22 groups of four characters, 88 in
  // all.
  const std::string signature = good.substr(middle_at + middle.size(), 88);
  const auto joined = [](std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) joined += part;
    return joined;
  };
  const std::string s = "\"" + text + "\"", g = "\"" + signature + "\"";
  // The same signed text and signature are wrapped in different JSON: unknown fields around them,
  // white space and swapped keys, an array holding the two by position, non-ASCII text, and
  // escapes in a key or in an earlier value. Since the signature covers the decoded document and
  // not the wrapping, every form has to verify.
  const std::string cases[] = {
      good,
      joined({R"({"note":"x","n":12,"o":{"k":["a",1,{"z":""}]},"signed":)", s, R"(,"signature":)",
              g, R"(,"t":true})"}),
      joined({" {\n\t\"signature\" : ", g, " ,\r\n \"signed\": ", s, " }  \n"}),
      joined({"[", s, ",", g, "]"}),
      joined({"{\"Gr\xc3\xb6\xc3\x9f"
              "e\":\"\xe2\x9b\xb3\",\"signed\":",
              s, R"(,"signature":)", g, "}"}),
      // Escapes move what follows them when read in place: such envelopes are read from a copy.
      joined({R"({"sign\u0061ture":)", g, R"(,"signed":)", s, "}"}),
      joined({R"({"x":"a\nb","signed":)", s, R"(,"signature":)", g, "}"}),
  };
  for (const std::string& envelope : cases) {
    SCOPED_TRACE(envelope.substr(0, 60));
    auto release = verify_release(envelope, trust());
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->raw, envelope);
    EXPECT_EQ(release->sequence, 9u);
  }
}

TEST_F(VerifyRelease, checks_the_signing_key_first) {
  std::string envelope = signed_envelope(testing::valid_document(trust()));
  // The keys fail in turn on an odd digit count (64 digits less one), a character that is not
  // hexadecimal, 33 bytes, no bytes, and finally 32 bytes that have the right length but are not a
  // valid public key.
  struct Case {
    std::string key, message;
  } cases[] = {
      {key().public_key_hex.substr(1), "Odd number of hexadecimal digits"},
      {"zz" + key().public_key_hex.substr(2), "Invalid hexadecimal character at offset 0"},
      {key().public_key_hex + "00", "Signing key"},
      {"", "Signing key"},
      {"0001020304050607080910111213141516171819202122232425262728293031",
       "Invalid Ed25519 public key: Broken public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ReleaseTrust with = trust();
    with.signing_key_hex = c.key;
    // 9000000 spaces exceed the cap of 8388608 bytes and are not JSON either, so a key message
    // here proves that the key is judged before the envelope is looked at.
    EXPECT_EQ(error_of(std::string(9000000, ' '), with), c.message);  // before the size cap
  }
  ReleaseTrust spaced = trust();
  // White space around the configured key is ignored, so a key read with its line ending still
  // works.
  spaced.signing_key_hex = "  \t" + key().public_key_hex + "\r\n";
  EXPECT_EQ(error_of(envelope, spaced), "(verified)");
}

TEST_F(VerifyRelease, reads_exactly_8_mib_and_refuses_one_byte_more) {
  std::string envelope = signed_envelope(testing::valid_document(trust()));
  // Padding with spaces reaches the limit exactly without touching the signed content, so size is
  // the one thing that differs between the two checks.
  envelope.resize(max_envelope_bytes, ' ');  // white space after the value is allowed
  EXPECT_EQ(error_of(envelope, trust()), "(verified)");
  envelope.push_back(' ');
  EXPECT_EQ(error_of(envelope, trust()), "Metadata too large");
}

TEST_F(VerifyRelease, refuses_bad_encodings_and_signatures) {
  std::string document = testing::document_json(testing::valid_document(trust()));
  std::string good = envelope_json(document, key());
  // Signs arbitrary bytes and cuts the signature out of the resulting envelope. The 13 skips the
  // characters of "signature":" up to the first Base64 character.
  auto signature_of = [&](std::string_view bytes) {
    std::string envelope = envelope_json(bytes, key());
    return envelope.substr(envelope.find("\"signature\":\"") + 13, 88);
  };
  std::string signed_text = base64_encode(document);
  std::string tampered_text = signed_text;
  // Swaps one Base64 letter for another, so the text still decodes and the failure has to come
  // from the signature rather than from the decoder.
  tampered_text[10] = tampered_text[10] == 'A' ? 'B' : 'A';
  auto envelope = [](std::string_view signed_b64, std::string_view signature_b64) {
    return "{\"signed\":\"" + std::string(signed_b64) + "\",\"signature\":\"" +
           std::string(signature_b64) + "\"}";
  };
  std::string signature = signature_of(document);
  // Without its padding the text is no longer a multiple of four long, unless the document's
  // length happened to be a multiple of three and there was no padding to strip.
  std::string unpadded = signed_text;
  while (unpadded.back() == '=') unpadded.pop_back();
  TestSigningKeys other = testing::generate_signing_keys();
  // Some cases need their numbers explained. "Zh==" decodes to one byte but leaves non-zero bits
  // over, where "Zg==" is the canonical spelling of that byte. The first 84 characters of a
  // signature are 21 full groups, hence 63 bytes. Adding "!" breaks the length as well as the
  // alphabet, and the length is what gets reported.
  struct Case {
    std::string envelope, message;
  } cases[] = {
      {good, "(verified)"},
      {"{\"signed\":\"x\"}", "missing field `signature`"},
      {"not json", "Invalid value. (offset 1)"},
      {envelope(tampered_text, signature), "Release signature invalid"},
      {envelope(signed_text, signature_of(document + " ")), "Release signature invalid"},
      {envelope_json(document, other), "Release signature invalid"},
      {envelope(signed_text + "!", signature),
       "Invalid Base64 length " + std::to_string(signed_text.size() + 1)},
      {envelope("Zh==", signature), "Non-canonical Base64 padding"},
      {envelope(signed_text, "AA=="), "Invalid Ed25519 signature length 1"},
      {envelope(signed_text, signature.substr(0, 84)), "Invalid Ed25519 signature length 63"},
      {envelope(signed_text, base64_encode(std::string(67, 'x'))),
       "Invalid Ed25519 signature length 67"},
      {envelope("Zg="
                "=",
                "#AAA"),
       "Invalid Base64 character at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope.substr(0, 120));
    EXPECT_EQ(error_of(c.envelope, trust()), c.message);
  }
  // A document of 100 bytes encodes to 136 characters, 134 once stripped, and is refused for its
  // length. With no padding to strip the text would be valid, so the check is skipped.
  if (unpadded.size() % 4 != 0) {
    EXPECT_EQ(error_of(envelope(unpadded, signature), trust()),
              "Invalid Base64 length " + std::to_string(unpadded.size()));
  }
}

// Large documents are decoded and hashed on two threads; the verdicts must not change.
TEST_F(VerifyRelease, large_documents_verify_and_fail_as_small_ones) {
  Document document = testing::valid_document(trust());
  // A reference into the document, so the files added below become part of what is serialised and
  // signed.
  Package& game = document.platforms.begin()->second.game;
  for (int i = 0; i < 6000; ++i)
    game.files.push_back(testing::file_item("data/f" + std::to_string(i), 1 + i));
  std::string bytes = testing::document_json(document);
  std::string good = envelope_json(bytes, key());
  // Keeps the test honest about its size: if the serialised form shrank, this would fail rather
  // than let the test quietly run on a small document.
  ASSERT_GT(good.size(), 2000000u);
  auto release = verify_release(good, trust());
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->artifacts.game.files.size(), 6002u);

  // Index of the first Base64 character, 10 past the start of "signed":". The offsets below count
  // from here, as the decoder's error message does.
  std::size_t start = good.find("\"signed\":\"") + 10;
  // Places near the beginning, in the middle and near the end, so that a fault is met in different
  // parts of the split work. The last one is the fifth character from the end, just before the
  // final group of four, so the change cannot touch the padding.
  for (std::size_t at :
       {std::size_t{100}, std::size_t{1000000}, good.find("\",\"signature") - start - 5}) {
    SCOPED_TRACE(at);
    std::string tampered = good;
    tampered[start + at] = tampered[start + at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(error_of(tampered, trust()), "Release signature invalid");
    std::string broken = good;
    // Unlike the swap above, "!" is outside the Base64 alphabet, so the decoder's message with the
    // exact offset must win over the signature's.
    broken[start + at] = '!';
    EXPECT_EQ(error_of(broken, trust()),
              "Invalid Base64 character at offset " + std::to_string(at));
  }

  // A large document is read while its signature is still being checked: what the reading
  // finds is reported only under a signature that holds.
  const TestSigningKeys other = testing::generate_signing_keys();
  std::string unsafe = bytes;
  // The closing quote in the search text makes it match data/f1 and not data/f10 or data/f1000.
  unsafe.replace(unsafe.find("data/f1\""), 8, "data/../\"");
  std::string old_format = bytes;
  old_format.replace(old_format.find("\"schema\":1"), 10, "\"schema\":2");
  std::string not_json = bytes;
  // Points at the "f" after "data/", inside a string, where JSON does not allow a raw control
  // byte. The reader's message gives this same zero-based index.
  const std::size_t control_at = not_json.find("data/f2\"") + 5;
  not_json[control_at] = '\x1B';
  const struct {
    std::string_view name;
    std::string bytes, message;
  } documents[] = {
      {"an unsafe path", unsafe, "Unsafe or duplicate path"},
      {"an unknown format", old_format, "Unknown release format"},
      {"a control byte", not_json,
       "Invalid escape character in string. (offset " + std::to_string(control_at) + ")"},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.name);
    // Guards against an edit that changed nothing, which would leave the case testing the valid
    // document.
    ASSERT_NE(d.bytes, bytes);
    EXPECT_EQ(error_of(envelope_json(d.bytes, key()), trust()), d.message);
    // The same faulty bytes signed by a foreign key must give the signature message and reveal
    // nothing of what was found in the document.
    EXPECT_EQ(error_of(envelope_json(d.bytes, other), trust()), "Release signature invalid");
  }
}

// A large package may be checked while the rest of its document is still being read; what is
// reported stays what a reading to the end and the checks after it find. A fault of the JSON
// anywhere wins over a broken item early in the game, then the format, the platform, the game's
// own fields, its items, and the launcher, whatever order their keys stand in.
TEST_F(VerifyRelease, a_broken_early_item_loses_to_what_the_document_says_later) {
  // Builds a game of the given total number of files whose item 3 has an upper-case hash, which is
  // refused as "Bad file descriptor". Sizes cycle from 0 to sizes - 1, so 7 gives 0 to 6 and 1
  // makes every added file empty.
  const auto large = [&](std::size_t files, std::uint64_t sizes, testing::JsonForm form) {
    Document document = testing::valid_document(trust());
    Package& game = document.platforms.begin()->second.game;
    for (std::size_t i = 0; game.files.size() < files; ++i)
      game.files.push_back(testing::file_item("data/f" + std::to_string(i), i % sizes));
    game.files[3].hash = std::string(64, 'A');
    return testing::document_json(document, form);
  };
  const std::string bytes = large(6000, 7, testing::JsonForm::object);
  const auto replace = [](std::string text, std::string_view what, std::string_view with) {
    const std::size_t at = text.find(what);
    // A search text that is not found would leave the document as it was and the case would prove
    // nothing, so the run stops at once.
    if (at == std::string::npos) std::abort();
    return text.replace(at, what.size(), with);
  };
  const auto replaced = [&](std::string_view what, std::string_view with) {
    return replace(bytes, what, with);
  };
  const std::string late_path = "\"path\":\"data/f5990\"";
  // The 13 covers "path":" with 8 characters and data/ with 5, which lands on the "f" of an item
  // close to the end, long after the broken one.
  const std::size_t control_at = bytes.find(late_path) + 13;
  std::string control = bytes;
  control[control_at] = '\x1B';
  const std::string game_head = "{\"version\":\"1.2.3\",\"entry\":\"Vendrel\",\"files\":[";
  // Closes the file list and then the game object. Cases that move a field behind the files
  // replace this text, putting the field between the two brackets.
  const std::string game_end = "]},\"launcher\":";
  // 70 nested arrays make 140 characters. The nesting is no fault in itself: the case that adds it
  // still expects the message of the broken item.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::string platform_from = "\"linux-x64\":";
  const std::size_t platform_at = bytes.find(platform_from);
  const std::size_t notes_at = bytes.find("},\"notes\":");
  // The whole member for this platform, key and value, without the brace that closes the platforms
  // object, so it can be repeated after a comma to form a duplicate key.
  const std::string platform = bytes.substr(platform_at, notes_at - platform_at);
  // Another platform's broken game is not this edition's to check.
  Document two = testing::valid_document(trust());
  two.platforms["windows-x64"] = two.platforms.begin()->second;
  // The other platform gets the same broken hash, but the document as a whole must still verify.
  Package& other_game = two.platforms["windows-x64"].game;
  for (int i = 0; i < 6000; ++i)
    other_game.files.push_back(testing::file_item("data/f" + std::to_string(i), 1));
  other_game.files[3].hash = std::string(64, 'A');
  // One file over the limit of 50000. The envelope must still fit the size cap, or "Metadata too
  // large" would be reported instead.
  const std::string many = large(50001, 1, testing::JsonForm::array);

  // Each document keeps the broken early item and adds a second fault, except the first and the
  // one for another platform. Two offsets are computed: removing "schema":1, takes 11 characters,
  // so bytes.size() - 12 is the final brace and the new schema goes just before it; and the deep
  // member adds 8 characters for its key, colon and comma besides the 140 of nesting.
  const struct {
    std::string_view name;
    std::string bytes, message;
  } documents[] = {
      {"the item alone", bytes, "Bad file descriptor"},
      {"a control byte later", control,
       "Invalid escape character in string. (offset " + std::to_string(control_at) + ")"},
      {"a key given twice later", replaced(late_path, late_path + ",\"path\":\"x\""),
       "duplicate field `path`"},
      {"a key missing later", replaced(late_path + ",\"size\":", "\"size\":"),
       "missing field `path`"},
      {"text after the document", bytes + "x",
       "The document root must not be followed by other values. (offset " +
           std::to_string(bytes.size()) + ")"},
      {"an unknown format at the end",
       replaced("\"schema\":1,", "").insert(bytes.size() - 12, ",\"schema\":2"),
       "Unknown release format"},
      {"the entry after the files",
       replace(replaced(game_head, "{\"version\":\"1.2.3\",\"files\":["), game_end,
               "],\"entry\":\"Other\"},\"launcher\":"),
       "Invalid package"},
      {"the version after the files",
       replace(replaced(game_head, "{\"entry\":\"Vendrel\",\"files\":["), game_end,
               "],\"version\":\"1.2\"},\"launcher\":"),
       "Invalid version \"1.2\": unexpected end of text after the minor version"},
      {"the files given twice", replaced(game_end, "],\"files\":[]},\"launcher\":"),
       "duplicate field `files`"},
      {"this platform given twice", replaced(platform, platform + "," + platform),
       "duplicate field `linux-x64`"},
      {"deep nesting later", replaced("\"notes\":{", "\"notes\":{\"deep\":" + deep + ","),
       "Bad file descriptor"},
      {"deep nesting, then text after the document",
       replaced("\"notes\":{", "\"notes\":{\"deep\":" + deep + ",") + "x",
       "The document root must not be followed by other values. (offset " +
           std::to_string(bytes.size() + 8 + deep.size()) + ")"},
      {"another platform's broken game", testing::document_json(two), "(verified)"},
      {"more files than a package holds", many, "Invalid package"},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(error_of(envelope_json(d.bytes, key()), trust()), d.message);
  }
}

TEST_F(VerifyRelease, refuses_unknown_formats_and_missing_platforms) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; each receives the
    // document to damage.
    void (*change)(Document&);
    std::string message;
  } cases[] = {
      {[](Document& d) { d.schema = 2; }, "Unknown release format"},
      {[](Document& d) { d.schema = 0; }, "Unknown release format"},
      {[](Document& d) { d.sequence = 0; }, "Unknown release format"},
      {[](Document& d) { d.protocol = 0; }, "Unknown release format"},
      {[](Document& d) { d.platforms.clear(); }, "No game for this OS"},
      {[](Document& d) {
         // Copied rather than referenced, because clear() destroys the element it came from.
         auto artifacts = d.platforms.begin()->second;
         d.platforms.clear();
         d.platforms["windows-x64"] = artifacts;
       },
       "No game for this OS"},
      {[](Document& d) { d.platforms.begin()->second.game.entry = "Other"; }, "Invalid package"},
      {[](Document& d) { d.platforms.begin()->second.launcher.version = "1.9"; },
       "Invalid version \"1.9\": unexpected end of text after the minor version"},
      {[](Document& d) { d.platforms.begin()->second.launcher.files[1].path = "README.txt"; },
       "Unknown launcher file"},
      // A hostile version of megabytes is shown by its beginning only.
      {[](Document& d) { d.platforms.begin()->second.game.version = std::string(5'000'000, '7'); },
       "Invalid version \"" + std::string(64, '7') +
           "\xE2\x80\xA6\": number too large in the major version"},
      {[](Document& d) { d.platforms.begin()->second.launcher.files[1].path = "notice.txt"; },
       "Unknown launcher file"},
  };
  // The changes are made before signing, so the signature holds and the message comes from the
  // document. The version of 5000000 digits becomes about 6.7 million Base64 characters, still
  // under the envelope cap, so it reaches the version parser, whose message shows 64 digits and an
  // ellipsis.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Document document = testing::valid_document(trust());
    c.change(document);
    EXPECT_EQ(error_of(document), c.message);
  }
  // A document's faults count only once its signature holds, with the reader's own message.
  EXPECT_EQ(error_of(envelope_json(R"({"schema":1})", key()), trust()), "missing field `sequence`");
}

TEST_F(VerifyRelease, validates_the_game_before_the_launcher) {
  Document document = testing::valid_document(trust());
  // Both packages are broken here, the game by an upper-case hash and the launcher by its entry
  // name, so the message tells which one was checked first.
  document.platforms.begin()->second.game.files[1].hash = std::string(64, 'A');
  document.platforms.begin()->second.launcher.entry = "nope";
  EXPECT_EQ(error_of(document), "Bad file descriptor");
}

// The package rules in their order: each case breaks one rule and every rule after it, so the
// expected message is the first rule's.
// In a large package the path rule runs beside the others; the first item to fail still decides.
TEST(PackageRules, the_first_failing_item_decides_in_a_large_package) {
  // validate_package is called directly and no signature is involved, so the key is mere filler;
  // what the test takes from the trust is the platform's package and entry name.
  auto trust = ReleaseTrust::for_platform(std::string(64, 'a'), "windows-x64");
  constexpr std::size_t none = 10000;
  // The lowest failing index decides, whichever rule it breaks. With bad_path 6000, bad_chunk 5500
  // and beside 5000, the clash at 5000 is reported; with beside 7000 instead, the chunk at 5500
  // is. When one item breaks both rules, as at 3000 and 3000, the path message wins.
  const struct {
    std::size_t bad_path, bad_chunk;  // items.size(): none
    const char* message;
    std::size_t beside = none;  // a path that cannot stand beside an earlier one
  } cases[] = {
      {4000, 3000, "Bad chunk"},
      {3000, 4000, "Unsafe or duplicate path"},
      {3000, 3000, "Unsafe or duplicate path"},
      {20000, 20000, ""},
      {none, 4000, "Unsafe or duplicate path", 3000},
      {none, 3000, "Bad chunk", 4000},
      {none, 3000, "Unsafe or duplicate path", 3000},
      {6000, 5500, "Unsafe or duplicate path", 5000},
      {5000, 5500, "Unsafe or duplicate path", 6000},
      {6000, 5500, "Bad chunk", 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bad_path) + " " + std::to_string(c.bad_chunk) + " " +
                 std::to_string(c.beside));
    Package package = testing::valid_document(trust).platforms.begin()->second.game;
    // Fills the package up to 10000 items, so index 10000 and above fall outside it and the guards
    // below leave those faults out.
    for (int i = 0; package.files.size() < 10000; ++i)
      package.files.push_back(testing::file_item("f/" + std::to_string(i), 1));
    // The colon makes this path unsafe by itself, whereas the paths set through beside are well
    // formed and clash only with an earlier item.
    if (c.bad_path < package.files.size()) package.files[c.bad_path].path = "f/a:b";
    if (c.bad_chunk < package.files.size()) package.files[c.bad_chunk].chunks[0].bytes = 0;
    // Alternately a file in another's case, and a folder where an earlier path is a file.
    if (c.beside < package.files.size())
      package.files[c.beside].path = c.beside % 2000 == 0 ? "F/12" : "f/13/x";
    // For example, 4000 becomes F/12, which differs from f/12 in case alone, and 3000 becomes
    // f/13/x, which would need the file f/13 to be a folder. Both originals stand near the front
    // of the list.
    Status status = validate_package(package, trust.game_entry);
    if (*c.message == '\0') {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), c.message);
    }
  }
}

TEST(PackageRules, checks_rules_in_their_order) {
  auto trust = ReleaseTrust::for_platform(std::string(64, 'a'), "windows-x64");
  using testing::file_item;
  // Limits are tried on both sides: an item of 68719476736 bytes passes and one byte more fails,
  // 50000 files pass and 50001 fail, and 3145728 chunk bytes pass where 3145729 fail. An empty
  // message means that the package must be accepted.
  struct Case {
    const char* name;
    void (*change)(Package&);
    std::string message;
  } cases[] = {
      {"valid", [](Package&) {}, ""},
      {"version",
       [](Package& p) {
         p.version = "1.2";
         p.entry = "x";
       },
       "Invalid version \"1.2\": unexpected end of text after the minor version"},
      {"entry name",
       [](Package& p) {
         // The entry name is compared with case, so this differs from the expected Vendrel.exe.
         // The malformed path beside it would give another message if paths were checked first.
         p.entry = "vendrel.exe";
         p.files[0].path = "a//b";
       },
       "Invalid package"},
      {"no files", [](Package& p) { p.files.clear(); }, "Invalid package"},
      {"50001 files",
       [](Package& p) {
         for (int i = 0; p.files.size() < 50001; ++i)
           p.files.push_back(file_item("f" + std::to_string(i), 0));
       },
       "Invalid package"},
      {"50000 files",
       [](Package& p) {
         for (int i = 0; p.files.size() < 50000; ++i)
           p.files.push_back(file_item("f" + std::to_string(i), 0));
       },
       ""},
      {"unsafe path",
       [](Package& p) {
         // CON is a reserved device name on Windows, even with an extension. The hash is broken
         // too, to show that the path is judged before it.
         p.files[1].path = "data/con.txt";
         p.files[1].hash = "x";
       },
       "Unsafe or duplicate path"},
      {"duplicate path", [](Package& p) { p.files[1].path = "VENDREL.EXE"; },
       "Unsafe or duplicate path"},
      {"file where a folder must be", [](Package& p) { p.files[1].path = "Vendrel.exe/data"; },
       "Unsafe or duplicate path"},
      {"folded together by the upper-case mapping",
       [](Package& p) {
         // The dotless letter upper-cases to a plain I, so both paths become DATA/FILE. Folding to
         // lower case alone would keep them apart and miss the clash.
         p.files[1].path = "data/f\xC4\xB1le";  // dotless ı
         p.files.push_back(file_item("DATA/FILE", 0));
       },
       "Unsafe or duplicate path"},
      {"upper-case hash",
       [](Package& p) {
         // Hashes must be in lower case. The chunk size of 0 breaks a later rule, which must not
         // be the one reported.
         p.files[1].hash = std::string(64, 'A');
         p.files[1].chunks[0].size = 0;
       },
       "Bad file descriptor"},
      {"short hash", [](Package& p) { p.files[1].hash = p.files[1].hash.view().substr(0, 63); },
       "Bad file descriptor"},
      {"item over 64 GiB", [](Package& p) { p.files[1] = file_item("big", 68719476737ULL); },
       "Bad file descriptor"},
      {"item of 64 GiB", [](Package& p) { p.files[1] = file_item("big", 68719476736ULL); }, ""},
      {"chunk size 2097153", [](Package& p) { p.files[1].chunks[0].size = 2097153; }, "Bad chunk"},
      {"chunk size 0", [](Package& p) { p.files[1].chunks[0].size = 0; }, "Bad chunk"},
      {"chunk bytes 0", [](Package& p) { p.files[1].chunks[0].bytes = 0; }, "Bad chunk"},
      {"chunk bytes 3145729", [](Package& p) { p.files[1].chunks[0].bytes = 3145729; },
       "Bad chunk"},
      {"chunk bytes 3145728", [](Package& p) { p.files[1].chunks[0].bytes = 3145728; }, ""},
      {"chunk wire", [](Package& p) { p.files[1].chunks[0].wire = "ab"; }, "Bad chunk"},
      {"chunk hash",
       [](Package& p) {
         // Replaces the first digit so that the length stays right and the character is the one
         // thing wrong.
         p.files[1].chunks[0].hash = "G" + p.files[1].chunks[0].hash.str().substr(1);
       },
       "Bad chunk"},
      {"chunk sum", [](Package& p) { p.files[1].size += 1; }, "Chunk sizes disagree"},
      {"no chunks for bytes", [](Package& p) { p.files[1].chunks.clear(); },
       "Chunk sizes disagree"},
      {"over 128 GiB",
       [](Package& p) {
         // Each item is exactly at its own limit of 64 GiB, so both pass alone; together with the
         // files already there they exceed the total, which is reported with the same message as a
         // missing entry.
         p.files.push_back(file_item("b1", 68719476736ULL));
         p.files.push_back(file_item("b2", 68719476736ULL));
       },
       "Missing executable"},
      {"entry not executable", [](Package& p) { p.files[0].executable = false; },
       "Missing executable"},
      {"entry empty", [](Package& p) { p.files[0] = file_item("Vendrel.exe", 0, true); },
       "Missing executable"},
      {"entry missing", [](Package& p) { p.files[0].path = "Vendrel2.exe"; }, "Missing executable"},
      {"entry case", [](Package& p) { p.files[0].path = "vendrel.exe"; }, "Missing executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the change damages it in place.
    Package package = testing::game_package(trust);
    c.change(package);
    auto status = validate_package(package, trust.game_entry);
    if (c.message.empty()) {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      // Stops here if the package was accepted, because there would be no error to read on the
      // next line.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), c.message);
    }
  }
}

}  // namespace
}  // namespace vendrel
