/*
 * Works out where the suite keeps its files from the running program's folder. ChooseFolderLayout
 * picks the portable layout when a writable Settings folder sits beside the program. It picks the
 * installed layout when the shipped main.ini exists under the folder that QUARROW_SHIPPED_FROM_BIN
 * leads to, and the portable layout otherwise. Both layouts take the program folder through
 * Trimmed, so the folders built from it with "/" carry no doubled separator.
 */
#include "folder_layout.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform.h"

#ifndef QUARROW_SHIPPED_FROM_BIN
#define QUARROW_SHIPPED_FROM_BIN "../share/quarrow"
#endif

namespace platform {

namespace {
std::string Trimmed(std::string f) {
  while (f.size() > 1 && f.back() == kSep) f.pop_back();
  return f;
}

bool IsWritableDirectory(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsFile(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

std::string InstalledShippedFolder(const std::string &programFolder) {
  // Appends the relative shipped path to the trimmed program folder and normalizes it lexically,
  // without looking at the disk: "/usr/bin" with the default "../share/quarrow" becomes
  // "/usr/share/quarrow".
  const std::filesystem::path p = std::filesystem::path(Trimmed(programFolder)) / QUARROW_SHIPPED_FROM_BIN;
  return Trimmed(p.lexically_normal().string());
}

FolderLayout PortableLayout(const std::string &programFolder) {
  FolderLayout l;
  l.mode = FolderMode::Portable;
  l.program = Trimmed(programFolder);
  l.settings = l.program + "/Settings/";
  l.data = l.program;
  l.temporary = l.program + "/temporary";
  l.shipped = l.program;
  l.working = l.program;
  return l;
}

FolderLayout InstalledLayout(const std::string &programFolder) {
  FolderLayout l;
  l.mode = FolderMode::Installed;
  l.program = Trimmed(programFolder);
  l.settings = ConfigFolder() + "/" + kSuiteFolderName + "/";
  l.data = DataFolder() + "/" + kSuiteFolderName;
  l.temporary = CacheFolder() + "/" + kSuiteFolderName;
  l.shipped = InstalledShippedFolder(l.program);
  l.seed = l.shipped + "/Settings";
  l.working = HomeFolder();
  return l;
}

FolderLayout ChooseFolderLayout(const std::string &programFolder) {
  const std::string program = Trimmed(programFolder);
  // A writable, enterable Settings folder wins, so a build tree or unpacked copy stays portable
  // even when an installation exists; the installed layout needs the shipped main.ini to be a
  // regular file.
  if (IsWritableDirectory(program + "/Settings")) return PortableLayout(program);
  if (IsFile(InstalledShippedFolder(program) + "/Settings/main.ini")) return InstalledLayout(program);
  return PortableLayout(program);
}

}  // namespace platform
