// mbox files, .eml files, Maildir folders and directory trees of these.
#include "registry.h"

namespace velka {

StorePtr OpenMailFolderStore(const std::string &path, int32_t &code) {
  code = OMS_UNDEFINEDSTORAGEFILE;
  return nullptr;
}

StorePtr OpenDefaultStore(const std::string &path, int32_t &code) {
  code = OMS_NOPROFILEOPEN;
  return nullptr;
}

}  // namespace velka
