// Semantic versions as SemVer 2.0.0 defines them ("1.9.0", "2.0.0-rc.1+build.5"): parsing
// with a precise reason on failure, and ordering by precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vendrel {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between '-' and '+', in order
  std::vector<std::string> build;        // identifiers after '+'; no part of the precedence
};

// Fails with "Invalid version \"TEXT\"" (TEXT through quoted_value) and the reason as its cause,
// such as "leading zero in the minor version" or "unexpected character 'x' at offset 4".
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release orders before its release, identifiers
// compared one by one (numeric ones by value and below alphanumeric ones, those in ASCII
// order, a longer list after its prefix). Build metadata is ignored, so "1.0.0+a" and
// "1.0.0+b" are equivalent.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vendrel
