// The store registry. To add a store kind, add one entry to kEntries below:
// a test on the path's facts and the opener. Entries are tried in order.
#include "registry.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "log.h"
#include "textutil.h"

namespace velka {

namespace {

struct PathFacts {
  std::string path;
  std::string ext;  // lower case, with the dot (".pst"), or empty
  bool isDir = false;
  bool isFile = false;
};

bool IsDefault(const PathFacts &f) { return f.path == VELKA_DEFAULT_MAILBOX; }
bool IsPst(const PathFacts &f) { return f.isFile && (f.ext == ".pst" || f.ext == ".ost"); }
bool IsDbx(const PathFacts &f) {
  if (f.isFile) return f.ext == ".dbx";
  if (!f.isDir) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(f.path, ec), end; !ec && it != end; it.increment(ec))
    if (IEquals(it->path().filename().string(), "Folders.dbx")) return true;
  return false;
}
bool IsAnyOther(const PathFacts &f) { return f.isFile || f.isDir; }

// Stores whose code has not been linked in (weak, unresolved) answer
// OMS_UNDEFINEDSTORAGEFILE.
StorePtr OpenPst(const std::string &path, int32_t &code) {
  if (!&OpenPstStore) return code = OMS_UNDEFINEDSTORAGEFILE, nullptr;
  return OpenPstStore(path, code);
}
StorePtr OpenDbx(const std::string &path, int32_t &code) {
  if (!&OpenDbxStore) return code = OMS_UNDEFINEDSTORAGEFILE, nullptr;
  return OpenDbxStore(path, code);
}

struct Entry {
  const char *kind;
  bool (*accepts)(const PathFacts &);
  StoreOpener open;
};

// ---- the registered store kinds, tried in this order ----
const Entry kEntries[] = {
    {"default", IsDefault, OpenDefaultStore},
    {"pst", IsPst, OpenPst},
    {"dbx", IsDbx, OpenDbx},
    {"mail folder", IsAnyOther, OpenMailFolderStore},
};
// ---- end of the registered store kinds ----

}  // namespace

StorePtr OpenStore(const std::string &path, int32_t &code) {
  PathFacts f;
  f.path = path;
  if (!IsDefault(f)) {
    if (path.empty()) return code = OMS_FILENOTEXISTS, nullptr;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return code = OMS_FILENOTEXISTS, nullptr;
    f.isDir = S_ISDIR(st.st_mode);
    f.isFile = S_ISREG(st.st_mode);
    std::string name = std::filesystem::path(path).filename().string();
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) f.ext = AsciiLower(name.substr(dot));
  }
  for (const Entry &e : kEntries) {
    if (!e.accepts(f)) continue;
    code = OMS_UNDEFINEDSTORAGEFILE;
    StorePtr store = e.open(path, code);
    if (store) return store;
    Log("%s store refused '%s': %d", e.kind, path.c_str(), code);
    return nullptr;
  }
  code = OMS_UNDEFINEDSTORAGEFILE;
  return nullptr;
}

}  // namespace velka
