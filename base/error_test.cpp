/*
 * Checks that layers of context read outermost first and leave the kind alone.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(Error, text_joins_message_and_causes_outermost_first) {
  // Each context() call moves the message before it to the front of the causes, so the text given
  // first comes out last.
  Error error = Error("No space left on device")
                    .context("Could not write build-x/a.bin")
                    .context("Could not finish the download");
  EXPECT_EQ(
      error.text(),
      "Could not finish the download: Could not write build-x/a.bin: No space left on device");
  EXPECT_EQ(error.message(), "Could not finish the download");
}

TEST(Error, context_keeps_the_kind) {
  Error error = Error("Stopped", ErrorKind::stopped).context("Could not finish the download");
  EXPECT_TRUE(error.is(ErrorKind::stopped));
}

}  // namespace
}  // namespace vendrel
