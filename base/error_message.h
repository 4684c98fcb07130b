// The one form of every error message of the companion programs:
//   PROGRAM: WHAT: PATH: REASON
// REASON is the system's text for the error when there is one; a usage error
// ends in " (see --help)". Messages are built without the program name,
// which is put in front once, when the message is printed.
#pragma once

#include <string>
#include <string_view>

namespace rtpsim {

// "WHAT: PATH: REASON" with REASON the system's text for `errorNumber`.
std::string fileFault(std::string_view what, std::string_view path, int errorNumber);

// "WHAT: PATH: REASON".
std::string fileFault(std::string_view what, std::string_view path, std::string_view reason);

// The name of a path in messages: "standard input" or "standard output" for
// "-" (as `input` says), the path itself otherwise.
std::string displayPath(std::string_view path, bool input);

// `text` + " (see --help)".
std::string usageFault(std::string_view text);

// Writes "PROGRAM: MESSAGE\n" to standard error.
void printError(std::string_view program, std::string_view message);

}  // namespace rtpsim
