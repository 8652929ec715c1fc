// An Outlook item of a PST/OST as an Outlook message file: the properties
// libpff reads from the item's record set, its recipient table and its
// attachments (attached items as messages of their own) are copied as they
// are stored into a msg::MessageFile, which msg_writer turns into bytes.
#pragma once

#include <libpff.h>

#include <cstdint>
#include <string>

#include "pst/msg_writer.h"

namespace velka::pst {

// Reads the item into file. maxValue bounds the size of one property value
// (the file's size: no value of a file is larger). A recipient, attachment
// or property libpff cannot read is left out and the rest kept. False only
// when the item's own properties cannot be read.
bool ReadItemMessage(libpff_item_t *item, uint64_t maxValue, msg::MessageFile &file);

// ReadItemMessage, then the file's bytes. False when the item's properties
// cannot be read or the file cannot be written.
bool BuildItemMsg(libpff_item_t *item, uint64_t maxValue, std::string &out);

}  // namespace velka::pst
