// quarrow-cli folders: where this copy keeps each kind of file, one
// "kind<TAB>path" line each, for users and packagers.
#include "cli.h"
#include "folders.h"

namespace quarrow::cli {

int FoldersCommand(const std::vector<std::string> &args, Io &io) {
  if (!args.empty()) throw UsageError("folders takes no arguments");
  const platform::FolderLayout &l = Folders();
  const char *mode = l.mode == platform::FolderMode::Installed ? "installed" : "portable";
  std::fprintf(io.out, "mode\t%s\nprogram\t%s\nsettings\t%s\ndata\t%s\ntemporary\t%s\nshipped\t%s\n", mode,
               l.program.c_str(), l.settings.c_str(), l.data.c_str(), l.temporary.c_str(), l.shipped.c_str());
  return kExitOk;
}

}  // namespace quarrow::cli
