/*
 * Holds the run's folder layout in one function-local static, chosen from the executable's folder
 * on first use and replaced through SetFolders or SetProgramFolder. Every accessor returns a
 * reference into that one object. PrepareFolders acts only on an installed layout: it creates the
 * private settings, data and temporary folders, then copies the shipped settings files from the
 * seed folder. A language.ini that already exists is merged instead of copied, and other existing
 * files are left untouched.
 */
#include "folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "keyvalue.h"
#include "platform.h"
#include "text.h"

namespace quarrow {

namespace {
// Built on the first call rather than at program start, so its setup runs only when some code
// first asks for a folder.
platform::FolderLayout &Current() {
  static platform::FolderLayout layout = platform::ChooseFolderLayout(platform::ExecutableFolder());
  return layout;
}

// Creates a folder and its missing parents, each new one readable by the user only.
void MakePrivateFolder(const std::string &path) {
  std::string built;
  size_t pos = 0;
  // The "<=" lets the last pass take the whole path when it has no trailing separator; with kSep
  // '/', "/a/b" builds "" (skipped), "/a", then "/a/b".
  while (pos <= path.size()) {
    size_t next = path.find(platform::kSep, pos);
    if (next == std::string::npos) next = path.size();
    built = path.substr(0, next);
    pos = next + 1;
    if (built.empty()) continue;
    // EEXIST is accepted so existing parents pass, but a plain file with that name passes too; the
    // check after the loop catches that. Mode 0700 applies only to folders created here.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      throw FileError("Cannot create folder " + built + ": " + std::strerror(errno));
  }
  if (!DirectoryExists(path)) throw FileError("Cannot create folder " + path + ": not a folder");
}

bool IsLanguageFile(const std::string &relative) {
  return std::filesystem::path(relative).filename() == "language.ini";
}

// A language file of the user gains the texts a newer version ships: each key
// that the shipped file gives a text and the user's file lacks, or holds
// without a text, takes the shipped line. A text the user has stays as it is.
void MergeLanguageFile(const std::string &shipped, const std::string &user) {
  std::vector<std::string> theirs = ReadLinesFile(user);
  // FindKeyLine below moves the process-wide next-line cursor; saving and restoring it keeps a
  // ReadNextValue sequence elsewhere unaffected by the merge.
  const int cursor = NextLineCursor();
  bool changed = false;
  for (const std::string &line : ReadLinesFile(shipped)) {
    // The key ends at the first space, tab or "="; a line starting with one (sep 0) or holding
    // none has no key and is skipped, as is a shipped key without text.
    const size_t sep = line.find_first_of(" \t=");
    if (sep == 0 || sep == std::string::npos) continue;
    const std::string_view key(line.data(), sep);
    if (NormalizeValue(std::string_view(line).substr(sep)).empty()) continue;
    const int found = FindKeyLine(theirs, key);
    if (found < 0) {
      theirs.push_back(line);
      changed = true;
    } else {
      const std::string &mine = theirs[static_cast<size_t>(found)];
      // A user line under three characters counts as holding no text, as in ValueOfLine; such a
      // line is replaced by the whole shipped line.
      if (mine.size() < 3 || NormalizeValue(std::string_view(mine).substr(SeparatorPos(mine))).empty()) {
        theirs[static_cast<size_t>(found)] = line;
        changed = true;
      }
    }
  }
  NextLineCursor() = cursor;
  if (changed) WriteLinesFile(user, theirs);
}

void SeedSettings(const std::string &seed, const std::string &settings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(seed, ec)) throw FileError("The shipped settings are missing: " + seed);
  fs::recursive_directory_iterator it(seed, ec), end;
  if (ec) throw FileError("Cannot read the shipped settings " + seed + ": " + ec.message());
  // increment(ec) rather than ++, so a read failure lands in ec and becomes a FileError instead of
  // a filesystem_error.
  for (; it != end; it.increment(ec)) {
    if (ec) throw FileError("Cannot read the shipped settings " + seed + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = it->path().lexically_relative(seed).string();
    // The settings folder ends with a separator, so plain concatenation yields the target path.
    const std::string target = settings + relative;
    // symlink_status makes a link at target, even a broken one, count as present, so no copy is
    // written there.
    if (fs::exists(fs::symlink_status(target, ec))) {
      // A file that cannot be merged keeps the texts it has: no reason to stop.
      if (IsLanguageFile(relative) && fs::is_regular_file(target, ec)) try {
          MergeLanguageFile(it->path().string(), target);
        } catch (const FileError &) {
        }
      continue;
    }
    const std::string folder = fs::path(target).parent_path().string();
    if (!DirectoryExists(folder)) MakePrivateFolder(folder);
    WriteFileAtomic(target, ReadFileBytes(it->path().string()));
  }
}
}  // namespace

// SetFolders replaces the static's contents, so references handed out earlier by these accessors
// read the new layout afterwards.
const platform::FolderLayout &Folders() { return Current(); }
void SetFolders(platform::FolderLayout layout) { Current() = std::move(layout); }

const std::string &ProgramFolder() { return Current().program; }
const std::string &SettingsFolder() { return Current().settings; }
void SetProgramFolder(const std::string &folder) { SetFolders(platform::PortableLayout(folder)); }

const std::string &DataFolder() { return Current().data; }
const std::string &TemporaryFolder() { return Current().temporary; }
const std::string &ShippedFolder() { return Current().shipped; }

void PrepareFolders(const platform::FolderLayout &layout) {
  // A portable layout returns at once: nothing is created or copied.
  if (layout.mode != platform::FolderMode::Installed) return;
  std::string settings = layout.settings;
  while (settings.size() > 1 && settings.back() == platform::kSep) settings.pop_back();
  // Trailing separators are stripped first; the size check keeps a lone "/" intact.
  MakePrivateFolder(settings);
  MakePrivateFolder(layout.data);
  MakePrivateFolder(layout.temporary);
  // Seeding runs after the settings folder exists; subfolders of the seed are created on demand
  // inside SeedSettings.
  SeedSettings(layout.seed, layout.settings);
}

}  // namespace quarrow
