// What an install of a package would still fetch from the service, as the window offers it
// ("40.1 MiB download"): the compressed bytes of the chunks that no installed build holds, that
// the cache does not have, and that no file kept from an interrupted install already covers.
// Read from the documents and the sizes of files alone, never their content: a file that turns
// out damaged is fetched anyway, so the figure is the least the install fetches.
//
// Any thread; reads the store without its lock (a figure, not a decision).
#pragma once

#include <cstdint>
#include <filesystem>

#include "release/records.h"
#include "release/verify.h"

namespace vendrel {

std::uint64_t estimate_download(const std::filesystem::path& store, const Package& package,
                                const ReleaseTrust& trust);

}  // namespace vendrel
