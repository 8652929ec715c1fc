#include "pst/msg_writer.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace velka::msg {

const std::array<uint8_t, 16> kMessageClassId = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<uint8_t, 16> kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

size_t FixedSize(uint16_t type) {
  switch (type & ~kMulti) {
    case kInt16: return 2;
    case kInt32:
    case kFloat32:
    case kError: return 4;
    case kBoolean: return (type & kMulti) ? 0 : 1;  // no multi-valued booleans
    case kFloat64:
    case kCurrency:
    case kAppTime:
    case kInt64:
    case kSysTime: return 8;
    case kGuid: return (type & kMulti) ? 16 : 0;  // a single GUID is a stream
    default: return 0;
  }
}

bool Holdable(uint16_t type) {
  switch (type) {
    case kString8:
    case kUnicode:
    case kBinary:
    case kGuid:
    case kObject:
    case kString8 | kMulti:
    case kUnicode | kMulti:
    case kBinary | kMulti: return true;
    default: return FixedSize(type) != 0 && type != (kError | kMulti);
  }
}

uint32_t NameCrc(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

// libgsf registers its object types on first use, without a lock: that
// happens once, here, before any thread writes a file.
void InitGsf() {
  static const bool done = [] {
    gsf_init();
    for (GType t : {gsf_output_memory_get_type(), gsf_outfile_msole_get_type(), gsf_input_memory_get_type(),
                    gsf_infile_msole_get_type()})
      g_type_class_unref(g_type_class_ref(t));
    return true;
  }();
  (void)done;
}

void Put16(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string StreamName(uint32_t tag) { return "__substg1.0_" + Hex8(tag); }

// Owns one libgsf object.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using GsfPtr = std::unique_ptr<void, Unref>;

// A property as it goes into the file, or nothing when the file cannot hold it.
bool Normalize(const Property &in, size_t names, Property &out) {
  const uint16_t type = TypeOf(in.tag);
  if (!Holdable(type) || type == kObject) return false;
  if (IdOf(in.tag) >= kFirstNamedId && static_cast<size_t>(IdOf(in.tag) - kFirstNamedId) >= names) return false;
  out.tag = in.tag;
  out.values.clear();
  out.value.clear();
  if (type & kMulti) {
    if (size_t n = FixedSize(type)) {
      out.value = in.value.substr(0, in.value.size() / n * n);
      return true;
    }
    for (const std::string &v : in.values) {
      std::string value = (type == (kUnicode | kMulti)) ? v.substr(0, v.size() / 2 * 2) : v;
      out.values.push_back(std::move(value));
    }
    return true;
  }
  if (size_t n = FixedSize(type)) {
    if (in.value.empty()) return false;
    out.value = in.value.substr(0, n);
    return true;
  }
  switch (type) {
    case kString8: out.value = in.value; break;
    case kUnicode: out.value = in.value.substr(0, in.value.size() / 2 * 2); break;
    case kGuid:
      if (in.value.size() != 16) return false;
      out.value = in.value;
      break;
    default: out.value = in.value;
  }
  // A string property holds at least one character.
  return !((type == kString8 || type == kUnicode) && out.value.empty());
}

class Writer {
 public:
  explicit Writer(const MessageFile &file) : file_(file) {}

  bool Write(std::string &out) {
    GsfPtr sink(gsf_output_memory_new());
    if (!sink) return false;
    GsfPtr root(gsf_outfile_msole_new(GSF_OUTPUT(sink.get())));
    if (!root) return false;
    GsfOutfile *dir = GSF_OUTFILE(root.get());
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir), kMessageClassId.data());
    ok_ = true;
    WriteMessage(dir, file_.message, 32);
    WriteNames(dir);
    ok_ = gsf_output_close(GSF_OUTPUT(dir)) && ok_;
    root.reset();
    if (!ok_) return false;
    GsfOutput *mem = GSF_OUTPUT(sink.get());
    const guint8 *bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
    gsf_off_t size = gsf_output_size(mem);
    if (!bytes || size <= 0) return false;
    out.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
    return true;
  }

 private:
  void Stream(GsfOutfile *dir, const std::string &name, std::string_view data) {
    if (!ok_) return;
    GsfPtr s(gsf_outfile_new_child(dir, name.c_str(), FALSE));
    if (!s) {
      ok_ = false;
      return;
    }
    GsfOutput *o = GSF_OUTPUT(s.get());
    if (!data.empty() && !gsf_output_write(o, data.size(), reinterpret_cast<const guint8 *>(data.data())))
      ok_ = false;
    if (!gsf_output_close(o)) ok_ = false;
  }

  // A storage below dir; null when it cannot be made. The caller closes it.
  GsfPtr Storage(GsfOutfile *dir, const std::string &name) {
    if (!ok_) return nullptr;
    GsfPtr s(gsf_outfile_new_child(dir, name.c_str(), TRUE));
    if (!s) ok_ = false;
    return s;
  }

  void Close(GsfPtr &s) {
    if (s && !gsf_output_close(GSF_OUTPUT(s.get()))) ok_ = false;
    s.reset();
  }

  // The property stream of one object (header already in `stream`) and the
  // streams of its variable-length and multi-valued properties. dataObject:
  // whether a data object (an attached message or storage) goes with it.
  void WriteProperties(GsfOutfile *dir, const Properties &props, std::string stream, bool dataObject) {
    std::vector<Property> list;
    list.reserve(props.size());
    std::unordered_set<uint16_t> seen;
    for (const Property &p : props) {
      Property n;
      if (dataObject && IdOf(p.tag) == 0x3701) continue;  // the object takes the place of the data
      if (seen.count(IdOf(p.tag)) || !Normalize(p, file_.names.size(), n)) continue;
      seen.insert(IdOf(p.tag));
      list.push_back(std::move(n));
    }
    if (dataObject) list.push_back(Property{Tag(0x3701, kObject), {}, {}});
    std::sort(list.begin(), list.end(), [](const Property &a, const Property &b) { return a.tag < b.tag; });
    constexpr uint32_t kFlags = 0x06;  // readable, writable
    for (const Property &p : list) {
      const uint16_t type = TypeOf(p.tag);
      Put32(stream, p.tag);
      Put32(stream, kFlags);
      if (!(type & kMulti) && FixedSize(type)) {
        std::string value = p.value;
        value.resize(8, '\0');
        stream += value;
        continue;
      }
      uint32_t size;
      if (type == kObject) {
        size = 0xFFFFFFFF;
      } else if ((type & kMulti) && !FixedSize(type)) {
        std::string lengths;
        for (size_t i = 0; i < p.values.size(); ++i) {
          std::string value = p.values[i];
          if (type == (kString8 | kMulti)) value.push_back('\0');
          if (type == (kUnicode | kMulti)) value.append(2, '\0');
          Put32(lengths, static_cast<uint32_t>(value.size()));
          if (type == (kBinary | kMulti)) Put32(lengths, 0);
          Stream(dir, StreamName(p.tag) + "-" + Hex8(static_cast<uint32_t>(i)), value);
        }
        Stream(dir, StreamName(p.tag), lengths);
        size = static_cast<uint32_t>(lengths.size());
      } else {
        Stream(dir, StreamName(p.tag), p.value);
        size = static_cast<uint32_t>(p.value.size()) + (type == kUnicode ? 2 : type == kString8 ? 1 : 0);
      }
      Put32(stream, size);
      Put32(stream, 0);
    }
    Stream(dir, "__properties_version1.0", stream);
  }

  // A message's properties, recipients and attachments into dir. header:
  // 32 for the file's message, 24 for an attached one.
  void WriteMessage(GsfOutfile *dir, const Message &m, size_t header) {
    std::string stream(8, '\0');
    const auto recipients = static_cast<uint32_t>(m.recipients.size());
    const auto attachments = static_cast<uint32_t>(m.attachments.size());
    Put32(stream, recipients);   // next recipient id
    Put32(stream, attachments);  // next attachment id
    Put32(stream, recipients);
    Put32(stream, attachments);
    stream.resize(header, '\0');
    WriteProperties(dir, m.props, std::move(stream), false);
    for (uint32_t i = 0; i < recipients && ok_; ++i) {
      GsfPtr r = Storage(dir, "__recip_version1.0_#" + Hex8(i));
      if (!r) return;
      WriteProperties(GSF_OUTFILE(r.get()), m.recipients[i], std::string(8, '\0'), false);
      Close(r);
    }
    for (uint32_t i = 0; i < attachments && ok_; ++i) {
      GsfPtr a = Storage(dir, "__attach_version1.0_#" + Hex8(i));
      if (!a) return;
      WriteAttachment(GSF_OUTFILE(a.get()), m.attachments[i]);
      Close(a);
    }
  }

  void WriteAttachment(GsfOutfile *dir, const Attachment &a) {
    const std::string objectName = StreamName(Tag(0x3701, kObject));
    if (a.message) {
      WriteProperties(dir, a.props, std::string(8, '\0'), true);
      GsfPtr s = Storage(dir, objectName);
      if (!s) return;
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(s.get()), kMessageClassId.data());
      WriteMessage(GSF_OUTFILE(s.get()), *a.message, 24);
      Close(s);
      return;
    }
    if (!a.storage.empty()) {
      GsfPtr input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(a.storage.data()),
                                        static_cast<gsf_off_t>(a.storage.size()), FALSE));
      GsfPtr ole(input ? gsf_infile_msole_new(GSF_INPUT(input.get()), nullptr) : nullptr);
      if (ole) {
        WriteProperties(dir, a.props, std::string(8, '\0'), true);
        GsfPtr s = Storage(dir, objectName);
        if (!s) return;
        CopyStorage(GSF_INFILE(ole.get()), GSF_OUTFILE(s.get()), 0);
        Close(s);
        return;
      }
      // No compound file: its bytes go as the attachment's data.
      Properties props = a.props;
      props.erase(std::remove_if(props.begin(), props.end(), [](const Property &p) { return IdOf(p.tag) == 0x3701; }),
                  props.end());
      props.push_back(Property{Tag(0x3701, kBinary), a.storage, {}});
      WriteProperties(dir, props, std::string(8, '\0'), false);
      return;
    }
    WriteProperties(dir, a.props, std::string(8, '\0'), false);
  }

  // The storages and streams of a compound file into out, with their class ids.
  void CopyStorage(GsfInfile *in, GsfOutfile *out, int depth) {
    guint8 clsid[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(in), clsid))
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), clsid);
    const int n = gsf_infile_num_children(in);
    for (int i = 0; i < n && ok_; ++i) {
      GsfPtr child(gsf_infile_child_by_index(in, i));
      if (!child) continue;
      const char *name = gsf_input_name(GSF_INPUT(child.get()));
      if (!name) continue;
      if (gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
        if (depth >= 32) continue;
        GsfPtr s = Storage(out, name);
        if (!s) return;
        CopyStorage(GSF_INFILE(child.get()), GSF_OUTFILE(s.get()), depth + 1);
        Close(s);
        continue;
      }
      GsfInput *src = GSF_INPUT(child.get());
      const gsf_off_t size = gsf_input_size(src);
      std::string data;
      if (size > 0) {
        data.resize(static_cast<size_t>(size));
        if (!gsf_input_read(src, data.size(), reinterpret_cast<guint8 *>(data.data()))) data.clear();
      }
      Stream(out, name, data);
    }
  }

  // The named property map: GUID, entry and string streams, and the streams
  // that find a property id by its name.
  void WriteNames(GsfOutfile *root) {
    GsfPtr dir = Storage(root, "__nameid_version1.0");
    if (!dir) return;
    std::string guids, entries, strings;
    std::vector<std::array<uint8_t, 16>> extra;
    std::vector<std::pair<uint32_t, std::string>> buckets;  // stream id, its entries
    for (size_t i = 0; i < file_.names.size() && i < kMaxNames; ++i) {
      const Name &n = file_.names[i];
      uint32_t guidIndex;
      if (n.guid == kPsMapi) {
        guidIndex = 1;
      } else if (n.guid == kPsPublicStrings) {
        guidIndex = 2;
      } else {
        auto it = std::find(extra.begin(), extra.end(), n.guid);
        if (it == extra.end()) {
          extra.push_back(n.guid);
          guids.append(reinterpret_cast<const char *>(n.guid.data()), n.guid.size());
          it = extra.end() - 1;
        }
        guidIndex = 3 + static_cast<uint32_t>(it - extra.begin());
      }
      const uint32_t kindAndGuid = guidIndex << 1 | (n.isString ? 1 : 0);
      const uint32_t indexAndKind = static_cast<uint32_t>(i) << 16 | kindAndGuid;
      uint32_t key;
      if (n.isString) {
        Put32(entries, static_cast<uint32_t>(strings.size()));
        const std::string name = n.utf16.substr(0, n.utf16.size() / 2 * 2);
        Put32(strings, static_cast<uint32_t>(name.size()));
        strings += name;
        strings.resize((strings.size() + 3) / 4 * 4, '\0');
        key = NameCrc(name);
      } else {
        Put32(entries, n.number);
        key = n.number;
      }
      Put32(entries, indexAndKind);
      const uint32_t streamId = 0x1000 + (key ^ kindAndGuid) % 0x1F;
      auto b = std::find_if(buckets.begin(), buckets.end(), [&](const auto &x) { return x.first == streamId; });
      if (b == buckets.end()) {
        buckets.emplace_back(streamId, std::string());
        b = buckets.end() - 1;
      }
      Put32(b->second, key);
      Put32(b->second, indexAndKind);
    }
    GsfOutfile *d = GSF_OUTFILE(dir.get());
    Stream(d, "__substg1.0_00020102", guids);
    Stream(d, "__substg1.0_00030102", entries);
    Stream(d, "__substg1.0_00040102", strings);
    std::sort(buckets.begin(), buckets.end());
    for (const auto &[id, data] : buckets) Stream(d, StreamName(Tag(static_cast<uint16_t>(id), kBinary)), data);
    Close(dir);
  }

  const MessageFile &file_;
  bool ok_ = true;
};

}  // namespace

bool WriteMessageFile(const MessageFile &file, std::string &out) {
  out.clear();
  InitGsf();
  Writer w(file);
  if (w.Write(out)) return true;
  out.clear();
  return false;
}

}  // namespace velka::msg
