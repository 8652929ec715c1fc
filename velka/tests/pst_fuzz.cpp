// libFuzzer target: the parts of the PST store that take bytes from the file
// as text: RTF bodies reduced to text, transport headers cleaned for a new
// MIME structure. Nothing may crash or hang, and
// the text that comes out is valid UTF-8.
//
// The same bytes also describe a message (properties of any tag, type and
// value, recipients, attachments, attached messages, named properties, OLE
// storages) for the Outlook message file writer: it must write a compound
// file that libgsf reads back, with the message class id, a property stream
// per object and one storage per recipient and attachment, and write the
// same bytes again for the same message.
#include <glib.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pst/msg_writer.h"
#include "pst/pst_mime.h"
#include "pst/rtf_text.h"

namespace {

using namespace velka::msg;

// Reads the fuzzer's bytes as a little program that builds a message.
class Builder {
 public:
  explicit Builder(std::string_view in) : in_(in) {}

  MessageFile Build() {
    MessageFile f;
    std::vector<Message *> stack = {&f.message};
    Properties *target = &f.message.props;
    while (!in_.empty()) {
      Message &m = *stack.back();
      switch (Byte() % 8) {
        case 0: {  // a property
          Property p;
          p.tag = Word32();
          p.value = Bytes(Byte());
          target->push_back(std::move(p));
          break;
        }
        case 1:  // one more value of the last property
          if (!target->empty()) target->back().values.push_back(Bytes(Byte()));
          break;
        case 2:
          m.recipients.emplace_back();
          target = &m.recipients.back();
          break;
        case 3:
          m.attachments.emplace_back();
          target = &m.attachments.back().props;
          break;
        case 4:  // the last attachment holds a message; its properties come next
          if (!m.attachments.empty() && !m.attachments.back().message && stack.size() < 6) {
            m.attachments.back().message = std::make_unique<Message>();
            stack.push_back(m.attachments.back().message.get());
            target = &stack.back()->props;
          }
          break;
        case 5: {  // a name
          Name n;
          const uint8_t which = Byte();
          n.guid = which % 3 == 0 ? kPsMapi : which % 3 == 1 ? kPsPublicStrings : std::array<uint8_t, 16>{which};
          n.isString = which & 0x80;
          n.number = Word32();
          if (n.isString) n.utf16 = Bytes(Byte());
          f.names.push_back(std::move(n));
          break;
        }
        case 6: {  // the last attachment is a compound file of its own
          const size_t n = Byte() | static_cast<size_t>(Byte()) << 8;
          if (!m.attachments.empty()) m.attachments.back().storage = Bytes(n);
          break;
        }
        case 7:
          if (stack.size() > 1) stack.pop_back();
          target = &stack.back()->props;
          break;
      }
    }
    return f;
  }

 private:
  uint8_t Byte() {
    if (in_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return b;
  }
  uint32_t Word32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(Byte()) << (8 * k);
    return v;
  }
  std::string Bytes(size_t n) {
    n = std::min(n, in_.size());
    std::string out(in_.substr(0, n));
    in_.remove_prefix(n);
    return out;
  }
  std::string_view in_;
};

int Children(GsfInfile *dir, const char *prefix) {
  int n = 0;
  for (int i = 0; i < gsf_infile_num_children(dir); ++i)
    n += std::string_view(gsf_infile_name_by_index(dir, i)).rfind(prefix, 0) == 0;
  return n;
}

void DriveMessageWriter(std::string_view bytes) {
  const MessageFile file = Builder(bytes).Build();
  std::string out, again;
  if (!WriteMessageFile(file, out)) __builtin_trap();
  if (!WriteMessageFile(file, again) || again != out) __builtin_trap();
  GsfInput *in = gsf_input_memory_new(reinterpret_cast<const guint8 *>(out.data()),
                                      static_cast<gsf_off_t>(out.size()), FALSE);
  GsfInfile *ole = gsf_infile_msole_new(in, nullptr);
  g_object_unref(in);
  if (!ole) __builtin_trap();
  guint8 clsid[16];
  if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole), clsid) ||
      std::memcmp(clsid, kMessageClassId.data(), 16) != 0)
    __builtin_trap();
  GsfInput *props = gsf_infile_child_by_name(ole, "__properties_version1.0");
  if (!props || gsf_input_size(props) < 32 || (gsf_input_size(props) - 32) % 16 != 0) __builtin_trap();
  g_object_unref(props);
  if (Children(ole, "__recip_version1.0_#") != static_cast<int>(file.message.recipients.size()) ||
      Children(ole, "__attach_version1.0_#") != static_cast<int>(file.message.attachments.size()))
    __builtin_trap();
  g_object_unref(ole);
}

}  // namespace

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
  DriveMessageWriter(bytes);
  return 0;
}
