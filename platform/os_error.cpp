#include "platform/os_error.h"

#include <utility>

namespace vendrel::platform {

Error os_error(std::string message, std::int64_t code) {
  return Error(std::move(message), os_error_kind(code)).with_cause(os_error_text(code));
}

}  // namespace vendrel::platform
