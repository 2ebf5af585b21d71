// Failures as values: a message, the chain of causes under it, and a small kind for the few
// places where code must decide on what went wrong. Rendered for people as
// "message: cause: cause". No exception crosses a folder boundary; every fallible function
// returns Result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vendrel {

// Decided on by code; the text is for people only.
enum class ErrorKind : unsigned char {
  other,
  stopped,          // the player stopped the job ("Stopped")
  not_found,        // the file or folder does not exist
  already_running,  // a lock is held by another process
  disk_full,        // the volume has no room left
  no_room,          // checked before writing: the volume lacks room for what the job needs
  damaged,          // installed files are damaged; Verify & repair mends them
  unreachable,      // the update service could not be reached or answered with a failure
  unverified,       // a release failed its signature, form or freshness checks
  rolled_back,      // the game failed right after an update; the build before it is back
  held_back,        // the release was rolled back here before and is left until chosen again
  game_failed,      // the game ended with an error
  inside_folder,    // the chosen folder lies inside the one the game is in now
  not_empty,        // the chosen folder already holds files
  linked_path,      // the chosen path is a link or other reparse point
};

// The kind listed last above, so tables over every kind can be checked whole.
inline constexpr ErrorKind last_error_kind = ErrorKind::linked_path;

// What a refusal for want of room measured: the bytes the work needs on the volume and the
// bytes free there, so the player can be told both in their own words.
struct RoomFigures {
  std::uint64_t required = 0;
  std::uint64_t free = 0;

  friend bool operator==(const RoomFigures&, const RoomFigures&) = default;
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : message_(std::move(message)), kind_(kind) {}

  // The top-level text shown first.
  const std::string& message() const { return message_; }
  // Innermost last.
  const std::vector<std::string>& causes() const { return causes_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // "message: cause: cause".
  std::string text() const;

  // Puts `outer` on top: the old message becomes the first cause. The kind is kept, so a stop
  // stays a stop however many layers add their context.
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  // Adds a cause under the innermost one (a library's or the OS's own message).
  Error with_cause(std::string cause) &&;

  // The same failure, now known to be of `kind` (a caller that knows more than the layer that
  // made it). A stop stays a stop.
  Error with_kind(ErrorKind kind) &&;

  // The figures of a refusal for want of room; kept under every context added later.
  Error with_room(RoomFigures figures) &&;
  const std::optional<RoomFigures>& room() const { return room_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  ErrorKind kind_;
  std::optional<RoomFigures> room_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The plain "Stopped" failure of a cooperative stop.
inline std::unexpected<Error> stopped() { return fail("Stopped", ErrorKind::stopped); }

}  // namespace vendrel

// Evaluates a Result-returning expression; on failure returns its error from the enclosing
// function (which must return some Result). Keeps call sites as plain as the happy path.
#define VENDREL_TRY(expr)                                                                     \
  do {                                                                                        \
    auto vendrel_try_result_ = (expr);                                                        \
    if (!vendrel_try_result_) return std::unexpected(std::move(vendrel_try_result_).error()); \
  } while (0)

// Declares `var` from the value of a Result-returning expression or returns its error.
#define VENDREL_TRY_ASSIGN(var, expr)                                           \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)
