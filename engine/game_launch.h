// The pure decisions of a game run, apart from the process and the store so they can be
// tested without either.
#pragma once

#include <chrono>
#include <string>

#include "platform/process.h"

namespace vendrel {

// A run that fails within this many whole seconds of its start counts as a broken update.
inline constexpr std::chrono::seconds rollback_window{29};

// True when the whole seconds between start and end are at most 29.
bool ended_early(std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point end);

// "Vendrel exited with exit code: 3", "Vendrel exited with exit code: 0xc0000005",
// "Vendrel exited with signal: 11 (SIGSEGV)".
std::string exit_message(const platform::ProcessExit& exit);

}  // namespace vendrel
