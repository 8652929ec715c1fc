// libzip, loaded when the first archive is written rather than when a program
// starts: it brings libcrypto along, and loading the two is a good part of the
// start of quarrow-cli, which mostly writes no archive at all.
#pragma once

#include <zip.h>

namespace quarrow {

struct ZipLibrary {
  decltype(&::zip_open) open;
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_delete) remove;
  decltype(&::zip_file_add) fileAdd;
  decltype(&::zip_name_locate) nameLocate;
  decltype(&::zip_set_archive_comment) setArchiveComment;
  decltype(&::zip_set_file_compression) setFileCompression;
  decltype(&::zip_source_file) sourceFile;
  decltype(&::zip_source_free) sourceFree;
  decltype(&::zip_stat) stat;
  decltype(&::zip_stat_index) statIndex;
  decltype(&::zip_stat_init) statInit;
};

// The functions, loaded on the first call; nullptr when libzip cannot be
// loaded (then no archive can be written, and the loose files stay).
const ZipLibrary *Zip();

}  // namespace quarrow
