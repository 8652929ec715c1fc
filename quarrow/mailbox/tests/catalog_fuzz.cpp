// libFuzzer target: the mailbox catalog file ("mailboxlist.txt") on any bytes.
// - Loading keeps only records whose counted strings fit their fields.
// - Every entry gives a manager row (texts, colour, keys) and the rows sort
//   by every column in both directions.
// - The catalog saved and loaded again holds the same entries, byte for byte
//   (check marks read back as 0 or 1).
// A broken rule aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "mailboxrows.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// The scratch folder, removed when the process ends.
struct Scratch {
  std::string path;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string &Dir() {
  static const Scratch dir{[] {
    const char *shm = "/dev/shm";
    fs::path base = fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path();
    fs::path d = base / ("quarrow_catalog_fuzz_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d.string();
  }()};
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string file = Dir() + "/mailboxlist.txt", again = Dir() + "/again.txt";
  quarrow::WriteFileAtomic(file, bytes);

  quarrow::MailboxCatalog catalog;
  catalog.LoadFrom(file);
  if (!catalog.LoadError().empty()) __builtin_trap();
  if (catalog.Count() > size / sizeof(quarrow::MailboxEntry) + 1) __builtin_trap();
  for (size_t i = 0; i < catalog.Count(); ++i) {
    const quarrow::MailboxEntry &e = catalog.At(i);
    if (e.Name.Length > sizeof e.Name.Chars || e.Path.Length == 0) __builtin_trap();
    if (e.Name.Text().size() != e.Name.Length || e.Path.Text().size() != e.Path.Length) __builtin_trap();
  }

  std::vector<quarrow::MailboxRow> rows = quarrow::MakeMailboxRows(catalog);
  if (rows.size() != catalog.Count()) __builtin_trap();
  for (const quarrow::MailboxRow &r : rows)
    if (r.sizeText.empty() || r.dateText.empty() || r.image < 0 || r.image > 2) __builtin_trap();
  for (int column = 0; column < quarrow::kMailboxColumns; ++column)
    for (int32_t order : {1, -1}) quarrow::SortMailboxRows(rows, column, order);

  catalog.SaveTo(again);
  quarrow::MailboxCatalog reloaded;
  reloaded.LoadFrom(again);
  if (reloaded.Count() != catalog.Count()) __builtin_trap();
  for (size_t i = 0; i < catalog.Count(); ++i) {
    quarrow::MailboxEntry want = catalog.At(i);
    want.Checked = want.Checked ? 1 : 0;
    want.Favorite = want.Favorite ? 1 : 0;
    if (std::memcmp(&want, &reloaded.At(i), sizeof want) != 0) __builtin_trap();
  }
  return 0;
}
