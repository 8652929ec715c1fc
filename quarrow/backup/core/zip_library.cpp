/*
 * Loads libzip with dlopen on first use and fills one static table of its function pointers. Zip()
 * runs that load once under std::call_once and returns the same table to every caller, or nullptr
 * when the library or any listed function is missing.
 */
#include "zip_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace quarrow {

namespace {

template <typename Fn>
bool Resolve(void *lib, const char *name, Fn &fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

ZipLibrary *Load() {
  void *lib = dlopen(QUARROW_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "quarrow: cannot load %s: %s\n", QUARROW_LIBZIP_SONAME, dlerror());
    return nullptr;
  }
  static ZipLibrary z;
  // The && chain stops at the first name dlsym cannot find, so later members stay unset and the
  // table is not returned.
  bool ok = Resolve(lib, "zip_open", z.open) && Resolve(lib, "zip_close", z.close) &&
            Resolve(lib, "zip_discard", z.discard) && Resolve(lib, "zip_delete", z.remove) &&
            Resolve(lib, "zip_file_add", z.fileAdd) && Resolve(lib, "zip_name_locate", z.nameLocate) &&
            Resolve(lib, "zip_set_archive_comment", z.setArchiveComment) &&
            Resolve(lib, "zip_set_file_compression", z.setFileCompression) &&
            Resolve(lib, "zip_source_file", z.sourceFile) && Resolve(lib, "zip_source_free", z.sourceFree) &&
            Resolve(lib, "zip_stat", z.stat) && Resolve(lib, "zip_stat_index", z.statIndex) &&
            Resolve(lib, "zip_stat_init", z.statInit);
  if (!ok) {
    std::fprintf(stderr, "quarrow: %s lacks a function: %s\n", QUARROW_LIBZIP_SONAME, dlerror());
    return nullptr;  // the library stays loaded; nothing of it is used
  }
  return &z;
}

}  // namespace

const ZipLibrary *Zip() {
  static std::once_flag once;
  static ZipLibrary *zip = nullptr;
  // A failed load is not retried: every later call returns the stored nullptr.
  std::call_once(once, [] { zip = Load(); });
  return zip;
}

}  // namespace quarrow
