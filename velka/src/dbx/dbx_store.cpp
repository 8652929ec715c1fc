// Outlook Express stores: a "Folders.dbx" (or the directory that holds it)
// opens the whole store of its directory, any other ".dbx" one folder.
// Messages are the RFC 822 texts the files hold; Rfc822Store does the rest.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "dbx/dbx_file.h"
#include "log.h"
#include "platform.h"
#include "registry.h"
#include "rfc822_store.h"
#include "textutil.h"

namespace velka {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPathBytes = 1024;  // folder paths deeper than this are cut (the record holds 261)

// One indexed file, read as it is asked for.
struct DbxFileData {
  dbx::File file;
};

// Opens and indexes a file; the code of the open or of the index.
int32_t Load(const std::string &path, DbxFileData &out) {
  int32_t rc = OMS_OK;
  std::unique_ptr<dbx::Bytes> bytes = dbx::Bytes::OpenFile(path, rc);
  if (!bytes) return rc;
  return out.file.Open(std::move(bytes));
}

bool IsFoldersFileName(std::string_view name) { return IEquals(name, "Folders.dbx"); }

// A folder's file name as it stands in Folders.dbx is data from the file:
// only a plain name inside the store's directory is followed.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
}

std::string Stem(const std::string &fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

std::string JoinPath(const std::string &parent, const std::string &name) {
  if (parent.empty()) return name;
  std::string p = parent + "\\" + name;
  p.resize(Utf8CutLength(p, kMaxPathBytes));
  return p;
}

class DbxStore final : public Rfc822Store {
 public:
  struct FolderSlot {
    FolderRec rec;
    DbxFileData *data = nullptr;  // the folder's messages; none when null
  };

  int32_t FolderCount() override { return int32_t(folders_.size()); }

  int32_t Folder(int32_t index, FolderRec &out) override {
    if (index < 0 || size_t(index) >= folders_.size()) return OMS_FOLDERNOTFOUND;
    out = folders_[size_t(index)].rec;
    return OMS_OK;
  }

  // Opens one message file as a store of one folder.
  int32_t OpenSingle(const std::string &path) {
    auto data = std::make_unique<DbxFileData>();
    int32_t rc = Load(path, *data);
    if (rc != OMS_OK) return rc;
    if (data->file.kind() == dbx::Kind::Folders) return OpenTree(path);
    if (data->file.kind() != dbx::Kind::Messages) return OMS_UNDEFINEDSTORAGEFILE;
    FolderSlot f;
    f.rec.name = ToUtf8(Stem(fs::path(path).filename().string()));
    f.rec.path = f.rec.name;
    f.rec.id = 1;
    f.rec.parentId = 0;
    f.rec.messageCount = int32_t(data->file.MessageCount());
    f.data = data.get();
    files_.push_back(std::move(data));
    folders_.push_back(std::move(f));
    return OMS_OK;
  }

  // Opens the store whose folder tree is the Folders.dbx at path.
  int32_t OpenTree(const std::string &path) {
    DbxFileData tree;
    int32_t rc = Load(path, tree);
    if (rc != OMS_OK) return rc;
    if (tree.file.kind() != dbx::Kind::Folders) return OMS_INVALIDSTORAGEVERSION;
    const auto &records = tree.file.Folders();
    if (records.empty()) return OMS_NOFOLDERS;
    if (tree.file.Skipped()) Log("dbx: %zu damaged folder records left out of '%s'", tree.file.Skipped(), path.c_str());
    ListDirectory(fs::path(path).parent_path());
    PlaceFolders(records);
    return OMS_OK;
  }

 protected:
  int32_t RawMessage(int32_t folder, int32_t message, Raw &out) override {
    if (folder < 0 || size_t(folder) >= folders_.size()) return OMS_FOLDERNOTFOUND;
    const DbxFileData *data = folders_[size_t(folder)].data;
    if (!data || message < 0 || size_t(message) >= data->file.MessageCount()) return OMS_BADMESSAGE;
    out.fromQuoted = false;
    int32_t rc = data->file.MessageBytes(size_t(message), buffer_, out.bytes);
    if (rc != OMS_OK) Log("dbx: message %d of folder %d is damaged", message, folder);
    return rc;
  }

  int64_t FallbackDate(int32_t folder, int32_t message) override {
    if (folder < 0 || size_t(folder) >= folders_.size() || message < 0) return 0;
    const DbxFileData *data = folders_[size_t(folder)].data;
    if (!data) return 0;
    const uint64_t utc = data->file.MessageTime(size_t(message));
    if (utc <= uint64_t(platform::kFileTimeUnixEpoch) || utc > uint64_t(INT64_MAX)) return 0;
    return platform::LocalFileTimeFromUnix(platform::UnixFromFileTime(int64_t(utc)));
  }

 private:
  // The directory's files by lower-case name: folder files named in another
  // letter case than Folders.dbx says are still found.
  void ListDirectory(const fs::path &dir) {
    dir_ = dir.empty() ? fs::path(".") : dir;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      names_.emplace(AsciiLower(name), name);  // the first of names equal but for case wins
    }
  }

  DbxFileData *FolderFile(const std::string &fileName) {
    if (!IsPlainFileName(fileName)) {
      if (!fileName.empty()) Log("dbx: folder file name '%s' ignored", fileName.c_str());
      return nullptr;
    }
    // The name is stored in the ANSI code page; a store copied over from
    // Windows usually has its file names converted to UTF-8 on the way.
    auto name = names_.find(AsciiLower(fileName));
    if (name == names_.end()) name = names_.find(AsciiLower(ToUtf8(fileName)));
    if (name == names_.end()) return nullptr;
    auto known = byName_.find(name->second);
    if (known != byName_.end()) return known->second;
    auto data = std::make_unique<DbxFileData>();
    const std::string path = (dir_ / name->second).string();
    int32_t rc = Load(path, *data);
    DbxFileData *result = nullptr;
    if (rc != OMS_OK || data->file.kind() != dbx::Kind::Messages) {
      Log("dbx: folder file '%s' not read: %d", path.c_str(), rc);
    } else {
      if (data->file.Skipped()) Log("dbx: %zu damaged records left out of '%s'", data->file.Skipped(), path.c_str());
      result = data.get();
      files_.push_back(std::move(data));
    }
    byName_[name->second] = result;
    return result;
  }

  // Puts the folder records in an order where every parent comes before its
  // children: the top folder first, then depth first in index order. Records
  // whose parent is missing, or that hang in a loop of parents, go under the
  // top folder, so that no folder is lost.
  void PlaceFolders(const std::vector<dbx::FolderRecord> &records) {
    const size_t n = records.size();
    auto parentOf = [&](size_t i) { return records[i].hasParent ? records[i].parentId : 0; };
    std::unordered_map<int32_t, size_t> byId;  // the first record of an id
    for (size_t i = 0; i < n; ++i) byId.emplace(records[i].id, i);
    auto isRoot = [&](size_t i) {
      auto p = byId.find(parentOf(i));
      return p == byId.end() || p->second == i;
    };
    size_t top = n;
    for (size_t i = 0; i < n && top == n; ++i)
      if (records[i].hasParent && records[i].parentId == -1) top = i;
    for (size_t i = 0; i < n && top == n; ++i)
      if (isRoot(i)) top = i;
    if (top == n) top = 0;  // every record in a loop

    std::vector<std::vector<size_t>> children(n);
    for (size_t i = 0; i < n; ++i) {
      if (i == top) continue;
      auto p = byId.find(parentOf(i));
      if (p != byId.end() && p->second != i && byId.at(records[i].id) == i) children[p->second].push_back(i);
      // a record whose id an earlier record has, or whose parent is unknown,
      // is placed under the top folder below
    }

    std::vector<bool> placed(n, false);
    std::vector<int32_t> ownId(n, 0);
    auto place = [&](size_t start, int32_t parentOwnId, const std::string &parentPath) {
      struct Step {
        size_t record;
        int32_t parentOwnId;
        std::string parentPath;
      };
      std::vector<Step> stack{{start, parentOwnId, parentPath}};
      while (!stack.empty()) {
        Step s = std::move(stack.back());
        stack.pop_back();
        if (placed[s.record]) continue;
        placed[s.record] = true;
        const auto &r = records[s.record];
        FolderSlot f;
        f.rec.name = ToUtf8(r.name.empty() ? Stem(r.fileName) : r.name);
        f.rec.path = JoinPath(s.parentPath, f.rec.name);
        f.rec.id = int32_t(folders_.size()) + 1;
        f.rec.parentId = s.parentOwnId;
        f.data = FolderFile(r.fileName);
        f.rec.messageCount = f.data ? int32_t(f.data->file.MessageCount()) : 0;
        ownId[s.record] = f.rec.id;
        const auto &kids = children[s.record];
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back({*k, f.rec.id, f.rec.path});
        folders_.push_back(std::move(f));
      }
    };
    place(top, 0, "");
    const std::string topPath = folders_.front().rec.path;
    for (size_t i = 0; i < n; ++i)
      if (!placed[i]) place(i, folders_.front().rec.id, topPath);
  }

  std::vector<FolderSlot> folders_;
  std::vector<std::unique_ptr<DbxFileData>> files_;
  fs::path dir_;
  std::map<std::string, std::string> names_;
  std::map<std::string, DbxFileData *> byName_;
  std::string buffer_;  // a message assembled from several blocks
};

// The Folders.dbx inside a directory, in any letter case; empty when none.
std::string FoldersFileIn(const std::string &dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (IsFoldersFileName(it->path().filename().string()) && it->is_regular_file(ec)) return it->path().string();
  return {};
}

}  // namespace

StorePtr OpenDbxStore(const std::string &path, int32_t &code) {
  try {
    auto store = std::make_unique<DbxStore>();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      const std::string folders = FoldersFileIn(path);
      code = folders.empty() ? OMS_UNDEFINEDSTORAGEFILE : store->OpenTree(folders);
    } else if (IsFoldersFileName(fs::path(path).filename().string())) {
      code = store->OpenTree(path);
    } else {
      code = store->OpenSingle(path);
    }
    if (code != OMS_OK) return nullptr;
    return store;
  } catch (const std::bad_alloc &) {
    code = OMS_MEMORYALLOCATIONERROR;
  } catch (...) {
    code = OMS_INVALIDSTORAGEVERSION;
  }
  return nullptr;
}

}  // namespace velka
