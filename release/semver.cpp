#include "release/semver.h"

#include <algorithm>
#include <limits>

#include "base/quote.h"

namespace vendrel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string describe_char(char c, std::size_t offset) {
  std::string shown;
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) {
    shown = std::string("'") + c + "'";
  } else {
    constexpr char digits[] = "0123456789abcdef";
    shown = std::string("byte 0x") + digits[u >> 4] + digits[u & 15];
  }
  return "unexpected character " + shown + " at offset " + std::to_string(offset);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemanticVersion> parse() {
    SemanticVersion version;
    if (text_.empty()) return failure("empty version");
    VENDREL_TRY_ASSIGN(major, number("major"));
    VENDREL_TRY(expect('.', "major"));
    VENDREL_TRY_ASSIGN(minor, number("minor"));
    VENDREL_TRY(expect('.', "minor"));
    VENDREL_TRY_ASSIGN(patch, number("patch"));
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    if (at_end()) return version;
    if (peek() == '-') {
      ++pos_;
      VENDREL_TRY_ASSIGN(pre, identifiers("pre-release", NumericRule::no_leading_zero));
      version.pre_release = std::move(pre);
      if (at_end()) return version;
    }
    if (peek() == '+') {
      ++pos_;
      VENDREL_TRY_ASSIGN(build, identifiers("build metadata", NumericRule::any));
      version.build = std::move(build);
      if (at_end()) return version;
    }
    return failure(describe_char(peek(), pos_));
  }

 private:
  enum class NumericRule : unsigned char { no_leading_zero, any };

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  std::unexpected<Error> failure(std::string reason) const {
    return fail(
        Error("Invalid version \"" + quoted_value(text_) + "\"").with_cause(std::move(reason)));
  }

  Result<std::uint64_t> number(const char* part) {
    std::string part_name = std::string("the ") + part + " version";
    if (at_end()) return failure("unexpected end of text before " + part_name);
    if (!is_digit(peek())) return failure(describe_char(peek(), pos_) + " in " + part_name);
    std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return failure("number too large in " + part_name);
      }
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ - start > 1 && text_[start] == '0') return failure("leading zero in " + part_name);
    return value;
  }

  Status expect(char c, const char* after) {
    if (at_end()) {
      return failure(std::string("unexpected end of text after the ") + after + " version");
    }
    if (peek() != c) return failure(describe_char(peek(), pos_));
    ++pos_;
    return {};
  }

  Result<std::vector<std::string>> identifiers(const char* part, NumericRule rule) {
    std::vector<std::string> out;
    while (true) {
      std::size_t start = pos_;
      bool numeric = true;
      while (!at_end() && is_identifier_char(peek())) {
        numeric = numeric && is_digit(peek());
        ++pos_;
      }
      if (pos_ == start) {
        if (at_end()) return failure(std::string("empty identifier at the end of the ") + part);
        if (peek() == '.' || peek() == '+') {
          return failure(std::string("empty identifier in the ") + part + " at offset " +
                         std::to_string(pos_));
        }
        return failure(describe_char(peek(), pos_) + " in the " + part);
      }
      std::string_view identifier = text_.substr(start, pos_ - start);
      if (rule == NumericRule::no_leading_zero && numeric && identifier.size() > 1 &&
          identifier[0] == '0') {
        return failure(std::string("leading zero in numeric identifier \"") +
                       std::string(identifier) + "\" of the " + part);
      }
      out.emplace_back(identifier);
      if (at_end() || peek() != '.') return out;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool all_digits(const std::string& s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros a longer digit string is the larger number, so identifiers of
    // any length compare without converting them.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  return a <=> b;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  return Parser(text).parse();
}

std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vendrel
