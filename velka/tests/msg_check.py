#!/usr/bin/python3
"""Checks Outlook message files with olefile, a compound-file reader written
elsewhere: the storage tree, the property stream of every message, recipient
and attachment storage, the streams their entries name, and the named
property map. Prints one line per fault and exits 1 when there is any.

Usage: msg_check.py FILE...
"""
import struct
import sys

import olefile

MESSAGE_CLSID = "00020D0B-0000-0000-C000-000000000046"
FIXED = {0x0002: 2, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000A: 4, 0x000B: 1,
         0x0014: 8, 0x0040: 8}
MULTI_FIXED = {0x1002: 2, 0x1003: 4, 0x1004: 4, 0x1005: 8, 0x1006: 8, 0x1007: 8, 0x1014: 8,
               0x1040: 8, 0x1048: 16}
MULTI_VARIABLE = (0x101E, 0x101F, 0x1102)
STREAMS = (0x001E, 0x001F, 0x0102, 0x0048)


class Checker:
    def __init__(self, path):
        self.path = path
        self.faults = []
        self.named_ids = set()

    def fault(self, where, text):
        self.faults.append("%s: %s: %s" % (self.path, "/".join(where) or "root", text))

    def check(self):
        if not olefile.isOleFile(self.path):
            self.fault([], "not a compound file")
            return
        ole = olefile.OleFileIO(self.path)
        self.ole = ole
        if ole.root.clsid != MESSAGE_CLSID:
            self.fault([], "root class id %s" % ole.root.clsid)
        self.message([], ole.root, 32)
        names = self.find(ole.root, "__nameid_version1.0")
        if names is None:
            self.fault([], "no named property map")
        else:
            self.names(["__nameid_version1.0"], names)
        ole.close()

    @staticmethod
    def find(entry, name):
        for kid in entry.kids:
            if kid.name == name:
                return kid
        return None

    def read(self, where):
        return self.ole.openstream("/".join(where)).read()

    def properties(self, where, entry, header):
        """Checks the property stream of one object; returns (header bytes, tags)."""
        stream = self.find(entry, "__properties_version1.0")
        if stream is None or stream.entry_type != olefile.STGTY_STREAM:
            self.fault(where, "no property stream")
            return None, []
        data = self.read(where + ["__properties_version1.0"])
        if len(data) < header or (len(data) - header) % 16:
            self.fault(where, "property stream of %d bytes after a %d-byte header" % (len(data), header))
            return None, []
        tags = []
        named = {kid.name for kid in entry.kids}
        for at in range(header, len(data), 16):
            tag, flags, size, reserved = struct.unpack_from("<IIII", data, at)
            ptype, pid = tag & 0xFFFF, tag >> 16
            tags.append(tag)
            if pid >= 0x8000:
                self.named_ids.add(pid)
            name = "__substg1.0_%08X" % tag
            if ptype in FIXED:
                if name in named:
                    self.fault(where, "fixed-size property %08X has a stream" % tag)
                value = data[at + 8:at + 16]
                if any(value[FIXED[ptype]:]):
                    self.fault(where, "fixed-size property %08X: reserved bytes set" % tag)
                continue
            if reserved:
                self.fault(where, "property %08X: reserved field set" % tag)
            if ptype == 0x000D:
                kid = self.find(entry, name)
                if size != 0xFFFFFFFF or kid is None or kid.entry_type != olefile.STGTY_STORAGE:
                    self.fault(where, "object property %08X without its storage" % tag)
                continue
            if name not in named:
                self.fault(where, "property %08X has no stream" % tag)
                continue
            length = len(self.read(where + [name]))
            if ptype == 0x001F:
                want = length + 2
                if length == 0 or length % 2:
                    self.fault(where, "Unicode string %08X of %d bytes" % (tag, length))
            elif ptype == 0x001E:
                want = length + 1
                if length == 0:
                    self.fault(where, "empty 8-bit string %08X" % tag)
            else:
                want = length
            if ptype == 0x0048 and length != 16:
                self.fault(where, "GUID %08X of %d bytes" % (tag, length))
            if ptype in MULTI_FIXED and length % MULTI_FIXED[ptype]:
                self.fault(where, "multi-valued %08X of %d bytes" % (tag, length))
            if ptype not in STREAMS and ptype not in MULTI_FIXED and ptype not in MULTI_VARIABLE:
                self.fault(where, "property %08X of a type a message file cannot hold" % tag)
            if size != want:
                self.fault(where, "property %08X: size %d, stream %d bytes" % (tag, size, length))
            if ptype in MULTI_VARIABLE:
                self.multi(where, entry, tag, self.read(where + [name]))
        if len(set(t >> 16 for t in tags)) != len(tags):
            self.fault(where, "a property id appears twice")
        # Every property stream of the object belongs to an entry.
        for kid in entry.kids:
            if kid.name.startswith("__substg1.0_") and kid.entry_type == olefile.STGTY_STREAM:
                tag = int(kid.name[12:20], 16)
                if tag not in tags:
                    self.fault(where, "stream %s without a property entry" % kid.name)
        return data[:header], tags

    def multi(self, where, entry, tag, lengths):
        step = 8 if tag & 0xFFFF == 0x1102 else 4
        if len(lengths) % step:
            self.fault(where, "length stream of %08X: %d bytes" % (tag, len(lengths)))
            return
        count = len(lengths) // step
        for i in range(count):
            name = "__substg1.0_%08X-%08X" % (tag, i)
            if self.find(entry, name) is None:
                self.fault(where, "value %d of %08X missing" % (i, tag))
                continue
            length = struct.unpack_from("<I", lengths, i * step)[0]
            if length != len(self.read(where + [name])):
                self.fault(where, "value %d of %08X: length %d" % (i, tag, length))
        if self.find(entry, "__substg1.0_%08X-%08X" % (tag, count)) is not None:
            self.fault(where, "more values of %08X than lengths" % tag)

    def message(self, where, entry, header):
        head, _ = self.properties(where, entry, header)
        recips = sorted(k.name for k in entry.kids if k.name.startswith("__recip_version1.0_#"))
        attachs = sorted(k.name for k in entry.kids if k.name.startswith("__attach_version1.0_#"))
        if head is not None:
            next_recip, next_attach, n_recip, n_attach = struct.unpack_from("<IIII", head, 8)
            if n_recip != len(recips) or n_attach != len(attachs):
                self.fault(where, "header counts %d/%d, storages %d/%d" % (n_recip, n_attach, len(recips),
                                                                             len(attachs)))
            if next_recip < n_recip or next_attach < n_attach:
                self.fault(where, "next ids below the counts")
            if any(head[:8]) or any(head[24:]):
                self.fault(where, "reserved header bytes set")
        for i, name in enumerate(recips):
            if name != "__recip_version1.0_#%08X" % i:
                self.fault(where, "recipient storage %s out of sequence" % name)
            self.properties(where + [name], self.find(entry, name), 8)
        for i, name in enumerate(attachs):
            if name != "__attach_version1.0_#%08X" % i:
                self.fault(where, "attachment storage %s out of sequence" % name)
            kid = self.find(entry, name)
            self.properties(where + [name], kid, 8)
            sub = self.find(kid, "__substg1.0_3701000D")
            if sub is not None and self.find(sub, "__properties_version1.0") is not None:
                if sub.clsid != MESSAGE_CLSID:
                    self.fault(where + [name], "attached message class id %s" % sub.clsid)
                self.message(where + [name, sub.name], sub, 24)

    def names(self, where, entry):
        streams = {k.name: self.read(where + [k.name]) for k in entry.kids}
        guids = streams.get("__substg1.0_00020102")
        entries = streams.get("__substg1.0_00030102")
        strings = streams.get("__substg1.0_00040102")
        if guids is None or entries is None or strings is None:
            self.fault(where, "GUID, entry or string stream missing")
            return
        if len(guids) % 16 or len(entries) % 8:
            self.fault(where, "GUID stream %d bytes, entry stream %d bytes" % (len(guids), len(entries)))
            return
        count = len(entries) // 8
        for pid in self.named_ids:
            if pid - 0x8000 >= count:
                self.fault(where, "property %04X has no name" % pid)
        hashed = {}
        for i in range(count):
            key, info = struct.unpack_from("<II", entries, i * 8)
            index, guid, kind = info >> 16, (info >> 1) & 0x7FFF, info & 1
            if index != i:
                self.fault(where, "entry %d holds index %d" % (i, index))
            if guid < 1 or guid - 3 >= len(guids) // 16:
                self.fault(where, "entry %d: GUID index %d" % (i, guid))
            if kind:
                if key + 4 > len(strings) or key % 4:
                    self.fault(where, "entry %d: string offset %d" % (i, key))
                    continue
                length = struct.unpack_from("<I", strings, key)[0]
                if key + 4 + length > len(strings) or length % 2 or length == 0:
                    self.fault(where, "entry %d: string of %d bytes" % (i, length))
                    continue
                key = crc(strings[key + 4:key + 4 + length])
            stream = "__substg1.0_%04X0102" % (0x1000 + (key ^ (guid << 1 | kind)) % 0x1F)
            hashed.setdefault(stream, []).append(struct.pack("<II", key, info))
        for stream, items in hashed.items():
            if streams.get(stream) != b"".join(items):
                self.fault(where, "hash stream %s does not list its names" % stream)


def crc(data):
    value = 0
    for b in data:
        value ^= b
        for _ in range(8):
            value = (value >> 1) ^ (0xEDB88320 if value & 1 else 0)
    return value


def main():
    faults = 0
    for path in sys.argv[1:]:
        c = Checker(path)
        try:
            c.check()
        except Exception as e:  # a reader failure is a fault of the file
            c.fault([], "olefile: %r" % e)
        for f in c.faults:
            print(f)
        faults += len(c.faults)
    print("%d files, %d faults" % (len(sys.argv) - 1, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
