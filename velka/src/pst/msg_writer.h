// Outlook message files (.msg): one message in a compound file. The root
// storage holds the message's property stream, one "__substg1.0_" stream per
// variable-length property, a storage per recipient and per attachment (an
// attached message is a storage of its own inside its attachment) and the
// "__nameid_version1.0" storage that names the named properties.
//
// The writer takes the message as it is held in memory (MessageFile) and
// gives the bytes; it knows nothing of where the properties come from. The
// compound file itself is written by libgsf. The same MessageFile always
// gives the same bytes: nothing time-dependent goes into the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velka::msg {

// Property types (the low half of a property tag).
enum PropType : uint16_t {
  kInt16 = 0x0002,
  kInt32 = 0x0003,
  kFloat32 = 0x0004,
  kFloat64 = 0x0005,
  kCurrency = 0x0006,
  kAppTime = 0x0007,
  kError = 0x000A,
  kBoolean = 0x000B,
  kObject = 0x000D,
  kInt64 = 0x0014,
  kString8 = 0x001E,
  kUnicode = 0x001F,
  kSysTime = 0x0040,
  kGuid = 0x0048,
  kBinary = 0x0102,
  kMulti = 0x1000,  // flag: several values of the type
};

constexpr uint32_t Tag(uint16_t id, uint16_t type) { return static_cast<uint32_t>(id) << 16 | type; }
constexpr uint16_t IdOf(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
constexpr uint16_t TypeOf(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }

// Named properties have ids from here on: 0x8000 + their index in MessageFile::names.
inline constexpr uint16_t kFirstNamedId = 0x8000;
inline constexpr size_t kMaxNames = 0x7FFF;

// Bytes of one value of a fixed-size type (multi-valued ones included);
// 0 for the types whose values are streams, and for types a message file
// cannot hold.
size_t FixedSize(uint16_t type);
// Whether a message file can hold a property of this type.
bool Holdable(uint16_t type);

struct Property {
  uint32_t tag = 0;
  // Fixed-size types: the value's bytes as stored (little-endian, at most 8
  // used). Strings: the text without a terminator (8-bit bytes, or UTF-16LE).
  // Binary and GUID: the bytes. Multi-valued fixed-size types: the values one
  // after the other.
  std::string value;
  // Multi-valued strings and binaries: one entry per value, as above.
  std::vector<std::string> values;
};
using Properties = std::vector<Property>;

// The name of a named property.
struct Name {
  std::array<uint8_t, 16> guid{};  // the property set, in the byte order of the file
  bool isString = false;
  uint32_t number = 0;   // numeric names
  std::string utf16;     // string names, UTF-16LE without a terminator
  bool operator==(const Name &) const = default;
};

struct Message;

struct Attachment {
  Properties props;  // the attachment's own, file data (0x37010102) included
  // An attached message, kept as the storage "__substg1.0_3701000D".
  std::unique_ptr<Message> message;
  // An attachment that is a compound file of its own (an OLE object), copied
  // into that storage; bytes that are no compound file go as binary data.
  std::string storage;
};

struct Message {
  Properties props;
  std::vector<Properties> recipients;
  std::vector<Attachment> attachments;
};

struct MessageFile {
  Message message;
  std::vector<Name> names;  // property id kFirstNamedId + i names names[i]
};

// The class id of a message storage, {00020D0B-0000-0000-C000-000000000046},
// in the byte order of the file.
extern const std::array<uint8_t, 16> kMessageClassId;
// The property sets with a fixed place in the named property map.
extern const std::array<uint8_t, 16> kPsMapi, kPsPublicStrings;

// The file's bytes. A property the file cannot hold (an unknown type, an
// empty string, a GUID that is not 16 bytes, a named id without a name) is
// left out; of two properties with the same id the first is kept. False when
// libgsf fails to write the compound file (out is then empty).
bool WriteMessageFile(const MessageFile &file, std::string &out);

// The CRC-32 with which the named property map hashes string names
// (reflected polynomial 0xEDB88320, no inversion before or after).
uint32_t NameCrc(std::string_view utf16le);

}  // namespace velka::msg
