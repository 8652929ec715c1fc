// Where the suite's files live. One decision, made at start from where the
// running program sits:
//
//   portable   a writable Settings/ beside the program (the build tree, an
//              unpacked copy): every file sits beside the program, as the
//              programs have always kept them.
//   installed  no writable Settings/ beside the program, but the shipped files
//              installed under <prefix>/share/quarrow: settings in the user's
//              config folder, the catalog and lists in the data folder,
//              temporary files in the cache folder (XDG base folders).
//
// A program folder that is neither stays portable, so a missing Settings/
// beside a portable copy is still reported as it always was.
#pragma once

#include <string>

namespace platform {

enum class FolderMode { Portable, Installed };

struct FolderLayout {
  FolderMode mode = FolderMode::Portable;
  std::string program;    // the running program's folder (no trailing separator)
  std::string settings;   // main.ini, the language folders, filter and address lists (ends with a separator)
  std::string data;       // the mailbox catalog, the address drop file, boxseek's list
  std::string temporary;  // files written to be opened once (attachments from the viewer)
  std::string shipped;    // read-only files shipped with the programs (help and start pages)
  std::string seed;       // the shipped settings copied into an empty settings folder ("" when portable)
  std::string working;    // the current directory of a run
};

// The suite's folder name under the user's base folders and under share/.
inline constexpr const char *kSuiteFolderName = "quarrow";

// The shipped files of an installation, found from its program folder
// (<prefix>/bin/../share/quarrow, normalized).
std::string InstalledShippedFolder(const std::string &programFolder);

FolderLayout PortableLayout(const std::string &programFolder);
FolderLayout InstalledLayout(const std::string &programFolder);
// The decision above, from the folders as they are on disk now.
FolderLayout ChooseFolderLayout(const std::string &programFolder);

}  // namespace platform
