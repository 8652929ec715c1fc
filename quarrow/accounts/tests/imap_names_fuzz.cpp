// Folder names and message headers as a server sends them: modified UTF-7
// decoding never crashes and what it decodes encodes back to the same text;
// any text survives encoding and decoding; a Maildir++ name never holds a
// separator that would leave the mirror; Message-ID reading and mirror file
// names take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "maildir_mirror.h"
#include "mutf7.h"
#include "text.h"

using namespace quarrow::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in(reinterpret_cast<const char *>(data), size);
  if (auto decoded = DecodeModifiedUtf7(in)) {
    if (!quarrow::IsValidUtf8(*decoded)) std::abort();
    if (DecodeModifiedUtf7(EncodeModifiedUtf7(*decoded)) != decoded) std::abort();
  }
  const std::string text = quarrow::ToValidUtf8(in);
  for (const char *shift : {"", "./"}) {
    const std::string encoded = EncodeModifiedUtf7(text, shift);
    if (DecodeModifiedUtf7(encoded) != text) std::abort();
    for (char c : encoded)
      if (c < 0x20 || c > 0x7E) std::abort();
  }
  for (char delimiter : {'/', '.', '\0'}) {
    const std::string name = MaildirFolderName(in, delimiter);
    if (!name.empty() && name[0] != '.') std::abort();
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
    if (!quarrow::IsValidUtf8(DisplayFolderName(in, delimiter))) std::abort();
  }
  (void)MessageIdOf(in);
  uint32_t uid = 0, validity = 0;
  (void)ParseMirrorFileName(in, uid, validity);
  return 0;
}
