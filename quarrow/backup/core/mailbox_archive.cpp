#include "mailbox_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "zip_library.h"

namespace quarrow {

namespace {

constexpr int kDeflateLevel = 6;

// ZIP keeps DOS times, in steps of two seconds.
time_t DosSeconds(time_t t) { return t & ~static_cast<time_t>(1); }

// The CRC-32 of ZIP entries (reflected, polynomial 0xEDB88320).
struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};
constexpr CrcTable kCrcTable;

// The size and CRC-32 of a file's bytes; false when it cannot be read whole.
bool FileCrc(const std::string &file, uint64_t &size, uint32_t &crc) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(1 << 16);
  uint32_t c = 0xFFFFFFFFu;
  size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) c = kCrcTable.v[(c ^ buf[static_cast<size_t>(i)]) & 0xFF] ^ (c >> 8);
    size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  crc = c ^ 0xFFFFFFFFu;
  return true;
}

}  // namespace

void MailboxArchive::AddFile(const std::string &path) {
  if (listed_.insert(path).second) files_.push_back(path);
}

std::string MailboxArchive::EntryName(const std::string &path) {
  std::error_code ec;
  std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) full = path;
  size_t start = full.find_first_not_of('/');
  return start == std::string::npos ? std::string() : full.substr(start);
}

std::vector<std::string> MailboxArchive::Write() const {
  std::vector<std::string> held;
  if (files_.empty()) return held;
  const ZipLibrary *z = Zip();
  if (!z) return held;
  int err = 0;
  zip_t *za = z->open(fileName_.c_str(), ZIP_CREATE, &err);
  if (!za) return held;
  z->setArchiveComment(za, comment_.data(), static_cast<zip_uint16_t>(std::min<size_t>(comment_.size(), 0xFFFF)));

  bool ok = true;
  for (const std::string &file : files_) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string entry = EntryName(file);
    zip_int64_t idx = z->nameLocate(za, entry.c_str(), 0);
    if (idx >= 0) {
      zip_stat_t zs;
      z->statInit(&zs);
      if (z->statIndex(za, static_cast<zip_uint64_t>(idx), 0, &zs) == 0 && (zs.valid & ZIP_STAT_MTIME) &&
          DosSeconds(st.st_mtime) <= zs.mtime)
        continue;  // the stored copy is as new as the file
      // Deleted and added again rather than replaced: a replaced entry would
      // not keep the compression level.
      if (z->remove(za, static_cast<zip_uint64_t>(idx)) != 0) { ok = false; break; }
    }
    zip_source_t *src = z->sourceFile(za, file.c_str(), 0, -1);
    if (!src) { ok = false; break; }
    idx = z->fileAdd(za, entry.c_str(), src, 0);
    if (idx < 0) {
      z->sourceFree(src);
      ok = false;
      break;
    }
    z->setFileCompression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kDeflateLevel);
  }
  if (!ok) {
    z->discard(za);
    return held;
  }
  if (z->close(za) != 0) {
    z->discard(za);
    return held;
  }

  // Read the closed archive back: a file counts as held only when the entry
  // of its name holds its bytes (the same size and CRC-32). An entry kept
  // because it is not older than the file may hold other bytes: that file
  // stays on disk.
  za = z->open(fileName_.c_str(), ZIP_RDONLY, &err);
  if (!za) return held;
  for (const std::string &file : files_) {
    zip_stat_t zs;
    z->statInit(&zs);
    if (z->stat(za, EntryName(file).c_str(), 0, &zs) != 0 || (zs.valid & (ZIP_STAT_SIZE | ZIP_STAT_CRC)) !=
                                                                  (ZIP_STAT_SIZE | ZIP_STAT_CRC))
      continue;
    uint64_t size = 0;
    uint32_t crc = 0;
    if (FileCrc(file, size, crc) && zs.size == size && zs.crc == crc) held.push_back(file);
  }
  z->discard(za);
  return held;
}

size_t MailboxArchive::WriteAndDeleteFiles() const {
  size_t deleted = 0;
  for (const std::string &file : Write())
    if (::unlink(file.c_str()) == 0) ++deleted;
  return deleted;
}

}  // namespace quarrow
