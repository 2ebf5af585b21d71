// The gtest fixture of the store's end-to-end tests: every test gets a store of its own, with
// the local update service running, or fails at once when that cannot start.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tests/store_fixture.h"

namespace vendrel::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = StoreFixture::create();
    ASSERT_TRUE(made) << made.error().text();
    fixture_.emplace(std::move(*made));
  }

  StoreFixture& f() { return *fixture_; }

 private:
  std::optional<StoreFixture> fixture_;
};

}  // namespace vendrel::testing
