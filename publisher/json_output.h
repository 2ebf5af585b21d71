// The JSON the tool writes, through RapidJSON's Writer: compact, keys in the order the
// launcher's strict readers expect.
#pragma once

#include <string>
#include <string_view>

#include "release/records.h"

namespace vendrel {

std::string envelope_json(std::string_view signed_base64, std::string_view signature_base64);
std::string status_json(const ServiceStatus& status);

}  // namespace vendrel
