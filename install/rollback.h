// Going back to the previous build after the active one failed to start.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "install/installed_build.h"
#include "release/service_client.h"
#include "release/verify.h"

namespace vendrel {

// The caller holds the store lock. Without a previous build nothing changes and the result is
// success. Otherwise the previous build is loaded and verified (with a private progress record)
// and installed.json becomes active = old previous, previous = none, rejected = fingerprint of
// `installed`'s game package. The failed build folder stays until the next collection.
//
// With a `client`, a previous build's file that fails its check is mended first (mend_build):
// written anew from chunks of the same content in `installed`'s files, then from the service.
// A previous build that cannot be loaded or made whole is dropped (installed.json then names no
// previous build, `installed` stays active) and its failure returned.
[[nodiscard]] Status rollback(const std::filesystem::path& store, const InstalledBuild& installed,
                              const ReleaseTrust& trust, const ServiceClient* client = nullptr);

}  // namespace vendrel
