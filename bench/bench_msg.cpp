// Outlook message files against RFC 822 text: every message of a PST read
// through libvelka as a message file (the thread turned the RFC format off)
// and as RFC 822 text (the default), the same messages many rounds in one
// process per format (a new handle every round). Each side runs as a process
// of its own (this program with --side), which times its rounds after the
// first open and reports the bytes it got; its peak memory comes from the
// kernel (wait4). The sides alternate, and the medians are compared.
//
// Two more sides measure the least a message file can cost, whoever writes
// it with libgsf from libpff's records: "recipients" reads every message's
// recipient table through libpff (every row, every value: what the file must
// hold and the RFC 822 text takes from the transport header), and "gsf" has
// libgsf make the directory trees of the same message files again (the same
// storages, streams, names and class ids; the bytes go nowhere), nothing else.
//
//   bench_msg [rounds] [file.pst ...]   (defaults: 100 rounds; support.pst and the largest test PST)
//   bench_msg --side msg|rfc|gsf|recipients FILE ROUNDS
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <libpff.h>

#include "bench_common.h"
#include "velka.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One side: opens the file, reads every message `rounds` times in the chosen
// form, prints "seconds messages bytes".
int Side(bool msg, const char *file, long rounds) {
  if (msg) GetMailInEMLFormat(0);
  MailboxHandle h = OpenMailbox(file);
  if (!IsMailboxHandle(h)) return 1;
  std::vector<std::pair<int32_t, int32_t>> messages;
  for (int32_t f = 0; f < GetFolderCount(h); ++f) {
    FolderInfo fi;
    if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
    for (int32_t m = 0; m < fi.MessageCount; ++m) messages.emplace_back(f, m);
  }
  std::string buf;
  long count = 0;
  unsigned long long bytes = 0;
  const auto start = Clock::now();
  for (long r = 0; r < rounds; ++r) {
    // A new handle a round: a handle keeps the last message it produced, and
    // a file of one message would otherwise be produced once. The file stays
    // open in the library (a closed mailbox is kept), so this costs little.
    if (r > 0) {
      CloseMailbox(h);
      h = OpenMailbox(file);
      if (!IsMailboxHandle(h)) return 1;
    }
    for (auto [f, m] : messages) {
      uint32_t len = 0;
      if (GetMailLength(h, f, m, &len) != OMS_OK) continue;
      buf.resize(len);
      if (GetMail(h, f, m, buf.data()) != OMS_OK) continue;
      ++count;
      bytes += len;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  CloseMailbox(h);
  std::printf("%.6f %ld %llu\n", seconds, count, bytes);
  return 0;
}

// A storage or stream of a compound file, as read back.
struct Node {
  std::string name;
  bool storage = false;
  bool hasClsid = false;
  guint8 clsid[16] = {};
  std::string data;
  std::vector<Node> children;
};

void ReadTree(GsfInfile *in, Node &node) {
  node.storage = true;
  node.hasClsid = gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(in), node.clsid);
  for (int i = 0; i < gsf_infile_num_children(in); ++i) {
    GsfInput *c = gsf_infile_child_by_index(in, i);
    if (!c) continue;
    Node child;
    child.name = gsf_input_name(c);
    if (gsf_infile_num_children(GSF_INFILE(c)) >= 0) {
      ReadTree(GSF_INFILE(c), child);
    } else {
      child.data.resize(static_cast<size_t>(gsf_input_size(c)));
      if (!child.data.empty()) gsf_input_read(c, child.data.size(), reinterpret_cast<guint8 *>(child.data.data()));
    }
    node.children.push_back(std::move(child));
    g_object_unref(c);
  }
  // Handed over in descending order, as the library does: libgsf's sorted
  // insertion then puts each child in front.
  std::sort(node.children.begin(), node.children.end(), [](const Node &a, const Node &b) {
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return g_ascii_strcasecmp(a.name.c_str(), b.name.c_str()) > 0;
  });
}

void WriteTree(GsfOutfile *dir, const Node &node) {
  if (node.hasClsid) gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir), node.clsid);
  for (const Node &c : node.children) {
    GsfOutput *o = gsf_outfile_new_child(dir, c.name.c_str(), c.storage);
    if (c.storage) WriteTree(GSF_OUTFILE(o), c);
    else if (!c.data.empty()) gsf_output_write(o, c.data.size(), reinterpret_cast<const guint8 *>(c.data.data()));
    gsf_output_close(o);
    g_object_unref(o);
  }
}

// A sink that keeps nothing: what is left is libgsf's own work.
struct NullSink {
  GsfOutput base;
};
struct NullSinkClass {
  GsfOutputClass base;
};
GType NullSinkType() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(NullSinkClass);
    info.class_init = [](gpointer klass, gpointer) {
      auto *c = static_cast<GsfOutputClass *>(klass);
      c->Write = [](GsfOutput *, size_t, const guint8 *) -> gboolean { return TRUE; };
      c->Seek = [](GsfOutput *, gsf_off_t, GSeekType) -> gboolean { return TRUE; };
      c->Close = [](GsfOutput *) -> gboolean { return TRUE; };
    };
    info.instance_size = sizeof(NullSink);
    return g_type_register_static(GSF_OUTPUT_TYPE, "BenchNullSink", &info, GTypeFlags(0));
  }();
  return type;
}

// libgsf alone: the message files' trees, read once, made again every round.
int GsfSide(const char *file, long rounds) {
  gsf_init();
  GetMailInEMLFormat(0);
  MailboxHandle h = OpenMailbox(file);
  if (!IsMailboxHandle(h)) return 1;
  std::vector<Node> trees;
  unsigned long long entries = 0;
  for (int32_t f = 0; f < GetFolderCount(h); ++f) {
    FolderInfo fi;
    if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      uint32_t len = 0;
      if (GetMailLength(h, f, m, &len) != OMS_OK) continue;
      std::string bytes(len, '\0');
      if (GetMail(h, f, m, bytes.data()) != OMS_OK) continue;
      GsfInput *input = gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes.data()), len, FALSE);
      GsfInfile *ole = gsf_infile_msole_new(input, nullptr);
      if (!ole) return 1;
      trees.emplace_back();
      ReadTree(ole, trees.back());
      g_object_unref(ole);
      g_object_unref(input);
      std::vector<const Node *> todo{&trees.back()};
      while (!todo.empty()) {
        const Node *n = todo.back();
        todo.pop_back();
        ++entries;
        for (const Node &c : n->children) todo.push_back(&c);
      }
    }
  }
  CloseMailbox(h);
  long count = 0;
  const auto start = Clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (const Node &tree : trees) {
      GsfOutput *sink = GSF_OUTPUT(g_object_new(NullSinkType(), nullptr));
      GsfOutfile *root = gsf_outfile_msole_new(sink);
      WriteTree(root, tree);
      gsf_output_close(GSF_OUTPUT(root));
      g_object_unref(root);
      g_object_unref(sink);
      ++count;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // "bytes" here: the directory entries made a round.
  std::printf("%.6f %ld %llu\n", seconds, count, entries * static_cast<unsigned long long>(rounds));
  return 0;
}

void Messages(libpff_item_t *folder, std::vector<std::pair<libpff_item_t *, int>> &out) {
  int n = 0;
  if (libpff_folder_get_number_of_sub_messages(folder, &n, nullptr) == 1)
    for (int i = 0; i < n; ++i) out.emplace_back(folder, i);
  if (libpff_folder_get_number_of_sub_folders(folder, &n, nullptr) != 1) return;
  for (int i = 0; i < n; ++i) {
    libpff_item_t *sub = nullptr;
    if (libpff_folder_get_sub_folder(folder, i, &sub, nullptr) == 1 && sub) Messages(sub, out);  // kept to the end
  }
}

// libpff alone: every message's recipient table, every row and value; the
// item itself is fetched outside the timed part.
int RecipientSide(const char *file, long rounds) {
  libpff_file_t *pff = nullptr;
  libpff_item_t *root = nullptr;
  if (libpff_file_initialize(&pff, nullptr) != 1 || libpff_file_open(pff, file, LIBPFF_OPEN_READ, nullptr) != 1 ||
      libpff_file_get_root_folder(pff, &root, nullptr) != 1)
    return 1;
  std::vector<std::pair<libpff_item_t *, int>> messages;
  Messages(root, messages);
  std::vector<uint8_t> buf;
  long count = 0;
  unsigned long long bytes = 0;
  Clock::duration spent{};
  for (long r = 0; r < rounds; ++r) {
    for (auto [folder, index] : messages) {
      libpff_item_t *item = nullptr;
      if (libpff_folder_get_sub_message(folder, index, &item, nullptr) != 1 || !item) continue;
      const auto start = Clock::now();
      libpff_item_t *recipients = nullptr;
      if (libpff_message_get_recipients(item, &recipients, nullptr) == 1 && recipients) {
        int sets = 0;
        libpff_item_get_number_of_record_sets(recipients, &sets, nullptr);
        for (int s = 0; s < sets; ++s) {
          libpff_record_set_t *set = nullptr;
          if (libpff_item_get_record_set_by_index(recipients, s, &set, nullptr) != 1) continue;
          int entries = 0;
          libpff_record_set_get_number_of_entries(set, &entries, nullptr);
          for (int e = 0; e < entries; ++e) {
            libpff_record_entry_t *entry = nullptr;
            if (libpff_record_set_get_entry_by_index(set, e, &entry, nullptr) != 1) continue;
            size_t size = 0;
            if (libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0) {
              buf.resize(size);
              if (libpff_record_entry_get_data(entry, buf.data(), size, nullptr) == 1) bytes += size;
            }
            libpff_record_entry_free(&entry, nullptr);
          }
          libpff_record_set_free(&set, nullptr);
        }
        libpff_item_free(&recipients, nullptr);
      }
      spent += Clock::now() - start;
      libpff_item_free(&item, nullptr);
      ++count;
    }
  }
  std::printf("%.6f %ld %llu\n", std::chrono::duration<double>(spent).count(), count, bytes);
  return 0;
}

struct Result {
  double seconds = 0;
  long messages = 0;
  unsigned long long bytes = 0;
  long peakKb = 0;
  bool ok = false;
};

Result RunSide(const std::string &self, const char *side, const std::string &file, long rounds) {
  Result out;
  char tmpl[] = "/tmp/bench_msg_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return out;
  close(fd);
  // The child's standard output goes to a file, read back after it ended.
  bench::ProcessRun run = bench::Spawn(
      {"/bin/sh", "-c", "exec \"$0\" --side \"$1\" \"$2\" \"$3\" > \"$4\"", self, side, file, std::to_string(rounds),
       tmpl},
      false);
  if (FILE *f = std::fopen(tmpl, "r")) {
    out.ok = run.ok && std::fscanf(f, "%lf %ld %llu", &out.seconds, &out.messages, &out.bytes) == 3;
    std::fclose(f);
  }
  std::remove(tmpl);
  out.peakKb = run.peakKb;
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--side") == 0) {
    if (std::strcmp(argv[2], "gsf") == 0) return GsfSide(argv[3], std::atol(argv[4]));
    if (std::strcmp(argv[2], "recipients") == 0) return RecipientSide(argv[3], std::atol(argv[4]));
    return Side(std::strcmp(argv[2], "msg") == 0, argv[3], std::atol(argv[4]));
  }
  long rounds = argc > 1 ? std::atol(argv[1]) : 100;
  if (rounds <= 0) rounds = 100;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) {
    const std::string support = std::string(QUARROW_TESTDATA) + "/go-pst/support.pst";
    if (fs::exists(support)) files.push_back(support);
    std::string largest = bench::LargestTestPst(QUARROW_TESTDATA);
    if (!largest.empty() && largest != support) files.push_back(largest);
  }
  if (files.empty()) {
    std::fprintf(stderr, "no PST given and none in %s\n", QUARROW_TESTDATA);
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  constexpr int kAlternations = 5;
  int worst = 0;
  const char *const kSides[] = {"msg", "rfc", "gsf", "recipients"};
  constexpr int kSideCount = 4;
  for (const std::string &file : files) {
    std::vector<double> times[kSideCount];
    long peaks[kSideCount] = {};
    Result last[kSideCount];
    for (int i = 0; i < kAlternations; ++i) {
      // Rotate which side goes first, so none always meets a warm cache.
      for (int k = 0; k < kSideCount; ++k) {
        const int side = (i + k) % kSideCount;
        Result r = RunSide(self, kSides[side], file, rounds);
        if (!r.ok) {
          std::fprintf(stderr, "the %s side failed on %s\n", kSides[side], file.c_str());
          return 1;
        }
        times[side].push_back(r.seconds);
        peaks[side] = std::max(peaks[side], r.peakKb);
        last[side] = r;
      }
    }
    const Result &msg = last[0], &rfc = last[1], &gsf = last[2], &recip = last[3];
    const double m = bench::Median(times[0]), t = bench::Median(times[1]);
    const double g = bench::Median(times[2]), p = bench::Median(times[3]);
    const double ratio = m / t;
    auto perMessage = [](double s, const Result &r) { return 1000 * s / static_cast<double>(r.messages); };
    std::printf("%s: %ld rounds of %ld messages, medians of %d runs each\n", fs::path(file).filename().c_str(),
                rounds, msg.messages / rounds, kAlternations);
    std::printf("  message files: %.3f s (%.3f ms a message), %.1f MB written a round, peak %.1f MB\n", m,
                perMessage(m, msg), msg.bytes / 1e6 / static_cast<double>(rounds), peaks[0] / 1024.0);
    std::printf("  RFC 822 text:  %.3f s (%.3f ms a message), %.1f MB written a round, peak %.1f MB\n", t,
                perMessage(t, rfc), rfc.bytes / 1e6 / static_cast<double>(rounds), peaks[1] / 1024.0);
    std::printf("  message files cost %.2fx the RFC 822 text (target: at most 1.5x)%s\n", ratio,
                ratio <= 1.5 ? "" : "  ** over the target **");
    const double entries = static_cast<double>(gsf.bytes) / static_cast<double>(gsf.messages);
    std::printf("  least cost of a message file from libpff with libgsf: %.2fx the RFC 822 text\n", (g + p) / t);
    std::printf("    libpff reading the recipient tables: %.3f ms a message (%.2fx the RFC 822 text)\n",
                perMessage(p, recip), p / t);
    std::printf("    libgsf making the same trees, bytes thrown away: %.3f ms a message (%.2fx), %.0f entries a "
                "message, %.2f us an entry\n",
                perMessage(g, gsf), g / t, entries, 1e6 * g / static_cast<double>(gsf.bytes));
    if (ratio > 1.5) worst = 3;
  }
  return worst;
}
