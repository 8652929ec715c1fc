// Which store opens a path. OpenStore walks the entries of registry.cpp in
// order; the first entry whose test accepts the path opens it.
//
// An opener answers the open store, or nullptr with code set to the OMS_*
// result (OMS_UNDEFINEDSTORAGEFILE: not of this kind; OMS_MAPINOTOPENSTORAGE:
// unreadable; OMS_INVALIDSTORAGEVERSION: a version it cannot read; ...).
// Openers must not throw.
#pragma once

#include <cstdint>
#include <string>

#include "store.h"

namespace velka {

using StoreOpener = StorePtr (*)(const std::string &path, int32_t &code);

StorePtr OpenStore(const std::string &path, int32_t &code);

// The openers, one per store kind.
// Outlook personal folders (.pst/.ost), in src/pst/.
StorePtr OpenPstStore(const std::string &path, int32_t &code) __attribute__((weak, visibility("hidden")));
// Outlook Express (.dbx file, or a folder holding Folders.dbx), in src/dbx/.
StorePtr OpenDbxStore(const std::string &path, int32_t &code) __attribute__((weak, visibility("hidden")));
// mbox files, .eml files, Maildir folders and directory trees of these, in src/folders/.
StorePtr OpenMailFolderStore(const std::string &path, int32_t &code);
// "Default MAPI Mailbox": the user's default local mail store, in src/folders/.
StorePtr OpenDefaultStore(const std::string &path, int32_t &code);

}  // namespace velka
