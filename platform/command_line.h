// The process's own command line and standard streams, as the entry routine needs them.
#pragma once

#include <string>
#include <vector>

namespace vendrel::platform {

// The arguments after the program name, as UTF-8. POSIX: argv as given. Windows: the wide
// command line (GetCommandLineW, CommandLineToArgvW), because the narrow argv of the C runtime
// has already lost every character outside the ANSI code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes stdout and stderr usable and byte-exact. Windows: a GUI-subsystem program has no
// standard streams unless its parent passed some, so when started from a console window it
// attaches to that console and points stdout and stderr at it, letting "--version" print and
// fatal errors show there too; both streams are switched to binary so a line feed stays one
// byte. POSIX: nothing to do.
void prepare_standard_streams();

}  // namespace vendrel::platform
