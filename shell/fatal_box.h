#pragma once

#include "base/error.h"

namespace vendrel {

// The one report of a failure that ends the process: error.text() and a line feed on standard
// error, then a message box titled "Vendrel" (no owner, error icon, one OK button) that blocks
// until dismissed. Call from the main thread only.
void show_fatal(const Error& error);

}  // namespace vendrel
