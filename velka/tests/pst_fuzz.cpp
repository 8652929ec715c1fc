// libFuzzer target: the parts of the PST store that take bytes from the file
// as text: RTF bodies reduced to text, transport headers cleaned for a new
// MIME structure. Nothing may crash or hang, and
// the text that comes out is valid UTF-8.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pst/pst_mime.h"
#include "pst/rtf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace velka::pst;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  std::string text = RtfToText(bytes);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) __builtin_trap();
  std::string block = MimeFreeHeaderBlock(bytes);
  // What is left is whole header lines, none of them a Content-* field.
  if (!block.empty() && (block.size() < 2 || block.compare(block.size() - 2, 2, "\r\n") != 0)) __builtin_trap();
  if (block.find("\r\nContent-") != std::string::npos || block.rfind("Content-", 0) == 0) __builtin_trap();
  HeaderFieldValue(block, "From");
  return 0;
}
