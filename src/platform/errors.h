// Failures of the platform: what the run-time error handlers of the program
// receive. Every service below the program reports a failure it cannot
// recover from by throwing PlatformError; nothing below the program shows a
// message or ends the process itself.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace tbx {

// Which handler a failure is routed to.
enum class ErrorKind {
  Expr,   // an operation that yields a value failed ("type mismatch", ...)
  Undef,  // an unknown name ("undefined identifier", ...)
  Misc,   // a command failed ("RUN error", ...)
  Open,   // a file could not be opened or created ("open error")
  Db,     // the table engine refused ("index file corrupted", ...)
};

struct PlatformError : std::runtime_error {
  PlatformError(ErrorKind kind, std::string info, std::string model = {},
                std::vector<std::string> operands = {}, int dos_error = 0,
                std::source_location where = std::source_location::current());

  ErrorKind kind;
  std::string info;                   // the platform's description, e.g. "open error"
  std::string model;                  // the failing operation with placeholders ("_1")
  std::vector<std::string> operands;  // values of _1.._3 (for Open: the file name)
  int dos_error;                      // DOS error code of the last failure (Open)
  std::source_location where;         // the call of the platform that failed
};

// Shorthand for the failure to open or create a file. `name` is the name as
// it was used for opening; errno_value is translated to a DOS error code.
[[noreturn]] void throw_open_error(const std::string& name, int errno_value,
                                   std::source_location where = std::source_location::current());

// The DOS error code that corresponds to a host errno value
// (2 file not found, 3 path not found, 5 access denied, ...).
int dos_error_from_errno(int errno_value);

}  // namespace tbx
