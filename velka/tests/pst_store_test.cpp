// PST and OST stores through the C interface, on the real files of the test
// data: every file opens and keeps the folder rules; folders, counts and
// subjects agree with pffexport; GetMail read back with GMime agrees with
// GetMailProp and GetAttachProp; truncated, damaged and foreign-encrypted
// copies answer codes; handles work side by side in threads.
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velka.h"

namespace fs = std::filesystem;

// libpff loses a column definition when it fails to read the table of a
// damaged folder (libpff_table_read_7c_column_definitions); not ours to fix.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpff_column_definition_initialize\n"; }

namespace {

// Sorting gives a fixed order, so runs and the thread test walk the files the same way. Only
// regular files ending in .pst or .ost are taken.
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

// The strict comparison keeps the first of several files of equal size. An empty list gives an
// empty path.
std::string Largest(const std::vector<std::string> &files) {
  std::string best;
  uintmax_t size = 0;
  for (const std::string &f : files)
    if (fs::file_size(f) > size) size = fs::file_size(f), best = f;
  return best;
}

struct Handle {
  MailboxHandle h;
  // OpenMailbox gives either a handle or a result code in the same type. The destructor closes
  // only a real handle, so a failed open is never closed.
  explicit Handle(const std::string &path) : h(OpenMailbox(path.c_str())) {}
  ~Handle() {
    if (IsMailboxHandle(h)) CloseMailbox(h);
  }
  bool ok() const { return IsMailboxHandle(h); }
};

// A private temp folder, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters of the template in place, which needs the writable buffer
    // from data().
    std::string tmpl = (fs::temp_directory_path() / "pst_test_XXXXXX").string();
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

// The length is fetched first, and the buffer is sized to it before GetMail fills it. A failing
// length call returns its code and leaves out untouched.
int32_t Mail(MailboxHandle h, int32_t f, int32_t m, std::string &out) {
  uint32_t len = 0;
  int32_t r = GetMailLength(h, f, m, &len);
  if (r != OMS_OK) return r;
  out.assign(len, '\0');
  return GetMail(h, f, m, out.data());
}

int32_t Body(MailboxHandle h, int32_t f, int32_t m, std::string &out) {
  uint32_t len = 0;
  int32_t r = GetMailBodyLength(h, f, m, &len);
  if (r != OMS_OK) return r;
  out.assign(len, '\0');
  return GetMailBody(h, f, m, out.data());
}

std::vector<std::string> Split(const std::string &s, const std::string &sep) {
  std::vector<std::string> out;
  // An empty input gives no element at all rather than one empty string. A separator at the end
  // gives a trailing empty element. Example: "a, b" split on ", " gives "a" and "b".
  if (s.empty()) return out;
  size_t pos = 0;
  while (true) {
    size_t next = s.find(sep, pos);
    out.push_back(s.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  return out;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Unfolds header text. Runs of bytes up to ' ' become one space, and leading and trailing runs
// vanish. Example: "  Re:\r\n\thi " gives "Re: hi".
std::string OneLine(const std::string &s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// At most 261 bytes, whole characters: what a record field holds.
std::string FieldCut(const std::string &s) {
  // Checks the byte just past the limit: if it is a UTF-8 continuation byte (10xxxxxx), the cut
  // moves back until it lands on the start of a character. Example: when a two-byte character
  // starts at byte 260, n stops at 260 and the result has 260 bytes.
  if (s.size() <= 261) return s;
  size_t n = 261;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Everything a walk over one handle sees, for comparing runs.
std::string Digest(MailboxHandle h) {
  std::ostringstream d;
  int32_t folders = GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi{};
    // Return codes go into the digest beside the values, so a different error answer on a later
    // run shows up too.
    d << "F" << GetFolderProp(h, f, &fi) << FieldText(fi.FolderPath) << "/" << fi.MessageCount;
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      MessageInfo mi{};
      d << "M" << GetMailProp(h, f, m, &mi) << FieldText(mi.Subject) << FieldText(mi.FromAddress) << mi.MessageDate;
      std::string text, body;
      // Only the mail text before the first "boundary=" is hashed.
      d << Mail(h, f, m, text) << ":" << std::hash<std::string>()(text.substr(0, text.find("boundary=")))
        << Body(h, f, m, body) << ":" << std::hash<std::string>()(body);
      int32_t n = GetAttachCount(h, f, m);
      for (int32_t a = 0; a < n; ++a) {
        AttachInfo ai{};
        uint32_t len = 0;
        // The length is asked with ai.AttachNumber, the number the record reports, not with the
        // loop index a.
        d << "A" << GetAttachProp(h, f, m, a, &ai) << FieldText(ai.AttachName)
          << GetAttachLength(h, f, m, ai.AttachNumber, &len) << len;
      }
    }
  }
  return d.str();
}

TEST(PstStore, EveryCorpusFileOpensAndKeepsTheFolderRules) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    Handle box(path);
    // A failed open carries its result code in the handle, which ResultText turns into words for
    // the failure message.
    ASSERT_TRUE(box.ok()) << ResultText(static_cast<int32_t>(box.h));
    int32_t folders = GetFolderCount(box.h);
    ASSERT_GT(folders, 0);
    std::map<int32_t, int32_t> indexOfId;
    std::vector<std::string> paths;
    for (int32_t f = 0; f < folders; ++f) {
      FolderInfo fi{};
      ASSERT_EQ(GetFolderProp(box.h, f, &fi), OMS_OK);
      EXPECT_EQ(fi.FolderNumber, f);
      std::string name = FieldText(fi.FolderName), fpath = FieldText(fi.FolderPath);
      paths.push_back(fpath);
      if (f == 0) {
        EXPECT_EQ(fpath, name);
      } else {
        // Folders must come after their parents. A parent missing from the map has not been seen
        // yet.
        ASSERT_TRUE(indexOfId.count(fi.ParentId)) << "parent of " << fpath << " comes later";
        std::string level = name;
        // A backslash inside a folder name becomes an underscore in the path, because the
        // backslash separates the levels.
        std::replace(level.begin(), level.end(), '\\', '_');
        EXPECT_EQ(fpath, paths[indexOfId[fi.ParentId]] + "\\" + level);
      }
      // Folder ids must be unique; a second emplace with the same id would fail.
      EXPECT_TRUE(indexOfId.emplace(fi.FolderId, f).second) << "FolderId twice";
      for (int32_t m = 0; m < fi.MessageCount; ++m) {
        MessageInfo mi{};
        ASSERT_EQ(GetMailProp(box.h, f, m, &mi), OMS_OK) << fpath << " #" << m;
        std::string text, body;
        ASSERT_EQ(Mail(box.h, f, m, text), OMS_OK);
        EXPECT_FALSE(text.empty());
        ASSERT_EQ(Body(box.h, f, m, body), OMS_OK);
        EXPECT_TRUE(g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr));
        int32_t attachments = GetAttachCount(box.h, f, m);
        ASSERT_GE(attachments, 0);
        // The HasAttachments flag in the record must agree with the attachment count.
        EXPECT_EQ(mi.HasAttachments != 0, attachments > 0);
        for (int32_t a = 0; a < attachments; ++a) {
          AttachInfo ai{};
          ASSERT_EQ(GetAttachProp(box.h, f, m, a, &ai), OMS_OK);
          uint32_t len = 0;
          ASSERT_EQ(GetAttachLength(box.h, f, m, ai.AttachNumber, &len), OMS_OK);
          std::string data(len, '\0');
          EXPECT_EQ(GetAttach(box.h, f, m, ai.AttachNumber, data.data()), OMS_OK);
        }
      }
      MessageInfo mi{};
      // The index just past the last message must answer OMS_BADMESSAGE.
      EXPECT_EQ(GetMailProp(box.h, f, fi.MessageCount, &mi), OMS_BADMESSAGE);
    }
    FolderInfo fi{};
    // The index equal to the folder count must answer OMS_FOLDERNOTFOUND.
    EXPECT_EQ(GetFolderProp(box.h, folders, &fi), OMS_FOLDERNOTFOUND);
    ASSERT_EQ(GetFolderProp(box.h, 0, &fi), OMS_OK);
    // The top folder's parent id must name no folder of the store.
    EXPECT_EQ(indexOfId.count(fi.ParentId), 0u) << "the top folder's parent is a folder";
  }
}

TEST(PstStore, PasswordFlaggedFileOpens) {
  // The file is flagged with a password, yet it must open and show its items without one.
  std::string path = std::string(QUARROW_TESTDATA) + "/java-libpst/passworded.pst";
  if (!fs::exists(path)) GTEST_SKIP() << "no passworded.pst";
  Handle box(path);
  ASSERT_TRUE(box.ok());
  int32_t items = 0;
  for (int32_t f = 0; f < GetFolderCount(box.h); ++f) {
    FolderInfo fi{};
    ASSERT_EQ(GetFolderProp(box.h, f, &fi), OMS_OK);
    items += fi.MessageCount;
  }
  EXPECT_GT(items, 0);
}

// ---- against pffexport ----

bool HaveTool(const char *name) {
  // The shell builtin command -v exits 0 only when the tool is found on the PATH.
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string Quoted(const std::string &s) {
  std::string out = "'";
  // Each single quote becomes '\'' (close quote, escaped quote, open quote). Example: it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Subject line of an item folder written by pffexport ("" when it has none).
bool ExportedSubject(const fs::path &itemDir, std::string &subject) {
  for (const auto &e : fs::directory_iterator(itemDir)) {
    if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
    std::istringstream in(ReadFile(e.path()));
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 is a prefix test. Only the first Subject line of the first .txt file
      // found counts.
      if (line.rfind("Subject:", 0) == 0) {
        subject = OneLine(line.substr(8));
        return true;
      }
    }
  }
  return false;
}

TEST(PstStore, AgreesWithPffexport) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  if (!HaveTool("pffexport")) GTEST_SKIP() << "pffexport (pff-tools) is not installed";
  // Item folders of the export are a name of letters followed by five digits, counting from 1.
  // Example: Item00003 stands for message index 2.
  static const std::regex kItemDir("^[A-Za-z]+([0-9]{5})$");
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    TempDir tmp;
    fs::path target = tmp.path / "x";
    std::string cmd = "pffexport -q -l " + Quoted((tmp.path / "log").string()) + " -t " + Quoted(target.string()) +
                      " " + Quoted(path) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // pffexport writes below the target name with ".export" appended.
    fs::path root = target.string() + ".export";

    // Our folders by their path below the top folder, "/" separated.
    Handle box(path);
    ASSERT_TRUE(box.ok());
    std::map<std::string, std::pair<int32_t, int32_t>> ours;  // path -> (index, count)
    int64_t ourItems = 0;
    // The top folder is left out, since the export has no folder for it. Its items are counted on
    // their own after the loop.
    for (int32_t f = 1; f < GetFolderCount(box.h); ++f) {
      FolderInfo fi{};
      ASSERT_EQ(GetFolderProp(box.h, f, &fi), OMS_OK);
      std::string p = FieldText(fi.FolderPath);
      // Drops the top folder's name. Example: "Top\Inbox\Sub" becomes "Inbox/Sub". With no
      // backslash, npos + 1 is 0 and the path stays whole.
      p = p.substr(p.find('\\') + 1);
      std::replace(p.begin(), p.end(), '\\', '/');
      ours[p] = {f, fi.MessageCount};
      ourItems += fi.MessageCount;
    }
    FolderInfo top{};
    ASSERT_EQ(GetFolderProp(box.h, 0, &top), OMS_OK);
    ourItems += top.MessageCount;

    // Its folders, and the items it exported, by folder.
    std::set<std::string> theirs;
    int64_t exported = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_directory()) continue;
      std::smatch m;
      std::string name = it->path().filename().string();
      bool hasFile = false;
      for (const auto &c : fs::directory_iterator(it->path())) hasFile |= c.is_regular_file();
      // A directory counts as an item only when its name matches and it holds at least one file. A
      // folder whose name happens to match but holds only subfolders stays a folder.
      if (std::regex_match(name, m, kItemDir) && hasFile) {
        it.disable_recursion_pending();  // attachments below are not folders
        ++exported;
        std::string folder = fs::relative(it->path().parent_path(), root).string();
        int32_t index = 0;
        // The relative path "." means the item lies directly below the export root, that is, in
        // the top folder with index 0.
        if (folder != ".") {
          ASSERT_TRUE(ours.count(folder)) << folder;
          index = ours[folder].first;
        }
        int32_t n = std::stoi(m[1]) - 1;
        MessageInfo mi{};
        ASSERT_EQ(GetMailProp(box.h, index, n, &mi), OMS_OK) << folder << " #" << n;
        std::string subject;
        if (ExportedSubject(it->path(), subject)) {
          // The record keeps at most 261 bytes of subject, so the exported subject is cut the same
          // way before comparing.
          EXPECT_EQ(FieldText(mi.Subject), FieldCut(subject)) << folder;
        }
        continue;
      }
      theirs.insert(fs::relative(it->path(), root).string());
    }
    std::set<std::string> ourNames;
    for (const auto &[p, v] : ours) ourNames.insert(p);
    EXPECT_EQ(ourNames, theirs);

    // Items pffexport leaves out (posts, ...) it names in its log.
    std::istringstream log(ReadFile(tmp.path / "log"));
    std::string line;
    int64_t skipped = 0;
    while (std::getline(log, line)) skipped += line.rfind("Skipped export of item", 0) == 0;
    // Every item must be either exported or named as skipped in the log.
    EXPECT_EQ(ourItems, exported + skipped);
  }
}

// ---- GetMail read back ----

std::vector<std::string> Addresses(InternetAddressList *list) {
  // Only mailboxes count, and groups are passed over. Addresses are lowercased and sorted, so
  // order and case do not matter. A null list gives an empty vector.
  std::vector<std::string> out;
  if (!list) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) out.push_back(Lower(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  for (auto &s : v) s = Lower(s);
  std::sort(v.begin(), v.end());
  return v;
}

// Callback for g_mime_message_foreach. Leaf parts give their file name, and attached messages give
// the filename parameter of their disposition.
void CollectNames(GMimeObject *parent, GMimeObject *part, gpointer data) {
  auto *names = static_cast<std::vector<std::string> *>(data);
  const char *fn = nullptr;
  if (GMIME_IS_PART(part)) fn = g_mime_part_get_filename(GMIME_PART(part));
  else if (GMIME_IS_MESSAGE_PART(part)) fn = g_mime_object_get_content_disposition_parameter(part, "filename");
  if (fn) names->push_back(fn);
}

TEST(PstStore, GetMailReadsBackAsGetMailPropSays) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  g_mime_init();
  int checked = 0, fullRecords = 0;
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    // fresh is used only for GetMail, so its text shows whether reading the properties first
    // changes the output.
    Handle box(path), fresh(path);
    ASSERT_TRUE(box.ok() && fresh.ok());
    for (int32_t f = 0; f < GetFolderCount(box.h); ++f) {
      FolderInfo fi{};
      ASSERT_EQ(GetFolderProp(box.h, f, &fi), OMS_OK);
      for (int32_t m = 0; m < fi.MessageCount; ++m) {
        SCOPED_TRACE(FieldText(fi.FolderPath) + " #" + std::to_string(m));
        MessageInfo mi{};
        ASSERT_EQ(GetMailProp(box.h, f, m, &mi), OMS_OK);
        std::string text, alone;
        ASSERT_EQ(Mail(box.h, f, m, text), OMS_OK);
        // GetMail without GetMailProp before it reads less, and gives the same
        // text, byte for byte (a backup of an unchanged mailbox is the same).
        ASSERT_EQ(Mail(fresh.h, f, m, alone), OMS_OK);
        EXPECT_EQ(alone, text);
        GMimeStream *s = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        GMimeParser *p = g_mime_parser_new_with_stream(s);
        GMimeMessage *msg = g_mime_parser_construct_message(p, nullptr);
        g_object_unref(p);
        g_object_unref(s);
        ASSERT_NE(msg, nullptr);

        const char *subject = g_mime_message_get_subject(msg);
        // The subject is unfolded and cut like the record field. A missing subject counts as
        // empty.
        EXPECT_EQ(FieldText(mi.Subject), FieldCut(OneLine(subject ? subject : "")));
        std::string from = FieldText(mi.FromAddress);
        // Only a single address is compared: the record text must contain an '@' and no comma.
        if (from.find('@') != std::string::npos && from.find(',') == std::string::npos) {
          auto list = Addresses(g_mime_message_get_from(msg));
          EXPECT_EQ(list, std::vector<std::string>{Lower(from)});
        }
        // The recipients: all of them where the record holds all of them; in a
        // full record (cut at its size) every whole address but the last.
        struct Line {
          const char *field;
          GMimeAddressType type;
        } lines[] = {{mi.ToAddress, GMIME_ADDRESS_TYPE_TO},
                     {mi.CcAddresses, GMIME_ADDRESS_TYPE_CC},
                     {mi.BccAddresses, GMIME_ADDRESS_TYPE_BCC}};
        for (const Line &l : lines) {
          // strnlen is bounded by the field size, because a full field may carry no terminating
          // zero.
          std::string want(l.field, strnlen(l.field, VELKA_TEXT_FIELD));
          std::vector<std::string> text = Addresses(g_mime_message_get_addresses(msg, l.type));
          // Records shorter than 250 bytes hold every address, so the lists must match exactly.
          // Longer ones may end in a cut address, which is dropped before checking that the others
          // appear in the mail.
          if (want.size() < 250) {
            EXPECT_EQ(text, Sorted(Split(want, ", ")));
            continue;
          }
          std::vector<std::string> whole = Split(want, ", ");
          whole.pop_back();
          for (const std::string &a : whole) EXPECT_TRUE(std::binary_search(text.begin(), text.end(), Lower(a))) << a;
          ++fullRecords;
        }

        std::vector<std::string> names;
        g_mime_message_foreach(msg, CollectNames, &names);
        std::vector<std::string> listed;
        int32_t n = GetAttachCount(box.h, f, m);
        for (int32_t a = 0; a < n; ++a) {
          AttachInfo ai{};
          ASSERT_EQ(GetAttachProp(box.h, f, m, a, &ai), OMS_OK);
          if (ai.AttachName[0]) listed.push_back(FieldText(ai.AttachName));
        }
        // Parts of attached messages carry names too; the message's own are all among them.
        for (const std::string &name : listed) {
          auto it = std::find(names.begin(), names.end(), name);
          EXPECT_NE(it, names.end()) << name;
          if (it != names.end()) names.erase(it);
        }
        g_object_unref(msg);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  // This needs at least one record in the data that was filled to its size.
  EXPECT_GT(fullRecords, 0);  // the drafts with hundreds of recipients
}

// ---- broken files ----

TEST(PstStore, TruncatedCopiesAnswerACode) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  std::string bytes = ReadFile(Largest(files));
  TempDir tmp;
  struct Case {
    size_t size;
    int32_t code;
  } cases[] = {{0, OMS_UNDEFINEDSTORAGEFILE},
               {3, OMS_UNDEFINEDSTORAGEFILE},
               {100, OMS_INVALIDSTORAGEVERSION},
               {0x300, OMS_INVALIDSTORAGEVERSION},
               {bytes.size() / 2, OMS_INVALIDSTORAGEVERSION},
               {bytes.size() - 1, OMS_INVALIDSTORAGEVERSION}};
  for (const Case &c : cases) {
    fs::path p = tmp.path / ("cut" + std::to_string(c.size) + ".pst");
    WriteFile(p, bytes.substr(0, c.size));
    MailboxHandle h = OpenMailbox(p.c_str());
    EXPECT_FALSE(IsMailboxHandle(h)) << c.size;
    // On failure the handle value is the result code itself.
    EXPECT_EQ(static_cast<int32_t>(h), c.code) << c.size;
    if (IsMailboxHandle(h)) CloseMailbox(h);
  }
}

TEST(PstStore, ForeignEncryptionAnswersACode) {
  std::string path = std::string(QUARROW_TESTDATA) + "/pstsdk/sample1.pst";  // Unicode
  if (!fs::exists(path)) GTEST_SKIP() << "no sample1.pst";
  std::string bytes = ReadFile(path);
  // 0x201 is the encryption byte of the header for version 20 and up, as Header in pst_parts_test
  // writes it.
  bytes[0x201] = 0x10;  // encryption method this store does not know
  TempDir tmp;
  WriteFile(tmp.path / "enc.pst", bytes);
  EXPECT_EQ(OpenMailbox((tmp.path / "enc.pst").c_str()), static_cast<MailboxHandle>(OMS_INVALIDSTORAGEVERSION));
}

// Copies with bytes flipped past the header: every call answers, nothing
// crashes or hangs, a failing message answers OMS_BADMESSAGE and the ones
// after it are still answered.
TEST(PstStore, DamagedCopiesAnswerCodes) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  TempDir tmp;
  uint32_t seed = 12345;
  // A fixed seed makes the damage the same on every run, so a failure can be reproduced.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::set<int32_t> allowed = {OMS_OK, OMS_BADMESSAGE, OMS_NOATTACH, OMS_FOLDERNOTFOUND,
                                     OMS_MEMORYALLOCATIONERROR};
  int opened = 0, failures = 0;
  for (const std::string &path : files) {
    std::string clean = ReadFile(path);
    for (int variant = 0; variant < 12; ++variant) {
      std::string bytes = clean;
      // Only bytes past the first 0x400 are flipped, so the header checks still pass and the
      // damage reaches the folder and message data. XOR with 1 to 255 always changes the byte.
      for (int k = 0; k < 24; ++k) bytes[0x400 + next() % (bytes.size() - 0x400)] ^= static_cast<char>(1 + next() % 255);
      fs::path p = tmp.path / "damaged.pst";
      WriteFile(p, bytes);
      MailboxHandle h = OpenMailbox(p.c_str());
      if (!IsMailboxHandle(h)) {
        EXPECT_LE(h, 3840u);
        continue;
      }
      ++opened;
      int32_t folders = GetFolderCount(h);
      for (int32_t f = 0; f < folders; ++f) {
        FolderInfo fi{};
        ASSERT_EQ(GetFolderProp(h, f, &fi), OMS_OK);
        // At most 200 messages per folder are read, which keeps the run time bounded over 12
        // variants of each file.
        for (int32_t m = 0; m < fi.MessageCount && m < 200; ++m) {
          MessageInfo mi{};
          int32_t r = GetMailProp(h, f, m, &mi);
          EXPECT_TRUE(allowed.count(r)) << r;
          std::string text;
          r = Mail(h, f, m, text);
          EXPECT_TRUE(allowed.count(r)) << r;
          // Counts the messages whose mail text failed, for the test report.
          failures += r != OMS_OK;
          r = Body(h, f, m, text);
          EXPECT_TRUE(allowed.count(r)) << r;
          if (r == OMS_OK) {
            EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
          }
          int32_t n = GetAttachCount(h, f, m);
          for (int32_t a = 0; a < n; ++a) {
            AttachInfo ai{};
            if (GetAttachProp(h, f, m, a, &ai) != OMS_OK) continue;
            uint32_t len = 0;
            EXPECT_TRUE(allowed.count(GetAttachLength(h, f, m, ai.AttachNumber, &len)));
          }
        }
      }
      // Closing must succeed even after calls that failed.
      EXPECT_EQ(CloseMailbox(h), OMS_OK);
    }
  }
  RecordProperty("opened", opened);
  RecordProperty("failures", failures);
}

// ---- threads ----

TEST(PstStore, HandlesInSeveralThreadsSeeWhatOneSees) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no PST test data";
  // The digests are first taken one file at a time on this thread, as the reference.
  std::map<std::string, std::string> expected;
  for (const std::string &path : files) {
    Handle box(path);
    ASSERT_TRUE(box.ok());
    expected[path] = Digest(box.h);
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own seen[t], so the vectors need no lock. t is copied, and
    // the rest is shared by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Each thread walks the files in its own order.
        for (size_t i = 0; i < files.size(); ++i) {
          // Adding t rotates the starting file, so the threads open different files at the same
          // moment.
          const std::string &path = files[(i + t) % files.size()];
          Handle box(path);
          // A failed open is recorded as "failed", which never equals a digest, so the check below
          // reports it.
          seen[t].push_back(box.ok() ? path + "\n" + Digest(box.h) : path + "\nfailed");
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    // Three rounds over every file give exactly three entries per file and thread.
    ASSERT_EQ(seen[t].size(), 3 * files.size());
    for (const std::string &s : seen[t]) {
      // The path is the text before the first newline, and the digest follows it.
      std::string path = s.substr(0, s.find('\n'));
      EXPECT_EQ(s.substr(path.size() + 1), expected[path]) << path << " in thread " << t;
    }
  }
}

}  // namespace
