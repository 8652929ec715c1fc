#include "pst/msg_writer.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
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

// The compound file's sink: a GsfOutput that writes straight into the
// caller's string. libgsf writes the file front to back and seeks back only to
// fill in the header, so the string grows at its end (reserved up front from
// the expected size) and the bytes need no copy once the file is closed.
struct StringSink {
  GsfOutput base;
  std::string *out;
};
struct StringSinkClass {
  GsfOutputClass base;
};

gboolean SinkWrite(GsfOutput *o, size_t n, const guint8 *data) {
  std::string &out = *reinterpret_cast<StringSink *>(o)->out;
  const auto at = static_cast<size_t>(o->cur_offset);
  if (at == out.size()) {
    out.append(reinterpret_cast<const char *>(data), n);
    return TRUE;
  }
  if (at + n > out.size()) out.resize(at + n);
  std::memcpy(out.data() + at, data, n);
  return TRUE;
}
// GsfOutput keeps the offset; a seek past the end is filled in by the next write.
gboolean SinkSeek(GsfOutput *, gsf_off_t, GSeekType) { return TRUE; }
gboolean SinkClose(GsfOutput *) { return TRUE; }

void SinkClassInit(gpointer klass, gpointer) {
  auto *c = static_cast<GsfOutputClass *>(klass);
  c->Write = SinkWrite;
  c->Seek = SinkSeek;
  c->Close = SinkClose;
}

GType SinkType() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(StringSinkClass);
    info.class_init = SinkClassInit;
    info.instance_size = sizeof(StringSink);
    return g_type_register_static(GSF_OUTPUT_TYPE, "VelkaMsgStringSink", &info, GTypeFlags(0));
  }();
  return type;
}

// libgsf registers its object types on first use, without a lock: that
// happens once, here, before any thread writes a file.
void InitGsf() {
  static const bool done = [] {
    gsf_init();
    for (GType t : {SinkType(), gsf_outfile_msole_get_type(), gsf_input_memory_get_type(),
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

// A property as it goes into the file: its value a view into the message.
struct Entry {
  uint32_t tag = 0;
  std::string_view value;
  const std::vector<std::string> *values = nullptr;  // multi-valued strings and binaries
};

// The entry of a property, or nothing when the file cannot hold it.
bool Normalize(const Property &in, size_t names, Entry &out) {
  const uint16_t type = TypeOf(in.tag);
  if (!Holdable(type) || type == kObject) return false;
  if (IdOf(in.tag) >= kFirstNamedId && static_cast<size_t>(IdOf(in.tag) - kFirstNamedId) >= names) return false;
  out.tag = in.tag;
  const std::string_view v = in.value;
  if (type & kMulti) {
    if (size_t n = FixedSize(type)) out.value = v.substr(0, v.size() / n * n);
    else out.values = &in.values;
    return true;
  }
  if (size_t n = FixedSize(type)) {
    out.value = v.substr(0, n);
    return !v.empty();
  }
  out.value = type == kUnicode ? v.substr(0, v.size() / 2 * 2) : v;
  if (type == kGuid) return v.size() == 16;
  // A string property holds at least one character.
  return !((type == kString8 || type == kUnicode) && out.value.empty());
}

// Whether a comes before b among the children of a storage: shorter names
// first, then by the upper-case name (what libgsf sorts by, for the names
// written here).
bool CfbLess(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  auto upper = [](char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

class Writer {
 public:
  explicit Writer(const MessageFile &file) : file_(file) {}

  bool Write(std::string &out) {
    out.reserve(ExpectedSize(file_.message) + 4096);
    GsfPtr sink(g_object_new(SinkType(), nullptr));
    if (!sink) return false;
    reinterpret_cast<StringSink *>(sink.get())->out = &out;
    GsfPtr root(gsf_outfile_msole_new(GSF_OUTPUT(sink.get())));
    if (!root) return false;
    GsfOutfile *dir = GSF_OUTFILE(root.get());
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir), kMessageClassId.data());
    ok_ = true;
    Children kids;
    MessageChildren(file_.message, 32, kids);
    kids.push_back(Child{"__nameid_version1.0", {}, [this](GsfOutfile *d) { Names(d); }, nullptr});
    Emit(dir, kids);
    ok_ = gsf_output_close(GSF_OUTPUT(dir)) && ok_;
    root.reset();
    return ok_ && !out.empty() && gsf_output_size(GSF_OUTPUT(sink.get())) == static_cast<gsf_off_t>(out.size());
  }

 private:
  // One child of a storage: a stream (data) or a storage (fill writes its children).
  struct Child {
    std::string name;
    std::string_view data;
    std::function<void(GsfOutfile *)> fill;
    const guint8 *clsid = nullptr;
  };
  using Children = std::vector<Child>;

  // About the bytes the file of m takes: a directory entry of 128 bytes and
  // the data of every property, rounded up to whole small blocks of 64. An
  // estimate to reserve the output once; nothing depends on it.
  static size_t ExpectedSize(const velka::msg::Message &m) {
    size_t n = 512 + 128 * 2;
    auto props = [&n](const Properties &ps) {
      n += 128 + 16 * ps.size();
      for (const Property &p : ps) {
        if (FixedSize(TypeOf(p.tag)) && !(TypeOf(p.tag) & kMulti)) continue;
        n += 128 + (p.value.size() + 64) / 64 * 64;
        for (const std::string &v : p.values) n += 128 + (v.size() + 64) / 64 * 64;
      }
    };
    props(m.props);
    for (const Properties &r : m.recipients) n += 128, props(r);
    for (const Attachment &a : m.attachments) {
      n += 128 + a.storage.size();
      props(a.props);
      if (a.message) n += ExpectedSize(*a.message);
    }
    return n + n / 32;  // the allocation tables
  }

  // Bytes made here for the file (property streams, length streams, ...); a
  // deque, so that the views of children stay valid while it grows.
  std::string_view Keep(std::string s) {
    made_.push_back(std::move(s));
    return made_.back();
  }

  // Makes the children of dir. libgsf keeps a storage's children in a sorted
  // list and inserts every new one in order: given in descending order, each
  // goes in front, where a long ascending run would walk the whole list.
  void Emit(GsfOutfile *dir, Children &kids) {
    std::vector<Child *> order;
    order.reserve(kids.size());
    for (Child &k : kids) order.push_back(&k);
    std::sort(order.begin(), order.end(), [](const Child *a, const Child *b) { return CfbLess(b->name, a->name); });
    for (Child *each : order) {
      Child &k = *each;
      if (!ok_) return;
      GsfPtr c(gsf_outfile_new_child(dir, k.name.c_str(), k.fill ? TRUE : FALSE));
      if (!c) {
        ok_ = false;
        return;
      }
      GsfOutput *o = GSF_OUTPUT(c.get());
      if (k.fill) {
        if (k.clsid) gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(o), k.clsid);
        k.fill(GSF_OUTFILE(o));
      } else if (!k.data.empty() &&
                 !gsf_output_write(o, k.data.size(), reinterpret_cast<const guint8 *>(k.data.data()))) {
        ok_ = false;
      }
      if (!gsf_output_close(o)) ok_ = false;
    }
  }

  // The property stream of one object (its header in `stream`) and the
  // streams of its variable-length and multi-valued properties, as children
  // of the object's storage. dataObject: whether a data object (an attached
  // message or storage) goes with it.
  void PropertyChildren(const Properties &props, std::string stream, bool dataObject, Children &kids) {
    std::vector<Entry> list;
    list.reserve(props.size() + 1);
    std::unordered_set<uint16_t> seen;
    for (const Property &p : props) {
      Entry n;
      if (dataObject && IdOf(p.tag) == 0x3701) continue;  // the object takes the place of the data
      if (seen.count(IdOf(p.tag)) || !Normalize(p, file_.names.size(), n)) continue;
      seen.insert(IdOf(p.tag));
      list.push_back(n);
    }
    if (dataObject) list.push_back(Entry{Tag(0x3701, kObject), {}, nullptr});
    std::sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    constexpr uint32_t kFlags = 0x06;  // readable, writable
    stream.reserve(stream.size() + 16 * list.size());
    for (const Entry &p : list) {
      const uint16_t type = TypeOf(p.tag);
      Put32(stream, p.tag);
      Put32(stream, kFlags);
      if (!(type & kMulti) && FixedSize(type)) {
        stream.append(p.value);
        stream.append(8 - p.value.size(), '\0');
        continue;
      }
      uint32_t size;
      if (type == kObject) {
        size = 0xFFFFFFFF;
      } else if ((type & kMulti) && !FixedSize(type)) {
        std::string lengths;
        for (size_t i = 0; i < p.values->size(); ++i) {
          std::string_view v = (*p.values)[i];
          if (type == (kUnicode | kMulti)) v = v.substr(0, v.size() / 2 * 2);
          std::string value(v);
          if (type == (kString8 | kMulti)) value.push_back('\0');
          if (type == (kUnicode | kMulti)) value.append(2, '\0');
          Put32(lengths, static_cast<uint32_t>(value.size()));
          if (type == (kBinary | kMulti)) Put32(lengths, 0);
          kids.push_back(Child{StreamName(p.tag) + "-" + Hex8(static_cast<uint32_t>(i)), Keep(std::move(value)), {},
                               nullptr});
        }
        size = static_cast<uint32_t>(lengths.size());
        kids.push_back(Child{StreamName(p.tag), Keep(std::move(lengths)), {}, nullptr});
      } else {
        kids.push_back(Child{StreamName(p.tag), p.value, {}, nullptr});
        size = static_cast<uint32_t>(p.value.size()) + (type == kUnicode ? 2 : type == kString8 ? 1 : 0);
      }
      Put32(stream, size);
      Put32(stream, 0);
    }
    kids.push_back(Child{"__properties_version1.0", Keep(std::move(stream)), {}, nullptr});
  }

  // A message's properties, recipients and attachments as children of its
  // storage. header: 32 for the file's message, 24 for an attached one.
  void MessageChildren(const velka::msg::Message &m, size_t header, Children &kids) {
    std::string stream(8, '\0');
    const auto recipients = static_cast<uint32_t>(m.recipients.size());
    const auto attachments = static_cast<uint32_t>(m.attachments.size());
    Put32(stream, recipients);   // next recipient id
    Put32(stream, attachments);  // next attachment id
    Put32(stream, recipients);
    Put32(stream, attachments);
    stream.resize(header, '\0');
    PropertyChildren(m.props, std::move(stream), false, kids);
    for (uint32_t i = 0; i < recipients; ++i) {
      const velka::msg::Properties &r = m.recipients[i];
      kids.push_back(Child{"__recip_version1.0_#" + Hex8(i), {},
                           [this, &r](GsfOutfile *d) {
                             Children own;
                             PropertyChildren(r, std::string(8, '\0'), false, own);
                             Emit(d, own);
                           },
                           nullptr});
    }
    for (uint32_t i = 0; i < attachments; ++i) {
      const Attachment &a = m.attachments[i];
      kids.push_back(Child{"__attach_version1.0_#" + Hex8(i), {},
                           [this, &a](GsfOutfile *d) {
                             Children own;
                             AttachmentChildren(a, own);
                             Emit(d, own);
                           },
                           nullptr});
    }
  }

  void AttachmentChildren(const Attachment &a, Children &kids) {
    const std::string objectName = StreamName(Tag(0x3701, kObject));
    if (a.message) {
      PropertyChildren(a.props, std::string(8, '\0'), true, kids);
      const velka::msg::Message &inner = *a.message;
      kids.push_back(Child{objectName, {},
                           [this, &inner](GsfOutfile *d) {
                             Children own;
                             MessageChildren(inner, 24, own);
                             Emit(d, own);
                           },
                           kMessageClassId.data()});
      return;
    }
    if (!a.storage.empty()) {
      GsfPtr input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(a.storage.data()),
                                        static_cast<gsf_off_t>(a.storage.size()), FALSE));
      GsfPtr ole(input ? gsf_infile_msole_new(GSF_INPUT(input.get()), nullptr) : nullptr);
      if (ole) {
        PropertyChildren(a.props, std::string(8, '\0'), true, kids);
        auto *source = static_cast<GsfInfile *>(ole.get());
        opened_.push_back(std::move(input));
        opened_.push_back(std::move(ole));
        kids.push_back(Child{objectName, {}, [this, source](GsfOutfile *d) { CopyStorage(source, d, 0); }, nullptr});
        return;
      }
      // No compound file: its bytes go as the attachment's data.
      velka::msg::Properties props;
      for (const Property &p : a.props)
        if (IdOf(p.tag) != 0x3701) props.push_back(p);
      props.push_back(Property{Tag(0x3701, kBinary), a.storage, {}});
      kept_.push_back(std::move(props));
      PropertyChildren(kept_.back(), std::string(8, '\0'), false, kids);
      return;
    }
    PropertyChildren(a.props, std::string(8, '\0'), false, kids);
  }

  // The storages and streams of a compound file into out, with their class ids.
  void CopyStorage(GsfInfile *in, GsfOutfile *out, int depth) {
    guint8 clsid[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(in), clsid))
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), clsid);
    Children kids;
    std::vector<GsfPtr> held;
    const int n = gsf_infile_num_children(in);
    for (int i = 0; i < n; ++i) {
      GsfPtr child(gsf_infile_child_by_index(in, i));
      if (!child) continue;
      const char *name = gsf_input_name(GSF_INPUT(child.get()));
      if (!name) continue;
      auto *c = static_cast<GsfInfile *>(child.get());
      if (gsf_infile_num_children(c) >= 0) {
        if (depth >= 32) continue;
        held.push_back(std::move(child));
        kids.push_back(Child{name, {}, [this, c, depth](GsfOutfile *d) { CopyStorage(c, d, depth + 1); }, nullptr});
        continue;
      }
      GsfInput *src = GSF_INPUT(c);
      const gsf_off_t size = gsf_input_size(src);
      std::string data;
      if (size > 0) {
        data.resize(static_cast<size_t>(size));
        if (!gsf_input_read(src, data.size(), reinterpret_cast<guint8 *>(data.data()))) data.clear();
      }
      kids.push_back(Child{name, Keep(std::move(data)), {}, nullptr});
    }
    Emit(out, kids);
  }

  // The named property map: GUID, entry and string streams, and the streams
  // that find a property id by its name.
  void Names(GsfOutfile *dir) {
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
        const std::string_view name = std::string_view(n.utf16).substr(0, n.utf16.size() / 2 * 2);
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
    Children kids;
    kids.push_back(Child{"__substg1.0_00020102", Keep(std::move(guids)), {}, nullptr});
    kids.push_back(Child{"__substg1.0_00030102", Keep(std::move(entries)), {}, nullptr});
    kids.push_back(Child{"__substg1.0_00040102", Keep(std::move(strings)), {}, nullptr});
    for (auto &[id, data] : buckets)
      kids.push_back(Child{StreamName(Tag(static_cast<uint16_t>(id), kBinary)), Keep(std::move(data)), {}, nullptr});
    Emit(dir, kids);
  }

  const MessageFile &file_;
  bool ok_ = true;
  std::deque<std::string> made_;
  std::deque<velka::msg::Properties> kept_;
  std::vector<GsfPtr> opened_;  // compound files of OLE attachments, read while they are copied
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
