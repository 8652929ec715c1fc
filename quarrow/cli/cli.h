// quarrow-cli: the suite's headless face. Each sub-command lives in a file of
// its own and is one row of the table in commands.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarrow {
class AddressLists;
}

namespace quarrow::cli {

// Exit codes.
enum : int {
  kExitOk = 0,
  kExitInputFailed = 1,  // an input could not be read; the others were, and the result is printed
  kExitUsage = 2,        // bad arguments or settings: nothing was done
};

// Bad arguments: main prints "quarrow-cli: <text>" and the command's usage, exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Io {
  FILE *out = stdout;
  FILE *err = stderr;
  FILE *in = stdin;
  bool progress = false;  // standard error is a terminal: show a progress line
};

using CommandFn = int (*)(const std::vector<std::string> &args, Io &io);

struct Command {
  const char *name;
  CommandFn run;
  const char *usage;    // the arguments after the name
  const char *summary;  // one line for the command list
};

// The dispatch table (commands.cpp).
const std::vector<Command> &Commands();

// "quarrow-cli: " + text + newline on standard error.
void Complain(Io &io, const std::string &text);

// The options that choose and print the address lists (extract and scan).
struct ListOptions {
  std::optional<std::string> filtersFile;
  bool noFilters = false;
  bool source = false;
  bool csv = false;
};
// Takes args[i] (and its value) when it is a list option; true when taken.
bool TakeListOption(const std::vector<std::string> &args, size_t &i, ListOptions &options);
// Filters and switch from the options. Throws UsageError when the filter file
// cannot be read or an enabled filter's mask is invalid.
void PrepareLists(AddressLists &lists, const ListOptions &options);
// The result list (or the source list), one address per line, or as the CSV export.
void PrintLists(const AddressLists &lists, const ListOptions &options, Io &io);

// Sub-commands.
int ExtractCommand(const std::vector<std::string> &args, Io &io);
int ScanCommand(const std::vector<std::string> &args, Io &io);
int BackupCommand(const std::vector<std::string> &args, Io &io);
int FoldersCommand(const std::vector<std::string> &args, Io &io);
int WebCommand(const std::vector<std::string> &args, Io &io);
int ImapCommand(const std::vector<std::string> &args, Io &io);

}  // namespace quarrow::cli
