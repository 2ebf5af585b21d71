// What identifies a game package's content for the rollback refusal: the same version, paths,
// executable flags and file hashes give the same fingerprint, however the files are chunked.
#pragma once

#include <string>

#include "release/records.h"

namespace vendrel {

// Lower-case hex SHA-256 over the version text, then for each item in package order: a zero
// byte, the path bytes, one byte 1 or 0 for `executable`, and the item's hash text.
std::string package_fingerprint(const Package& package);

}  // namespace vendrel
