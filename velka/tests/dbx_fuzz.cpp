// libFuzzer target: the reader of mail store database files on any bytes.
// Every index, record and chain the bytes name is read; nothing may crash,
// hang or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbx/dbx_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace velka::dbx;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  File f;
  if (f.Open(bytes) != 0) return 0;
  std::string text;
  size_t total = 0;
  for (size_t i = 0; i < f.MessageCount(); ++i) {
    if (f.MessageText(i, text) == 0) total += text.size();
    total += f.MessageTime(i) & 1;
    InfoRecord rec;
    if (rec.Load(bytes, f.MessageInfo(i))) total += rec.Text(kMsgSubject).size() + rec.Text(kMsgSenderAddress).size();
  }
  for (const auto &folder : f.Folders()) total += folder.name.size() + folder.fileName.size();
  // A chain never yields more text than the file holds.
  if (total > size * (f.MessageCount() + 1) + f.Folders().size() * size) __builtin_trap();
  return 0;
}
