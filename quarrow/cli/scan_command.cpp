// quarrow-cli scan: the lines of text files (standard input when none) through
// the line scanner, then the result or source list.
#include <string>

#include "addresslists.h"
#include "cli.h"
#include "text.h"

namespace quarrow::cli {

namespace {

// Reads the whole stream in 64 KiB chunks. fread returning 0 ends the loop, and ferror tells a
// read error from the end of input.
std::string ReadAll(FILE *f) {
  std::string data;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  if (std::ferror(f)) throw FileError("read error");
  return data;
}

}  // namespace

int ScanCommand(const std::vector<std::string> &args, Io &io) {
  ListOptions options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // An argument is a file when options have ended, when it is empty, when it does not start with
    // '-', or when it is "-" (standard input). After "--", "--csv" is read as a file name.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (!TakeListOption(args, i, options)) {
      throw UsageError("unknown option '" + a + "'");
    }
  }
  // With no file named, standard input is scanned.
  if (files.empty()) files.push_back("-");

  AddressLists lists;
  PrepareLists(lists, options);
  bool failed = false;
  for (const std::string &f : files) {
    std::string text;
    try {
      // A file that cannot be read is reported and skipped. The others are still scanned and
      // printed, and the exit code becomes 1.
      text = f == "-" ? ReadAll(io.in) : ReadFileBytes(f);
    } catch (const FileError &e) {
      Complain(io, f == "-" ? std::string("cannot read standard input") : std::string(e.what()));
      failed = true;
      continue;
    }
    lists.ScanText(text);
  }
  // The lists are printed even when an input failed.
  PrintLists(lists, options, io);
  return failed ? kExitInputFailed : kExitOk;
}

}  // namespace quarrow::cli
