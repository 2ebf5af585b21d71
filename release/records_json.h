// Strict readers of the release records. Every listed key is required ("missing field `k`"),
// none may repeat ("duplicate field `k`"), values have exactly their types (unsigned 32-bit
// range, no negative numbers), unknown keys are ignored, a record may also be a JSON array of
// its values in key order, and nothing but white space may follow the value. Other failures
// carry the JSON reader's own message.
#pragma once

#include <string_view>

#include "release/records.h"
#include "shell/error.h"

namespace vendrel {

[[nodiscard]] Result<Envelope> read_envelope(std::string_view json);
[[nodiscard]] Result<Document> read_document(std::string_view json);
[[nodiscard]] Result<ServiceStatus> read_status(std::string_view json);

}  // namespace vendrel
