// PST/OST messages as Outlook message files: GetMail of a thread that turned
// the RFC format off, through the C interface, on the real files of the test
// data and on damaged copies. The files are read back with libgsf here, and
// by two readers written elsewhere: python3-olefile (storage tree, property
// streams and named property map, by msg_check.py) and msgconvert, whose
// RFC 822 rendering must agree with our own RFC 822 export of the same
// message. Those two checks skip when the tools are not installed.
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msg_tree.h"
#include "velka.h"

namespace fs = std::filesystem;
using velka::test::Le32;
using velka::test::Tree;

// libpff loses a column definition when it fails to read the table of a
// damaged folder (libpff_table_read_7c_column_definitions); not ours to fix.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpff_column_definition_initialize\n"; }

namespace {

const std::string kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
const std::string kMessageClassId("\x0B\x0D\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  if (!fs::is_directory(QUARROW_TESTDATA)) return out;
  for (const auto &e : fs::recursive_directory_iterator(QUARROW_TESTDATA)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".pst" || ext == ".ost")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pst_msg_test_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path &p, const std::string &bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int32_t Mail(MailboxHandle h, int32_t f, int32_t m, std::string &out) {
  uint32_t len = 0;
  int32_t r = GetMailLength(h, f, m, &len);
  if (r != OMS_OK) return r;
  out.assign(len, '\0');
  return GetMail(h, f, m, out.data());
}

bool HaveTool(const std::string &test) { return std::system((test + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output and exit status of a shell command.
int Shell(const std::string &cmd, std::string &output) {
  output.clear();
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A string property of a message storage as UTF-8 ("" when it has none).
std::string TextProp(const Tree &t, const std::string &dir, uint16_t id) {
  char name[40];
  const std::string prefix = dir.empty() ? "" : dir + "/";
  std::snprintf(name, sizeof name, "__substg1.0_%04X001F", id);
  if (t.Has(prefix + name)) {
    const std::string &u = t.streams.at(prefix + name);
    gchar *s = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(u.data()), static_cast<glong>(u.size() / 2),
                               nullptr, nullptr, nullptr);
    std::string out = s ? s : "";
    g_free(s);
    return out;
  }
  std::snprintf(name, sizeof name, "__substg1.0_%04X001E", id);
  if (t.Has(prefix + name)) return t.streams.at(prefix + name);
  return "";
}

// One message of the corpus in both forms, with what GetMailProp and the
// attachment calls say of it.
struct Exported {
  std::string path;
  int32_t folder = 0, message = 0;
  std::string msg, rfc;
  std::string subject;
  std::vector<std::string> attachments;  // GetAttach bytes in attachment order
};

// Every message of every corpus file, read once: the message file by a
// thread that turned the RFC format off, the RFC 822 text by one that never
// touched it.
const std::vector<Exported> &Corpus() {
  static const std::vector<Exported> corpus = [] {
    std::vector<Exported> out;
    for (const std::string &path : CorpusFiles()) {
      MailboxHandle h = OpenMailbox(path.c_str());
      if (!IsMailboxHandle(h)) continue;
      for (int32_t f = 0; f < GetFolderCount(h); ++f) {
        FolderInfo fi{};
        if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
        for (int32_t m = 0; m < fi.MessageCount; ++m) {
          Exported e;
          e.path = path;
          e.folder = f;
          e.message = m;
          MessageInfo mi{};
          if (GetMailProp(h, f, m, &mi) != OMS_OK) continue;
          e.subject = FieldText(mi.Subject);
          std::thread([&] {
            GetMailInEMLFormat(0);
            if (Mail(h, f, m, e.msg) != OMS_OK) e.msg.clear();
          }).join();
          if (Mail(h, f, m, e.rfc) != OMS_OK) e.rfc.clear();
          for (int32_t a = 0; a < GetAttachCount(h, f, m); ++a) {
            AttachInfo ai{};
            std::string data;
            uint32_t len = 0;
            if (GetAttachProp(h, f, m, a, &ai) == OMS_OK && GetAttachLength(h, f, m, ai.AttachNumber, &len) == OMS_OK) {
              data.assign(len, '\0');
              if (GetAttach(h, f, m, ai.AttachNumber, data.data()) != OMS_OK) data.clear();
            }
            e.attachments.push_back(std::move(data));
          }
          out.push_back(std::move(e));
        }
      }
      CloseMailbox(h);
    }
    return out;
  }();
  return corpus;
}

// Writes every message file of the corpus to dir as <index>.msg.
void WriteCorpus(const fs::path &dir) {
  const auto &corpus = Corpus();
  for (size_t i = 0; i < corpus.size(); ++i) WriteFile(dir / (std::to_string(i) + ".msg"), corpus[i].msg);
}

std::string Name(const Exported &e) {
  return fs::path(e.path).filename().string() + " folder " + std::to_string(e.folder) + " #" +
         std::to_string(e.message);
}

}  // namespace

// Every message of every test PST/OST is a message file: a compound file
// with the message class id and a property stream, holding the subject
// GetMailProp shows and one storage per attachment with the bytes GetAttach
// gives; with the RFC format on, the same message stays RFC 822 text.
TEST(PstMessageFile, EveryMessageIsAMessageFile) {
  const auto &corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no PST test data";
  int subjects = 0, files = 0, embedded = 0;
  for (const Exported &e : corpus) {
    SCOPED_TRACE(Name(e));
    ASSERT_FALSE(e.msg.empty());
    EXPECT_EQ(e.msg.substr(0, 8), kSignature);
    ASSERT_FALSE(e.rfc.empty());
    EXPECT_NE(e.rfc.substr(0, 8), kSignature);
    EXPECT_NE(e.rfc.find("\r\n\r\n"), std::string::npos);
    Tree t(e.msg);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.clsids[""], kMessageClassId);
    ASSERT_TRUE(t.Has("__properties_version1.0"));
    const std::string &head = t.streams["__properties_version1.0"];
    ASSERT_GE(head.size(), 32u);
    EXPECT_EQ(Le32(head, 20), e.attachments.size());
    std::string subject = TextProp(t, "", 0x0037);
    if (!subject.empty()) {
      // GetMailProp shows the subject on one line, cut to its field.
      std::string line;
      for (char c : subject) line += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
      line.erase(0, line.find_first_not_of(' '));
      line.erase(line.find_last_not_of(' ') + 1);
      EXPECT_EQ(e.subject, line.substr(0, e.subject.size()));
      EXPECT_GE(line.size(), e.subject.size());
      ++subjects;
    }
    for (size_t a = 0; a < e.attachments.size(); ++a) {
      char dir[40];
      std::snprintf(dir, sizeof dir, "__attach_version1.0_#%08zX", a);
      ASSERT_EQ(t.children.count(dir), 1u) << dir;
      const std::string data = std::string(dir) + "/__substg1.0_37010102";
      const std::string object = std::string(dir) + "/__substg1.0_3701000D";
      if (t.Has(data)) {
        EXPECT_EQ(t.streams[data], e.attachments[a]) << dir;
        ++files;
      } else if (t.children.count(object)) {
        // An attached message: a message of its own, with its own header.
        EXPECT_EQ(t.clsids[object], kMessageClassId);
        EXPECT_GE(t.streams[object + "/__properties_version1.0"].size(), 24u);
        ++embedded;
      }
    }
  }
  EXPECT_GT(subjects, 30);
  EXPECT_GT(files, 0);
  EXPECT_GT(embedded, 0);
}

// The length call and the data call agree, and the same message gives the
// same bytes from another handle (after the file was closed and opened
// again, and from a copy of the file). A data call hands out what its
// length call measured even when the thread changed the mode in between.
TEST(PstMessageFile, SameBytesEveryTimeAndLengthAgreesWithData) {
  const auto &corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no PST test data";
  TempDir tmp;
  std::thread([&] {
    GetMailInEMLFormat(0);
    std::string lastPath;
    MailboxHandle h = 0;
    for (const Exported &e : corpus) {
      SCOPED_TRACE(Name(e));
      if (e.path != lastPath) {
        if (IsMailboxHandle(h)) CloseMailbox(h);
        fs::path copy = tmp.path / ("copy" + fs::path(e.path).extension().string());
        fs::copy_file(e.path, copy, fs::copy_options::overwrite_existing);
        h = OpenMailbox(copy.c_str());
        lastPath = e.path;
      }
      ASSERT_TRUE(IsMailboxHandle(h));
      uint32_t len = 0;
      ASSERT_EQ(GetMailLength(h, e.folder, e.message, &len), OMS_OK);
      EXPECT_EQ(len, e.msg.size());
      std::string buf(len + 16, '\x5A');
      GetMailInEMLFormat(1);  // too late for this message: its length was measured
      ASSERT_EQ(GetMail(h, e.folder, e.message, buf.data()), OMS_OK);
      GetMailInEMLFormat(0);
      EXPECT_EQ(buf.substr(len), std::string(16, '\x5A'));  // nothing written past the length
      EXPECT_TRUE(buf.compare(0, len, e.msg) == 0);
    }
    if (IsMailboxHandle(h)) CloseMailbox(h);
  }).join();
}

// GetMailInEMLFormat acts for the thread that calls it: while one thread
// reads message files, another (which never called it, or turned it on)
// reads RFC 822 text from the same file at the same time; other kinds of
// mailbox give their RFC 822 text whatever the mode.
TEST(PstMessageFile, TheModeBelongsToTheCallingThread) {
  const auto &corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no PST test data";
  const Exported &e = corpus.front();
  std::string msgSeen, rfcSeen, plainSeen;
  std::thread a([&] {
    GetMailInEMLFormat(0);
    MailboxHandle h = OpenMailbox(e.path.c_str());
    for (int i = 0; i < 20 && IsMailboxHandle(h); ++i) Mail(h, e.folder, e.message, msgSeen);
    CloseMailbox(h);
  });
  std::thread b([&] {
    GetMailInEMLFormat(-1);
    MailboxHandle h = OpenMailbox(e.path.c_str());
    for (int i = 0; i < 20 && IsMailboxHandle(h); ++i) Mail(h, e.folder, e.message, rfcSeen);
    CloseMailbox(h);
  });
  std::thread c([&] {
    MailboxHandle h = OpenMailbox(e.path.c_str());
    if (IsMailboxHandle(h)) Mail(h, e.folder, e.message, plainSeen);
    CloseMailbox(h);
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(msgSeen, e.msg);
  EXPECT_NE(rfcSeen.substr(0, 8), kSignature);
  EXPECT_NE(plainSeen.substr(0, 8), kSignature);
  EXPECT_FALSE(rfcSeen.empty());
  EXPECT_FALSE(plainSeen.empty());

  TempDir tmp;
  const std::string text = "From: a@example.com\nSubject: plain\n\nbody\n";
  WriteFile(tmp.path / "box", "From a@example.com Thu May  4 03:02:10 2006\n" + text);
  std::thread([&] {
    GetMailInEMLFormat(0);
    MailboxHandle h = OpenMailbox((tmp.path / "box").c_str());
    ASSERT_TRUE(IsMailboxHandle(h));
    std::string got;
    EXPECT_EQ(Mail(h, 0, 0, got), OMS_OK);
    EXPECT_EQ(got, text);
    CloseMailbox(h);
  }).join();
}

// Copies with bytes flipped past the header: a message libpff reads only in
// part still gives a message file (what could be read), else a code; nothing
// crashes, and the other messages stay readable.
TEST(PstMessageFile, DamagedCopiesGiveAFileOrACode) {
  auto paths = CorpusFiles();
  if (paths.empty()) GTEST_SKIP() << "no PST test data";
  TempDir tmp;
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int files = 0, codes = 0;
  std::thread([&] {
    GetMailInEMLFormat(0);
    for (const std::string &path : paths) {
      const std::string clean = ReadFile(path);
      for (int variant = 0; variant < 8; ++variant) {
        std::string bytes = clean;
        for (int k = 0; k < 24; ++k)
          bytes[0x400 + next() % (bytes.size() - 0x400)] ^= static_cast<char>(1 + next() % 255);
        fs::path p = tmp.path / ("damaged" + fs::path(path).extension().string());
        WriteFile(p, bytes);
        MailboxHandle h = OpenMailbox(p.c_str());
        if (!IsMailboxHandle(h)) continue;
        for (int32_t f = 0; f < GetFolderCount(h); ++f) {
          FolderInfo fi{};
          if (GetFolderProp(h, f, &fi) != OMS_OK) continue;
          for (int32_t m = 0; m < fi.MessageCount && m < 100; ++m) {
            std::string out;
            int32_t r = Mail(h, f, m, out);
            if (r != OMS_OK) {
              EXPECT_TRUE(r == OMS_BADMESSAGE || r == OMS_MEMORYALLOCATIONERROR) << r;
              ++codes;
              continue;
            }
            ++files;
            Tree t(out);
            EXPECT_TRUE(t.ok);
            EXPECT_TRUE(t.Has("__properties_version1.0"));
            EXPECT_EQ(t.clsids[""], kMessageClassId);
          }
        }
        CloseMailbox(h);
      }
    }
  }).join();
  EXPECT_GT(files, 0);
  RecordProperty("files", files);
  RecordProperty("codes", codes);
}

// ---- readers written elsewhere ----

TEST(PstMessageFileReaders, OlefileAcceptsEveryFile) {
  if (Corpus().empty()) GTEST_SKIP() << "no PST test data";
  std::string python;
  for (const char *p : {"/usr/bin/python3", "python3"})
    if (HaveTool(std::string(p) + " -c 'import olefile'")) {
      python = p;
      break;
    }
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  TempDir tmp;
  WriteCorpus(tmp.path);
  std::string cmd = python + " " + Quoted(std::string(QUARROW_SOURCE_DIR) + "/velka/tests/msg_check.py");
  for (size_t i = 0; i < Corpus().size(); ++i) cmd += " " + Quoted((tmp.path / (std::to_string(i) + ".msg")).string());
  std::string out;
  EXPECT_EQ(Shell(cmd + " 2>&1", out), 0) << out;
  EXPECT_NE(out.find(std::to_string(Corpus().size()) + " files, 0 faults"), std::string::npos) << out;
}

namespace {

GMimeMessage *ParseMessage(const std::string &text) {
  GMimeStream *s = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser *p = g_mime_parser_new_with_stream(s);
  GMimeMessage *m = g_mime_parser_construct_message(p, nullptr);
  g_object_unref(p);
  g_object_unref(s);
  return m;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The e-mail addresses of a header field, lower case, sorted.
std::vector<std::string> Addresses(GMimeMessage *m, GMimeAddressType type) {
  std::vector<std::string> out;
  InternetAddressList *list = g_mime_message_get_addresses(m, type);
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    std::string addr = Lower(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    if (addr.find('@') != std::string::npos) out.push_back(addr);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Decoded(GMimePart *part) {
  GMimeDataWrapper *w = g_mime_part_get_content(part);
  if (!w) return "";
  GMimeStream *mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(w, mem);
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string out(reinterpret_cast<const char *>(bytes->data), bytes->len);
  g_object_unref(mem);
  return out;
}

// What the comparison looks at in one rendering of a message.
struct Seen {
  std::string subject;
  std::vector<std::string> from, to, cc, bcc;
  bool hasPlain = false;
  std::string plain;  // the text body as UTF-8, LF line ends, trailing white space dropped
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes; sorted
  std::vector<Seen> messages;                               // attached messages
};

Seen Look(GMimeMessage *m);

void LookAt(GMimeObject *o, Seen &s) {
  if (GMIME_IS_MESSAGE_PART(o)) {
    GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    if (inner) s.messages.push_back(Look(inner));
    return;
  }
  if (GMIME_IS_MULTIPART(o)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(o)); ++i)
      LookAt(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), s);
    return;
  }
  if (!GMIME_IS_PART(o)) return;
  GMimePart *part = GMIME_PART(o);
  const char *name = g_mime_part_get_filename(part);
  if (name) {
    s.files.emplace_back(name, Decoded(part));
    return;
  }
  GMimeContentType *ct = g_mime_object_get_content_type(o);
  if (!s.hasPlain && GMIME_IS_TEXT_PART(o) && g_mime_content_type_is_type(ct, "text", "plain")) {
    char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(o));
    std::string t = text ? text : "";
    g_free(text);
    std::string plain;
    for (size_t i = 0; i < t.size(); ++i)
      if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) plain += t[i];
    plain.erase(plain.find_last_not_of(" \t\r\n") + 1);
    s.hasPlain = true;
    s.plain = plain;
  }
}

Seen Look(GMimeMessage *m) {
  Seen s;
  const char *subject = g_mime_message_get_subject(m);
  s.subject = subject ? subject : "";
  s.subject.erase(s.subject.find_last_not_of(" \t") + 1);
  s.from = Addresses(m, GMIME_ADDRESS_TYPE_FROM);
  s.to = Addresses(m, GMIME_ADDRESS_TYPE_TO);
  s.cc = Addresses(m, GMIME_ADDRESS_TYPE_CC);
  s.bcc = Addresses(m, GMIME_ADDRESS_TYPE_BCC);
  if (GMimeObject *body = g_mime_message_get_mime_part(m)) LookAt(body, s);
  std::sort(s.files.begin(), s.files.end());
  return s;
}

// msgconvert's rendering (left) against ours (right). A field msgconvert
// does not fill (a sender or recipients without SMTP addresses, a message
// without a text body) is not compared.
void Compare(const Seen &theirs, const Seen &ours, int &fields) {
  EXPECT_EQ(theirs.subject, ours.subject);
  const std::pair<const std::vector<std::string> *, const std::vector<std::string> *> lines[] = {
      {&theirs.from, &ours.from}, {&theirs.to, &ours.to}, {&theirs.cc, &ours.cc}, {&theirs.bcc, &ours.bcc}};
  for (const auto &[t, o] : lines) {
    if (t->empty()) continue;
    EXPECT_EQ(*t, *o);
    ++fields;
  }
  if (!theirs.plain.empty()) {
    EXPECT_EQ(theirs.plain, ours.plain);
    ++fields;
  }
  EXPECT_EQ(theirs.files, ours.files);
  fields += static_cast<int>(theirs.files.size());
  ASSERT_EQ(theirs.messages.size(), ours.messages.size());
  for (size_t i = 0; i < theirs.messages.size(); ++i) Compare(theirs.messages[i], ours.messages[i], ++fields);
}

}  // namespace

// msgconvert turns every message file back into RFC 822 text; subject,
// sender, recipients, text body, attachment names and bytes and attached
// messages agree with our RFC 822 export of the same message.
TEST(PstMessageFileReaders, MsgconvertAgreesWithTheRfcExport) {
  const auto &corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no PST test data";
  if (!HaveTool("command -v msgconvert")) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
  g_mime_init();
  TempDir tmp;
  WriteCorpus(tmp.path);
  std::string out;
  // One run for all files (it writes N.eml beside N.msg); its warnings about
  // streams it does not know (multi-valued properties) go to the log.
  ASSERT_EQ(Shell("cd " + Quoted(tmp.path.string()) + " && msgconvert *.msg 2>msgconvert.log", out), 0)
      << ReadFile(tmp.path / "msgconvert.log");
  int fields = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(Name(corpus[i]));
    const std::string eml = ReadFile(tmp.path / (std::to_string(i) + ".eml"));
    ASSERT_FALSE(eml.empty());
    GMimeMessage *theirs = ParseMessage(eml);
    GMimeMessage *ours = ParseMessage(corpus[i].rfc);
    ASSERT_TRUE(theirs && ours);
    Compare(Look(theirs), Look(ours), fields);
    g_object_unref(theirs);
    g_object_unref(ours);
  }
  EXPECT_GT(fields, 40);  // the comparison did look at something
}
