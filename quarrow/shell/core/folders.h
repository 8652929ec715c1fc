// The folders of this run. platform::ChooseFolderLayout decides them once at
// start; everything that reads or writes a file of its own asks here.
#pragma once

#include <string>

#include "folder_layout.h"

namespace quarrow {

// The layout in force. Until a program sets one it is the one that
// platform::ChooseFolderLayout finds for the running program.
const platform::FolderLayout &Folders();
void SetFolders(platform::FolderLayout layout);

// The folder of the running program (no trailing separator) and the settings
// folder (ends with a separator): the program's Settings/ when portable, the
// user's config folder when installed.
const std::string &ProgramFolder();
const std::string &SettingsFolder();
// A portable layout in that folder (tests and benchmarks set up their files there).
void SetProgramFolder(const std::string &folder);

// The mailbox catalog, the address drop file and boxseek's list.
const std::string &DataFolder();
// Files written to be opened once and then forgotten.
const std::string &TemporaryFolder();
// Read-only files shipped with the programs (Help.html, rindle's pages).
const std::string &ShippedFolder();

// Makes an installed layout's folders ready: creates the settings, data and
// temporary folders (private to the user) and copies every shipped settings
// file that the settings folder does not hold yet, so a user's own changes are
// never overwritten; a language.ini the user has gains the texts of keys that
// it lacks (or holds empty) from the shipped one. A portable layout is used as
// it is. Throws FileError.
void PrepareFolders(const platform::FolderLayout &layout);

}  // namespace quarrow
