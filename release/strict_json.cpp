/*
 * Builds the failure that read_in_place returns for parser errors, early NUL bytes and invalid
 * UTF-8 alike.
 */
#include "release/strict_json.h"

#include <rapidjson/error/en.h>

namespace vendrel::json {

std::unexpected<Error> reader_failure(rapidjson::ParseErrorCode code, std::size_t offset) {
  return fail(std::string(rapidjson::GetParseError_En(code)) + " (offset " +
              std::to_string(offset) + ")");
}

}  // namespace vendrel::json
