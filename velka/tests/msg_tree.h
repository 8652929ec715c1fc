// Test helper: a compound file (an Outlook message file) read back with
// libgsf's reader, for looking at its streams, storages and class ids.
#pragma once

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velka::test {

inline uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s.at(at + k));
  return v;
}

// A compound file read back: every stream by its path ("a/b/c"), every
// storage's class id, and the children of every storage.
struct Tree {
  std::map<std::string, std::string> streams;
  std::map<std::string, std::string> clsids;
  std::map<std::string, std::vector<std::string>> children;
  bool ok = false;

  explicit Tree(const std::string &bytes) {
    GsfInput *in = gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes.data()),
                                        static_cast<gsf_off_t>(bytes.size()), FALSE);
    GsfInfile *ole = gsf_infile_msole_new(in, nullptr);
    g_object_unref(in);
    if (!ole) return;
    Walk(ole, "");
    g_object_unref(ole);
    ok = true;
  }
  void Walk(GsfInfile *dir, const std::string &path) {
    guint8 id[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), id)) clsids[path] = std::string(id, id + 16);
    auto &kids = children[path];
    for (int i = 0; i < gsf_infile_num_children(dir); ++i) {
      GsfInput *c = gsf_infile_child_by_index(dir, i);
      std::string name = gsf_input_name(c);
      std::string full = path.empty() ? name : path + "/" + name;
      kids.push_back(name);
      if (gsf_infile_num_children(GSF_INFILE(c)) >= 0) {
        Walk(GSF_INFILE(c), full);
      } else {
        std::string data(static_cast<size_t>(gsf_input_size(c)), '\0');
        if (!data.empty()) gsf_input_read(c, data.size(), reinterpret_cast<guint8 *>(data.data()));
        streams[full] = data;
      }
      g_object_unref(c);
    }
  }
  bool Has(const std::string &path) const { return streams.count(path) != 0; }
  // The 16-byte entries of a property stream after its header, by tag.
  std::map<uint32_t, std::string> Entries(const std::string &dir, size_t header) const {
    std::map<uint32_t, std::string> out;
    const std::string &s = streams.at(dir.empty() ? "__properties_version1.0" : dir + "/__properties_version1.0");
    for (size_t at = header; at + 16 <= s.size(); at += 16) out[Le32(s, at)] = s.substr(at, 16);
    return out;
  }
};

}  // namespace velka::test
