// quarrow-cli COMMAND [ARGS...]
#include <unistd.h>

#include <cstring>
#include <exception>

#include "cli.h"
#include "keyvalue.h"
#include "platform.h"

namespace {

// Prints the table of command names and summaries, then each command's usage. It goes to standard
// output for help and to standard error when arguments are wrong.
void PrintUsage(FILE *to) {
  std::fprintf(to, "usage: quarrow-cli COMMAND [OPTIONS] [ARGS...]\n\ncommands:\n");
  for (const auto &c : quarrow::cli::Commands()) std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
  std::fprintf(to, "\n");
  for (const auto &c : quarrow::cli::Commands()) std::fprintf(to, "quarrow-cli %s %s\n\n", c.name, c.usage);
  std::fprintf(to,
               "Exit codes: 0 done; 1 an input could not be read (the rest was, and is printed);"
               "\n2 bad arguments, filter file or mask (nothing done).\n");
}

}  // namespace

int main(int argc, char **argv) {
  using namespace quarrow::cli;
  Io io;
  // Progress lines are drawn only when standard error is a terminal; the tests write it to a file,
  // so they see none.
  io.progress = isatty(STDERR_FILENO) == 1;
  // Without a command, the usage goes to standard error and the exit code marks bad arguments.
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("quarrow-cli %s\n", QUARROW_VERSION);
    return kExitOk;
  }
  const Command *command = nullptr;
  for (const auto &c : Commands())
    if (name == c.name) command = &c;
  if (!command) {
    Complain(io, "unknown command '" + name + "' (see quarrow-cli help)");
    return kExitUsage;
  }
  // The folder layout is chosen from the executable's folder before any command runs. This is why
  // the tests copy the program into a folder of their own, to keep settings and catalog beside it.
  quarrow::SetFolders(platform::ChooseFolderLayout(platform::ExecutableFolder()));
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return command->run(args, io);
  } catch (const UsageError &e) {
    Complain(io, e.what());
    std::fprintf(stderr, "usage: quarrow-cli %s %s\n", command->name, command->usage);
    return kExitUsage;
  } catch (const std::exception &e) {
    Complain(io, e.what());
    return kExitInputFailed;
  }
}
