/*
 * Drives record_latest and load_latest against a real temporary folder. Each test signs its own
 * releases with generated keys, records them, then compares latest.json with the raw envelope byte
 * for byte. State carries over between the calls of one test through that file, so their order
 * matters.
 */
#include "release/freshness.h"

#include <gtest/gtest.h>

#include <fstream>

#include "release/release_test_support.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

class Freshness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trust is built from the keys, so the keys come first.
    key_ = testing::generate_signing_keys();
    trust_ = testing::test_trust(key_);
    folder_ = temp_.path();
  }

  // Goes through signing and verification like a real envelope, so raw holds the signed bytes. A
  // different `en` gives other bytes under the same sequence.
  VerifiedRelease release(std::uint64_t sequence, std::string_view en = "Longer drives.") {
    Document document = testing::valid_document(trust_, sequence);
    document.notes.en = std::string(en);
    auto verified =
        verify_release(testing::envelope_json(testing::document_json(document), key_), trust_);
    // ASSERT_TRUE would not compile here, as it returns void from a function that has a result.
    EXPECT_TRUE(verified) << verified.error().text();
    return std::move(*verified);
  }
  std::string stored() const {
    std::ifstream in(folder_ / "latest.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void store(const std::string& bytes) const {
    std::ofstream(folder_ / "latest.json", std::ios::binary) << bytes;
  }
  // Folds success and failure into one string, so that a test can compare either outcome directly.
  std::string error_of(const VerifiedRelease& fresh, const VerifiedRelease* installed = nullptr) {
    auto status = record_latest(folder_, fresh, installed, trust_);
    return status ? std::string("(recorded)") : status.error().text();
  }

  testing::TestSigningKeys key_;
  ReleaseTrust trust_;
  testing::TestFolder temp_;
  std::filesystem::path folder_;
};

TEST_F(Freshness, records_a_first_release_and_accepts_the_same_one_again) {
  VerifiedRelease first = release(5);
  EXPECT_EQ(error_of(first), "(recorded)");
  EXPECT_EQ(stored(), first.raw);
  EXPECT_EQ(error_of(first), "(recorded)");
  auto loaded = load_latest(folder_, trust_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->raw, first.raw);
  EXPECT_EQ(loaded->sequence, 5u);
}

TEST_F(Freshness, refuses_an_older_release_or_the_same_sequence_with_other_bytes) {
  VerifiedRelease current = release(5);
  ASSERT_EQ(error_of(current), "(recorded)");
  EXPECT_EQ(error_of(release(4)), "Refused stale release");
  // Same sequence, different notes: the raw bytes differ, so equal numbers alone are not enough.
  EXPECT_EQ(error_of(release(5, "Other notes.")), "Refused stale release");
  EXPECT_EQ(stored(), current.raw);
  VerifiedRelease newer = release(6);
  EXPECT_EQ(error_of(newer), "(recorded)");
  EXPECT_EQ(stored(), newer.raw);
}

TEST_F(Freshness, a_stored_file_that_fails_verification_counts_as_absent) {
  // Properly signed, but by keys outside trust_. Its sequence 99 would block the release 3
  // recorded below if it were counted.
  VerifiedRelease other_key_release = [&] {
    testing::TestSigningKeys other = testing::generate_signing_keys();
    auto verified = verify_release(
        testing::envelope_json(testing::document_json(testing::valid_document(trust_, 99)), other),
        testing::test_trust(other));
    return std::move(*verified);
  }();
  // The last entry is one byte over the cap that load_latest reads with.
  for (const std::string& bad :
       {std::string("{broken"), other_key_release.raw, std::string(max_envelope_bytes + 1, ' ')}) {
    SCOPED_TRACE(bad.substr(0, 20));
    store(bad);
    EXPECT_FALSE(load_latest(folder_, trust_));
    VerifiedRelease fresh = release(3);
    EXPECT_EQ(error_of(fresh), "(recorded)");
    EXPECT_EQ(stored(), fresh.raw);
  }
  EXPECT_FALSE(load_latest(folder_ / "missing", trust_));
}

TEST_F(Freshness, the_installed_release_and_the_stored_one_must_both_be_older_or_the_same) {
  VerifiedRelease installed = release(7);
  // Nothing is stored yet, so the installed release alone causes this refusal.
  EXPECT_EQ(error_of(release(6), &installed), "Refused stale release");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "latest.json"));
  EXPECT_EQ(error_of(installed, &installed), "(recorded)");

  VerifiedRelease stored_newer = release(9);
  ASSERT_EQ(error_of(stored_newer), "(recorded)");
  // 8 may follow the installed 7 but not the stored 9, so here the stored file decides.
  EXPECT_EQ(error_of(release(8), &installed), "Refused stale release");
  EXPECT_EQ(stored(), stored_newer.raw);
  EXPECT_EQ(error_of(release(10), &installed), "(recorded)");
}

}  // namespace
}  // namespace vendrel
