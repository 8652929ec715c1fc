// The Outlook message file writer on messages built in the test, read back
// with libgsf's compound-file reader: the property stream entries and
// streams of every property type, the headers of messages, attached
// messages, recipients and attachments, the named property map, copied OLE
// storages, and the same bytes for the same message.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "msg_tree.h"
#include "pst/msg_writer.h"

using namespace velka::msg;
using velka::test::Le32;
using velka::test::Tree;

namespace {

std::string U16(const std::string &ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

std::string Written(const MessageFile &file) {
  std::string out;
  EXPECT_TRUE(WriteMessageFile(file, out));
  return out;
}

Property P(uint16_t id, uint16_t type, std::string value, std::vector<std::string> values = {}) {
  return Property{Tag(id, type), std::move(value), std::move(values)};
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

TEST(MsgWriter, NameCrcOfTheSpecimenName) {
  // The CRC and the stream a reader looks for "x-mailer" in (GUID index 3, string kind).
  EXPECT_EQ(NameCrc(U16("x-mailer")), 0xFF504E89u);
  EXPECT_EQ(0x1000 + ((NameCrc(U16("x-mailer")) ^ 7u) % 0x1F), 0x100Fu);
  EXPECT_EQ(NameCrc(""), 0u);
}

// Every kind of property: what its entry says and what its stream holds.
TEST(MsgWriter, EveryPropertyTypeAsEntryAndStream) {
  struct Case {
    Property prop;
    bool kept;
    std::string value8;   // the entry's last 8 bytes
    std::string stream;   // the stream "__substg1.0_<tag>" (fixed-size types have none)
  } cases[] = {
      {P(0x0001, kInt16, Bytes({0x34, 0x12})), true, Bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0}), ""},
      {P(0x0002, kInt32, Bytes({1, 2, 3, 4, 5})), true, Bytes({1, 2, 3, 4, 0, 0, 0, 0}), ""},
      {P(0x0003, kBoolean, Bytes({1})), true, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), ""},
      {P(0x0004, kSysTime, "ABCDEFGH"), true, "ABCDEFGH", ""},
      {P(0x0005, kInt64, "12345678"), true, "12345678", ""},
      {P(0x0006, kFloat64, "\x01\x02\x03\x04\x05\x06\x07\x08"), true, "\x01\x02\x03\x04\x05\x06\x07\x08", ""},
      {P(0x0007, kInt32, ""), false, "", ""},  // no value at all
      {P(0x0010, kString8, "abc"), true, Bytes({4, 0, 0, 0, 0, 0, 0, 0}), "abc"},
      {P(0x0011, kUnicode, U16("abc")), true, Bytes({8, 0, 0, 0, 0, 0, 0, 0}), U16("abc")},
      {P(0x0012, kUnicode, U16("ab") + "x"), true, Bytes({6, 0, 0, 0, 0, 0, 0, 0}), U16("ab")},  // odd byte cut
      {P(0x0013, kString8, ""), false, "", ""},  // a string holds a character at least
      {P(0x0014, kUnicode, ""), false, "", ""},
      {P(0x0015, kBinary, ""), true, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), ""},
      {P(0x0016, kBinary, std::string("\0\1\2", 3)), true, Bytes({3, 0, 0, 0, 0, 0, 0, 0}), std::string("\0\1\2", 3)},
      {P(0x0017, kGuid, "0123456789abcdef"), true, Bytes({16, 0, 0, 0, 0, 0, 0, 0}), "0123456789abcdef"},
      {P(0x0018, kGuid, "0123456789abcde"), false, "", ""},
      {P(0x0019, 0x00FB, "server id"), false, "", ""},  // types a message file cannot hold
      {P(0x001B, 0x00FD, "restriction"), false, "", ""},
      {P(0x001C, kObject, "x"), false, "", ""},
      {P(0x001D, kInt32 | kMulti, "aaaabbbbcc"), true, Bytes({8, 0, 0, 0, 0, 0, 0, 0}), "aaaabbbb"},
      {P(0x001E, kSysTime | kMulti, "12345678"), true, Bytes({8, 0, 0, 0, 0, 0, 0, 0}), "12345678"},
      {P(0x001F, kBoolean | kMulti, "\1"), false, "", ""},
  };
  MessageFile f;
  for (const Case &c : cases) f.message.props.push_back(c.prop);
  Tree t(Written(f));
  ASSERT_TRUE(t.ok);
  auto entries = t.Entries("", 32);
  for (const Case &c : cases) {
    const uint32_t tag = c.prop.tag;
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%08X", tag);
    SCOPED_TRACE(name);
    ASSERT_EQ(entries.count(tag), c.kept ? 1u : 0u);
    if (!c.kept) {
      EXPECT_FALSE(t.Has(name));
      continue;
    }
    EXPECT_EQ(Le32(entries[tag], 4), 6u);  // readable, writable
    EXPECT_EQ(entries[tag].substr(8), c.value8);
    EXPECT_EQ(t.Has(name), FixedSize(TypeOf(tag)) == 0 || (TypeOf(tag) & kMulti));
    if (t.Has(name)) {
      EXPECT_EQ(t.streams[name], c.stream);
    }
  }
  // Only the kept ones, in tag order.
  size_t kept = 0;
  for (const Case &c : cases) kept += c.kept;
  EXPECT_EQ(entries.size(), kept);
  const std::string &stream = t.streams["__properties_version1.0"];
  for (size_t at = 48; at + 16 <= stream.size(); at += 16) EXPECT_LT(Le32(stream, at - 16), Le32(stream, at));
}

TEST(MsgWriter, MultiValuedStringsAndBinaries) {
  MessageFile f;
  f.message.props = {P(0x0020, kUnicode | kMulti, "", {U16("one"), U16("three")}),
                     P(0x0021, kString8 | kMulti, "", {"a", ""}),
                     P(0x0022, kBinary | kMulti, "", {std::string("\0\1", 2), "", "xyz"})};
  Tree t(Written(f));
  auto entries = t.Entries("", 32);
  // Unicode: 4-byte lengths of value streams that end in a terminator.
  EXPECT_EQ(t.streams["__substg1.0_0020101F"], Bytes({8, 0, 0, 0, 12, 0, 0, 0}));
  EXPECT_EQ(t.streams["__substg1.0_0020101F-00000000"], U16("one") + std::string(2, '\0'));
  EXPECT_EQ(t.streams["__substg1.0_0020101F-00000001"], U16("three") + std::string(2, '\0'));
  EXPECT_FALSE(t.Has("__substg1.0_0020101F-00000002"));
  EXPECT_EQ(Le32(entries[0x0020101F], 8), 8u);  // the size of the length stream
  EXPECT_EQ(t.streams["__substg1.0_0021101E"], Bytes({2, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(t.streams["__substg1.0_0021101E-00000001"], std::string(1, '\0'));
  // Binary: 8-byte entries, length and a reserved zero; values as they are.
  EXPECT_EQ(t.streams["__substg1.0_00221102"], Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t.streams["__substg1.0_00221102-00000000"], std::string("\0\1", 2));
  EXPECT_EQ(t.streams["__substg1.0_00221102-00000001"], "");
  EXPECT_EQ(t.streams["__substg1.0_00221102-00000002"], "xyz");
  EXPECT_EQ(Le32(entries[0x00221102], 8), 24u);
}

TEST(MsgWriter, DuplicateIdsAndUnnamedNamedIds) {
  MessageFile f;
  f.names.push_back(Name{kPsPublicStrings, true, 0, U16("k")});
  f.message.props = {P(0x0037, kUnicode, U16("first")), P(0x0037, kString8, "second"),
                     P(0x8000, kInt32, "\1\0\0\0"), P(0x8001, kInt32, "\2\0\0\0")};
  Tree t(Written(f));
  auto entries = t.Entries("", 32);
  EXPECT_EQ(entries.count(0x0037001F), 1u);
  EXPECT_EQ(entries.count(0x0037001E), 0u);
  EXPECT_FALSE(t.Has("__substg1.0_0037001E"));
  EXPECT_EQ(entries.count(0x80000003), 1u);
  EXPECT_EQ(entries.count(0x80010003), 0u);  // no name for it
}

// The headers: 32 bytes for the file's message, 24 for an attached one, 8
// for recipients and attachments; counts and next ids; class ids.
TEST(MsgWriter, StoragesHeadersAndAttachedMessages) {
  MessageFile f;
  f.message.props = {P(0x001A, kString8, "IPM.Note")};
  f.message.recipients = {{P(0x3001, kString8, "Ann")}, {P(0x3001, kString8, "Bob")}, {}};
  Attachment data;
  data.props = {P(0x3707, kString8, "a.txt"), P(0x3701, kBinary, "file bytes"), P(0x3705, kInt32, "\1\0\0\0")};
  Attachment inner;
  inner.props = {P(0x3705, kInt32, "\5\0\0\0"), P(0x3701, kBinary, "dropped: the message is the data")};
  inner.message = std::make_unique<Message>();
  inner.message->props = {P(0x0037, kString8, "inner subject")};
  inner.message->recipients = {{P(0x3001, kString8, "Cy")}};
  Attachment deeper;
  deeper.message = std::make_unique<Message>();
  deeper.message->props = {P(0x0037, kString8, "deepest")};
  inner.message->attachments.push_back(std::move(deeper));
  f.message.attachments.push_back(std::move(data));
  f.message.attachments.push_back(std::move(inner));
  Tree t(Written(f));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.clsids[""], std::string(kMessageClassId.begin(), kMessageClassId.end()));

  const std::string &top = t.streams["__properties_version1.0"];
  ASSERT_GE(top.size(), 32u);
  EXPECT_EQ(top.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(Le32(top, 8), 3u);   // next recipient id
  EXPECT_EQ(Le32(top, 12), 2u);  // next attachment id
  EXPECT_EQ(Le32(top, 16), 3u);
  EXPECT_EQ(Le32(top, 20), 2u);
  EXPECT_EQ(top.substr(24, 8), std::string(8, '\0'));
  EXPECT_EQ((top.size() - 32) % 16, 0u);

  EXPECT_EQ(t.streams["__recip_version1.0_#00000001/__substg1.0_3001001E"], "Bob");
  EXPECT_EQ(t.streams["__recip_version1.0_#00000002/__properties_version1.0"], std::string(8, '\0'));
  EXPECT_EQ(t.streams["__attach_version1.0_#00000000/__substg1.0_37010102"], "file bytes");

  const std::string a1 = "__attach_version1.0_#00000001";
  const std::string sub = a1 + "/__substg1.0_3701000D";
  auto att = t.Entries(a1, 8);
  ASSERT_EQ(att.count(0x3701000D), 1u);
  EXPECT_EQ(Le32(att[0x3701000D], 8), 0xFFFFFFFFu);
  EXPECT_EQ(att.count(0x37010102), 0u);
  EXPECT_FALSE(t.Has(a1 + "/__substg1.0_37010102"));
  EXPECT_EQ(t.clsids[sub], std::string(kMessageClassId.begin(), kMessageClassId.end()));
  const std::string &inHead = t.streams[sub + "/__properties_version1.0"];
  ASSERT_GE(inHead.size(), 24u);
  EXPECT_EQ(Le32(inHead, 16), 1u);
  EXPECT_EQ(Le32(inHead, 20), 1u);
  EXPECT_EQ((inHead.size() - 24) % 16, 0u);
  EXPECT_EQ(t.streams[sub + "/__substg1.0_0037001E"], "inner subject");
  EXPECT_EQ(t.streams[sub + "/__recip_version1.0_#00000000/__substg1.0_3001001E"], "Cy");
  EXPECT_EQ(t.streams[sub + "/__attach_version1.0_#00000000/__substg1.0_3701000D/__substg1.0_0037001E"], "deepest");
  // The named property map lives at the top only.
  EXPECT_EQ(t.children.count(sub + "/__nameid_version1.0"), 0u);
  EXPECT_EQ(t.children.count("__nameid_version1.0"), 1u);
}

TEST(MsgWriter, NamedPropertyMap) {
  const std::array<uint8_t, 16> other = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::array<uint8_t, 16> common = {8, 0x20, 6, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  MessageFile f;
  f.names = {Name{kPsMapi, false, 0x1234, ""},         Name{common, false, 0x8580, ""},
             Name{kPsPublicStrings, true, 0, U16("x-mailer")}, Name{other, true, 0, U16("abc")},
             Name{common, true, 0, U16("abcd")}};
  for (uint16_t i = 0; i < 5; ++i) f.message.props.push_back(P(0x8000 + i, kInt32, "\0\0\0\0"));
  Tree t(Written(f));
  const std::string d = "__nameid_version1.0/";
  // GUIDs beyond the two fixed ones, in the order first named.
  EXPECT_EQ(t.streams[d + "__substg1.0_00020102"],
            std::string(common.begin(), common.end()) + std::string(other.begin(), other.end()));
  // Strings: length, UTF-16 name, padded to four bytes.
  const std::string strings = Bytes({16, 0, 0, 0}) + U16("x-mailer") + Bytes({6, 0, 0, 0}) + U16("abc") +
                              Bytes({0, 0}) + Bytes({8, 0, 0, 0}) + U16("abcd");
  EXPECT_EQ(t.streams[d + "__substg1.0_00040102"], strings);
  // Entries: number or string offset, then index << 16 | GUID index << 1 | kind.
  const std::string entries = Bytes({0x34, 0x12, 0, 0, 2, 0, 0, 0}) +             // PS_MAPI: GUID index 1
                              Bytes({0x80, 0x85, 0, 0, 6, 0, 1, 0}) +             // first extra GUID: 3
                              Bytes({0, 0, 0, 0, 5, 0, 2, 0}) +                   // PS_PUBLIC_STRINGS: 2, string
                              Bytes({20, 0, 0, 0, 9, 0, 3, 0}) +                  // second extra GUID: 4
                              Bytes({32, 0, 0, 0, 7, 0, 4, 0});
  EXPECT_EQ(t.streams[d + "__substg1.0_00030102"], entries);
  // Each name is listed in the stream its hash picks.
  auto bucket = [](uint32_t key, uint32_t guidKind) {
    char name[40];
    std::snprintf(name, sizeof name, "__substg1.0_%04X0102", 0x1000 + (key ^ guidKind) % 0x1F);
    return std::string(name);
  };
  std::map<std::string, std::string> want;
  want[bucket(0x1234, 2)] += Bytes({0x34, 0x12, 0, 0, 2, 0, 0, 0});
  want[bucket(0x8580, 6)] += Bytes({0x80, 0x85, 0, 0, 6, 0, 1, 0});
  uint32_t crc = NameCrc(U16("x-mailer"));
  want[bucket(crc, 5)] += std::string(reinterpret_cast<const char *>(&crc), 4) + Bytes({5, 0, 2, 0});
  crc = NameCrc(U16("abc"));
  want[bucket(crc, 9)] += std::string(reinterpret_cast<const char *>(&crc), 4) + Bytes({9, 0, 3, 0});
  crc = NameCrc(U16("abcd"));
  want[bucket(crc, 7)] += std::string(reinterpret_cast<const char *>(&crc), 4) + Bytes({7, 0, 4, 0});
  for (const auto &[name, data] : want) EXPECT_EQ(t.streams[d + name], data) << name;
  EXPECT_EQ(t.children["__nameid_version1.0"].size(), 3 + want.size());
}

TEST(MsgWriter, EmptyMessageStillHasItsMap) {
  Tree t(Written(MessageFile()));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.streams["__properties_version1.0"].size(), 32u);
  for (const char *s : {"00020102", "00030102", "00040102"})
    EXPECT_EQ(t.streams[std::string("__nameid_version1.0/__substg1.0_") + s], "");
}

// An OLE attachment is a compound file of its own: its tree (class ids
// included) is copied into the attachment's data storage; bytes that are no
// compound file go as plain data.
TEST(MsgWriter, StorageAttachmentsAreCopied) {
  GsfOutput *sink = gsf_output_memory_new();
  GsfOutfile *ole = gsf_outfile_msole_new(sink);
  const guint8 clsid[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole), clsid);
  GsfOutput *s = gsf_outfile_new_child(ole, "Contents", FALSE);
  gsf_output_write(s, 5, reinterpret_cast<const guint8 *>("hello"));
  gsf_output_close(s);
  g_object_unref(s);
  GsfOutput *dir = gsf_outfile_new_child(ole, "Inner", TRUE);
  GsfOutput *big = gsf_outfile_new_child(GSF_OUTFILE(dir), "Big", FALSE);
  std::string large(10000, 'z');
  gsf_output_write(big, large.size(), reinterpret_cast<const guint8 *>(large.data()));
  gsf_output_close(big);
  g_object_unref(big);
  gsf_output_close(dir);
  g_object_unref(dir);
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  std::string compound(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
                       static_cast<size_t>(gsf_output_size(sink)));
  g_object_unref(sink);

  MessageFile f;
  Attachment a;
  a.props = {P(0x3705, kInt32, "\6\0\0\0")};
  a.storage = compound;
  Attachment b;
  b.props = {P(0x3701, kBinary, "old")};
  b.storage = "not a compound file";
  f.message.attachments.push_back(std::move(a));
  f.message.attachments.push_back(std::move(b));
  Tree t(Written(f));
  const std::string obj = "__attach_version1.0_#00000000/__substg1.0_3701000D";
  EXPECT_EQ(t.clsids[obj], std::string(clsid, clsid + 16));
  EXPECT_EQ(t.streams[obj + "/Contents"], "hello");
  EXPECT_EQ(t.streams[obj + "/Inner/Big"], large);
  EXPECT_EQ(Le32(t.Entries("__attach_version1.0_#00000000", 8)[0x3701000D], 8), 0xFFFFFFFFu);
  EXPECT_EQ(t.streams["__attach_version1.0_#00000001/__substg1.0_37010102"], "not a compound file");
}

// The same message gives the same bytes; nothing of the clock goes in (the
// directory entries' times stay zero).
TEST(MsgWriter, SameMessageSameBytes) {
  MessageFile f;
  f.names = {Name{kPsPublicStrings, true, 0, U16("n")}};
  f.message.props = {P(0x0037, kUnicode, U16("subject")), P(0x8000, kBinary, std::string(5000, 'b'))};
  f.message.recipients = {{P(0x3001, kUnicode, U16("r"))}};
  const std::string one = Written(f);
  const std::string two = Written(f);
  EXPECT_EQ(one, two);
  ASSERT_GT(one.size(), 512u);
  EXPECT_EQ(one.substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  // Directory entries (128 bytes each) carry creation and change times at 100 and 108.
  const uint32_t sectorShift = static_cast<unsigned char>(one[0x1E]);
  const uint32_t dirStart = Le32(one, 0x30);
  const size_t dirAt = 512 + (static_cast<size_t>(dirStart) << sectorShift);
  ASSERT_LT(dirAt + 128, one.size());
  int entries = 0;
  for (size_t e = dirAt; e + 128 <= one.size(); e += 128, ++entries) {
    const int type = one[e + 66];  // 1 storage, 2 stream, 5 root; anything else ends the directory
    if (type != 1 && type != 2 && type != 5) break;
    EXPECT_EQ(one.substr(e + 100, 16), std::string(16, '\0')) << entries;
  }
  EXPECT_GE(entries, 8);  // root, 3 streams, a recipient with 2, the map with 4
}
