// Options and output shared by the commands that fill the address lists.
#include <string>

#include "addressfiles.h"
#include "addresslists.h"
#include "cli.h"
#include "text.h"

namespace quarrow::cli {

// Every message carries the "quarrow-cli: " prefix, and the stream is flushed so messages appear
// in order with other output.
void Complain(Io &io, const std::string &text) {
  std::fprintf(io.err, "quarrow-cli: %s\n", text.c_str());
  std::fflush(io.err);
}

// Consumes one list option at args[i] and returns false for anything else, so the caller reports
// unknown options. "--filters FILE" advances i past the file name.
bool TakeListOption(const std::vector<std::string> &args, size_t &i, ListOptions &options) {
  const std::string &a = args[i];
  if (a == "--filters") {
    if (i + 1 >= args.size()) throw UsageError("--filters needs a file");
    options.filtersFile = args[++i];
  } else if (a.rfind("--filters=", 0) == 0) {
    // Takes the text after the 10-character prefix: "--filters=F.txt" gives "F.txt".
    options.filtersFile = a.substr(10);
  } else if (a == "--no-filters") {
    options.noFilters = true;
  } else if (a == "--source") {
    options.source = true;
  } else if (a == "--csv") {
    options.csv = true;
  } else {
    return false;
  }
  return true;
}

// Applies the options to the lists before any scanning, so a bad filter file stops the command
// before any input is read.
void PrepareLists(AddressLists &lists, const ListOptions &options) {
  lists.SetUseFilters(!options.noFilters);
  if (!options.filtersFile) return;
  std::vector<AddrFilter> filters;
  try {
    filters = ParseFilterLines(ReadLinesFile(*options.filtersFile));
  } catch (const FileError &e) {
    throw UsageError(e.what());
  }
  // Every enabled filter is asked about every address, whatever the switch:
  // an invalid mask would stop each mailbox at its first address.
  for (const AddrFilter &f : filters)
    if (f.Enabled) {
      try {
        // A Mask is built only to validate the text. Its MaskError becomes a usage error prefixed
        // with the file name. Disabled filters are not checked.
        Mask m(f.Mask);
      } catch (const MaskError &e) {
        throw UsageError(*options.filtersFile + ": " + e.what());
      }
    }
  lists.SetFilters(std::move(filters));
}

void PrintLists(const AddressLists &lists, const ListOptions &options, Io &io) {
  // --source prints the rows as scanned; otherwise the result captions are printed.
  const std::vector<std::string> rows = options.source ? lists.SourceRows() : lists.ResultCaptions();
  const char *end = options.csv ? ";\r\n" : "\n";
  for (const std::string &r : rows) {
    std::fwrite(r.data(), 1, r.size(), io.out);
    std::fputs(end, io.out);
  }
  std::fflush(io.out);
}

}  // namespace quarrow::cli
