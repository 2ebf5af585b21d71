/*
 * Builds the chain of causes and renders it. context() adds at the outer end and with_cause() at
 * the inner end, so text() can join the parts in stored order.
 */
#include "base/error.h"

namespace vendrel {

std::string Error::text() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

Error Error::context(std::string outer) && {
  // The old message must move into the causes before the next line overwrites it.
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(outer);
  return std::move(*this);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::with_cause(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

Error Error::with_kind(ErrorKind kind) && {
  if (kind_ != ErrorKind::stopped) kind_ = kind;
  return std::move(*this);
}

Error Error::with_room(RoomFigures figures) && {
  room_ = figures;
  return std::move(*this);
}

}  // namespace vendrel
