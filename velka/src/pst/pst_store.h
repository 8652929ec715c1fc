// Outlook personal folders (.pst) and offline folders (.ost), 32-bit ANSI and
// 64-bit Unicode (4 KiB pages included), read with libpff.
//
// Folders: the root folder of the file is folder 0 (named after the store's
// display name), its sub-folders follow depth-first, so every parent has a
// lower index. A folder's messages are all the items it holds (e-mails,
// meeting requests, appointments, contacts, distribution lists, tasks,
// notes, posts, ...), in libpff's order; its hidden (associated) items are
// not counted.
//
// Every store owns its libpff file and items; nothing of libpff is shared
// between stores, so stores on different threads do not meet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store.h"

namespace velka::pst {

// How many bytes of the file header CheckHeader looks at.
inline constexpr size_t kHeaderBytes = 0x210;

// OMS_OK when the first bytes of a file (up to kHeaderBytes) and its size
// describe a file this store can read: the "!BDN" signature (else
// OMS_UNDEFINEDSTORAGEFILE), a known format version and encryption method,
// and a file that is not shorter than the header says (else
// OMS_INVALIDSTORAGEVERSION).
int32_t CheckHeader(std::string_view head, uint64_t fileSize);

}  // namespace velka::pst

namespace velka {
StorePtr OpenPstStore(const std::string &path, int32_t &code);
}
