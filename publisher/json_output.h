// The JSON the tool writes, through RapidJSON's Writer: compact, keys in the order the
// launcher's strict readers expect.
#pragma once

#include <string>
#include <string_view>

#include "release/records.h"

namespace vendrel {

// How items and chunks are written: as objects, or as arrays of their values in key order (the
// compact form the launcher reads as well, for releases whose object form would not fit).
// Everything else is always an object.
enum class RecordForm : unsigned char { object, compact };

std::string document_json(const Document& document, RecordForm form);
std::string envelope_json(std::string_view signed_base64, std::string_view signature_base64);
std::string status_json(const ServiceStatus& status);

}  // namespace vendrel
