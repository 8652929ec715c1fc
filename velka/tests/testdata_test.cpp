// The real mailboxes of ../shared/testdata (written by others), read through
// the C interface as the suite reads them. Skipped when the folder is absent.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail_fixtures.h"
#include "velka.h"

namespace {

const std::string kData = QUARROW_TESTDATA;

#define REQUIRE_TESTDATA() \
  if (!std::filesystem::is_directory(kData)) GTEST_SKIP() << "no " << kData

bool ValidUtf8(const std::string &s) {
  size_t pos = 0;
  while (pos <= s.size()) {  // g_utf8_validate refuses zero bytes: check between them
    size_t z = s.find('\0', pos);
    size_t end = z == std::string::npos ? s.size() : z;
    if (!g_utf8_validate(s.data() + pos, static_cast<gssize>(end - pos), nullptr)) return false;
    if (z == std::string::npos) break;
    pos = z + 1;
  }
  return true;
}

struct Summary {
  std::vector<std::string> paths;
  std::vector<int32_t> counts;
  std::vector<std::vector<std::string>> subjects;
  int messages = 0, withAttachments = 0, attachments = 0;
};

// The address list, the key and the subject by name of a message: every
// address of the record's address fields is in the list (unless the field
// was cut at its limit), the key is a digest and a tab, and the subject read
// by name is the record's.
void CheckWholeHeaderCalls(MailboxHandle h, int32_t f, int32_t m, const MessageInfo &mi) {
  uint32_t len = 0;
  ASSERT_EQ(GetMailAddressListLength(h, f, m, &len), OMS_OK);
  std::string list(len, '\0');
  ASSERT_EQ(GetMailAddressList(h, f, m, list.data()), OMS_OK);
  EXPECT_TRUE(ValidUtf8(list));
  EXPECT_TRUE(list.empty() || list.back() == '\n');
  for (const char *field : {mi.FromAddress, mi.ToAddress, mi.CcAddresses, mi.BccAddresses}) {
    std::string text = FieldText(*reinterpret_cast<const char(*)[VELKA_TEXT_FIELD]>(field));
    if (text.size() >= VELKA_TEXT_FIELD - 4) continue;  // cut: its last piece may be half an address
    for (size_t at = 0; at < text.size();) {
      size_t cut = text.find(", ", at);
      std::string one = text.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
      at = cut == std::string::npos ? text.size() : cut + 2;
      EXPECT_NE(list.find("\t" + one + "\n"), std::string::npos) << one << " not in\n" << list;
    }
  }
  ASSERT_EQ(GetMailKeyLength(h, f, m, &len), OMS_OK);
  std::string key(len, '\0');
  ASSERT_EQ(GetMailKey(h, f, m, key.data()), OMS_OK);
  ASSERT_GE(key.size(), 65u);
  EXPECT_EQ(key[64], '\t');
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_TRUE(ValidUtf8(key));
  const int32_t r = GetMailHeaderLength(h, f, m, "Subject", 1, &len);
  std::string subject(r == OMS_OK ? len : 0, '\0');
  if (r == OMS_OK) {
    ASSERT_EQ(GetMailHeader(h, f, m, "Subject", 1, subject.data()), OMS_OK);
  } else {
    EXPECT_EQ(r, OMS_NOHEADERFIELD);
  }
  EXPECT_TRUE(ValidUtf8(subject));
  const std::string recorded = FieldText(mi.Subject);
  EXPECT_EQ(subject.substr(0, subject.find('\n')).substr(0, recorded.size()), recorded);
}

// Walks every folder and message the way the extraction and backup runs do,
// and checks what must hold for any mailbox.
void WalkInto(const std::string &path, Summary &s) {
  MailboxHandle h = OpenMailbox(path.c_str());
  EXPECT_TRUE(IsMailboxHandle(h)) << path << ": " << ResultText(static_cast<int32_t>(h));
  if (!IsMailboxHandle(h)) return;
  int32_t folders = GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi;
    EXPECT_EQ(GetFolderProp(h, f, &fi), OMS_OK);
    s.paths.push_back(FieldText(fi.FolderPath));
    s.counts.push_back(fi.MessageCount);
    s.subjects.emplace_back();
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      SCOPED_TRACE(path + " folder " + std::to_string(f) + " message " + std::to_string(m));
      MessageInfo mi;
      ASSERT_EQ(GetMailProp(h, f, m, &mi), OMS_OK);
      ++s.messages;
      s.subjects.back().push_back(FieldText(mi.Subject));
      for (const char *field : {mi.FromName, mi.FromAddress, mi.ToName, mi.ToAddress, mi.CcText, mi.CcAddresses,
                                mi.BccText, mi.BccAddresses, mi.Subject})
        EXPECT_TRUE(ValidUtf8(field)) << field;
      EXPECT_GT(mi.MessageDate, 0);
      CheckWholeHeaderCalls(h, f, m, mi);
      uint32_t len = 0;
      ASSERT_EQ(GetMailLength(h, f, m, &len), OMS_OK);
      EXPECT_EQ(static_cast<int64_t>(len), mi.MessageSize);
      std::string buf(len, '\0');
      ASSERT_EQ(GetMail(h, f, m, buf.data()), OMS_OK);
      ASSERT_EQ(GetMailBodyLength(h, f, m, &len), OMS_OK);
      buf.assign(len, '\0');
      ASSERT_EQ(GetMailBody(h, f, m, buf.data()), OMS_OK);
      EXPECT_TRUE(ValidUtf8(buf));
      int32_t count = GetAttachCount(h, f, m);
      EXPECT_GE(count, 0);
      EXPECT_EQ(mi.HasAttachments != 0, count > 0);
      s.withAttachments += count > 0;
      for (int32_t a = 0; a < count; ++a) {
        AttachInfo ai;
        ASSERT_EQ(GetAttachProp(h, f, m, a, &ai), OMS_OK);
        EXPECT_TRUE(ValidUtf8(ai.AttachName));
        ASSERT_EQ(GetAttachLength(h, f, m, ai.AttachNumber, &len), OMS_OK);
        buf.assign(len, '\0');
        ASSERT_EQ(GetAttach(h, f, m, ai.AttachNumber, buf.data()), OMS_OK);
        ++s.attachments;
      }
    }
  }
  EXPECT_EQ(CloseMailbox(h), OMS_OK);
}

Summary Walk(const std::string &path) {
  Summary s;
  WalkInto(path, s);
  return s;
}

TEST(TestData, MboxFilesSplitAsTheirWritersMeant) {
  REQUIRE_TESTDATA();
  struct Case {
    const char *path;
    int32_t messages;
  } cases[] = {
      {"thunderbird-testdata/mbox_mboxrd", 2},      {"thunderbird-testdata/mbox_modern", 2},
      {"thunderbird-testdata/mbox_unquoted", 2},    {"thunderbird-testdata/bugmail-1", 1},
      {"mimekit/content-length.mbox.txt", 29},      {"mimekit/unmunged.mbox.txt", 2},
      {"git-t5100/sample.mbox", 18},                {"git-t5100/sample.mboxrd", 2},
      {"git-t5100/rfc2047-samples.mbox", 11},       {"perceval-mbox/mbox_no_fields.mbox", 6},
      {"perceval-mbox/pipermail_2015_november.mbox", 4}, {"eudora2unix/test1.mbox", 5},
      {"eudora2unix/Windows Eudora 7.1 Folder/In.mbx", 5}, {"eudora2unix/Windows Eudora 7.1 Folder/Out.mbx", 0},
  };
  for (const Case &c : cases) {
    Summary s = Walk(kData + "/" + c.path);
    ASSERT_EQ(s.counts.size(), 1u) << c.path;
    EXPECT_EQ(s.counts[0], c.messages) << c.path;
  }
}

// The summary beside the mbox lists each message's Subject in order.
TEST(TestData, ContentLengthMboxMatchesItsSummary) {
  REQUIRE_TESTDATA();
  std::ifstream in(kData + "/mimekit/content-length-summary.txt");
  std::vector<std::string> want;
  std::string line;
  bool next = false;
  while (std::getline(in, line)) {
    if (line.rfind("From - ", 0) == 0) {
      next = true;
    } else if (next && line.rfind("Subject: ", 0) == 0) {
      want.push_back(line.substr(9));
      next = false;
    }
  }
  Summary s = Walk(kData + "/mimekit/content-length.mbox.txt");
  ASSERT_EQ(s.subjects.size(), 1u);
  ASSERT_EQ(want.size(), 29u);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string &got = s.subjects[0].at(i);
    // Subjects in the summary are as written; ours are decoded and one line.
    if (want[i].find("=?") == std::string::npos) {
      EXPECT_EQ(got, want[i]) << i;
    }
  }
}

// Eudora's .mbx and the Unix mbox made from it hold the same five messages.
TEST(TestData, EudoraFolderAgreesWithItsUnixCopy) {
  REQUIRE_TESTDATA();
  Summary eudora = Walk(kData + "/eudora2unix/Windows Eudora 7.1 Folder/In.mbx");
  Summary unix = Walk(kData + "/eudora2unix/test1.mbox");
  ASSERT_EQ(eudora.subjects.size(), 1u);
  ASSERT_EQ(unix.subjects.size(), 1u);
  EXPECT_EQ(eudora.subjects[0], unix.subjects[0]);
  EXPECT_EQ(eudora.subjects[0].at(3), "This is a test");
}

TEST(TestData, MailDirectoriesBecomeFolderTrees) {
  REQUIRE_TESTDATA();
  Summary notmuch = Walk(kData + "/notmuch-maildir/default");
  EXPECT_EQ(notmuch.paths, (std::vector<std::string>{"default", "default\\bar", "default\\bar\\baz", "default\\foo",
                                                      "default\\foo\\baz"}));
  EXPECT_EQ(notmuch.messages, 53);

  Summary mu = Walk(kData + "/mu-maildir/testdir");
  EXPECT_EQ(mu.counts, std::vector<int32_t>{19});  // cur/ and new/; tmp/ ignored

  Summary plus = Walk(kData + "/stalwart-mail-parser/maildir");
  EXPECT_EQ(plus.paths, (std::vector<std::string>{"maildir", "maildir\\My Folder", "maildir\\My Folder\\Nested Folder"}));
  EXPECT_EQ(plus.counts, (std::vector<int32_t>{2, 2, 2}));

  Summary eudora = Walk(kData + "/eudora2unix/Windows Eudora 7.1 Folder");
  ASSERT_GE(eudora.paths.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(eudora.paths.begin(), eudora.paths.begin() + 5),
            (std::vector<std::string>{"Windows Eudora 7.1 Folder", "Windows Eudora 7.1 Folder\\In",
                                      "Windows Eudora 7.1 Folder\\Junk", "Windows Eudora 7.1 Folder\\Out",
                                      "Windows Eudora 7.1 Folder\\Trash"}));
  EXPECT_EQ(eudora.counts[1], 5);

  Summary eml = Walk(kData + "/eml-mikel-mail");
  EXPECT_EQ(eml.paths, (std::vector<std::string>{"eml-mikel-mail", "eml-mikel-mail\\rfc2822"}));
  EXPECT_EQ(eml.counts, (std::vector<int32_t>{27, 14}));
}

// Everything in the folder, opened as one tree: every message of every kind
// reads without a failure, and HasAttachments agrees with the list.
TEST(TestData, WholeCorpusReads) {
  REQUIRE_TESTDATA();
  Summary all = Walk(kData);
  EXPECT_GT(all.messages, 250);
  EXPECT_GT(all.withAttachments, 20);
  EXPECT_GT(all.attachments, 328);  // one message alone has 328
}

TEST(TestData, TortureMessageParts) {
  REQUIRE_TESTDATA();
  // The torture test is a single message without a telling name: link it as .eml.
  fixtures::TempDir dir;
  std::filesystem::create_symlink(kData + "/thunderbird-testdata/mime-torture", dir / "torture.eml");
  Summary s = Walk(dir / "torture.eml");
  EXPECT_EQ(s.messages, 1);
  EXPECT_GT(s.attachments, 5);

  // Attachment names in RFC 2231 / RFC 2047 forms, and a path-traversal name kept as data.
  MailboxHandle h = OpenMailbox((kData + "/eml-mikel-mail").c_str());
  ASSERT_TRUE(IsMailboxHandle(h));
  std::vector<std::string> names;
  FolderInfo fi;
  ASSERT_EQ(GetFolderProp(h, 0, &fi), OMS_OK);
  for (int32_t m = 0; m < fi.MessageCount; ++m)
    for (int32_t a = 0; a < GetAttachCount(h, 0, m); ++a) {
      AttachInfo ai;
      ASSERT_EQ(GetAttachProp(h, 0, m, a, &ai), OMS_OK);
      names.push_back(FieldText(ai.AttachName));
    }
  CloseMailbox(h);
  std::string all;
  for (const std::string &n : names) all += n + "|";
  EXPECT_EQ(all.find("=?"), std::string::npos) << all;  // no encoded word left undecoded
  EXPECT_EQ(all.find("''"), std::string::npos) << all;  // no RFC 2231 charset'' prefix left
}

}  // namespace

namespace {

bool IsResultCode(int32_t r) { return (r >= OMS_OK && r <= OMS_MAPI_W_PARTIAL_COMPLETION) || r == OMS_NOERROR; }

// Reads everything of an opened mailbox the way the programs do, accepting a
// code anywhere: only that every answer is a code, that counts are sane and
// that every buffer is exactly as long as its length call said (AddressSanitizer
// sees any byte written past it) is checked.
void ReadAllWithCodes(MailboxHandle h) {
  int32_t folders = GetFolderCount(h);
  ASSERT_TRUE(folders >= 0 || IsResultCode(-folders)) << folders;
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi;
    int32_t r = GetFolderProp(h, f, &fi);
    ASSERT_TRUE(IsResultCode(r)) << r;
    if (r != OMS_OK) continue;
    ASSERT_GE(fi.MessageCount, 0);
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      MessageInfo mi;
      r = GetMailProp(h, f, m, &mi);
      ASSERT_TRUE(IsResultCode(r)) << r;
      uint32_t len = 0;
      using LengthCall = int32_t (*)(MailboxHandle, int32_t, int32_t, uint32_t *);
      using DataCall = int32_t (*)(MailboxHandle, int32_t, int32_t, void *);
      for (auto [length, data] : {std::pair<LengthCall, DataCall>{GetMailLength, GetMail},
                                  std::pair<LengthCall, DataCall>{GetMailBodyLength, GetMailBody}}) {
        r = length(h, f, m, &len);
        ASSERT_TRUE(IsResultCode(r)) << r;
        if (r != OMS_OK) continue;
        std::vector<char> buf(len ? len : 1);
        ASSERT_TRUE(IsResultCode(data(h, f, m, buf.data())));
      }
      int32_t count = GetAttachCount(h, f, m);
      ASSERT_TRUE(count >= 0 || IsResultCode(-count)) << count;
      for (int32_t a = 0; a < count; ++a) {
        AttachInfo ai;
        r = GetAttachProp(h, f, m, a, &ai);
        ASSERT_TRUE(IsResultCode(r)) << r;
        if (r != OMS_OK) continue;
        r = GetAttachLength(h, f, m, ai.AttachNumber, &len);
        ASSERT_TRUE(IsResultCode(r)) << r;
        if (r != OMS_OK) continue;
        std::vector<char> buf(len ? len : 1);
        ASSERT_TRUE(IsResultCode(GetAttach(h, f, m, ai.AttachNumber, buf.data())));
      }
    }
  }
}

// Where a file of this size is cut: every 512th byte up to 64 KiB, then 16
// evenly spaced points to the end; inside a PST or DBX header every 64th byte
// as well.
std::vector<size_t> CutPoints(size_t size, size_t header) {
  std::vector<size_t> cuts;
  for (size_t at = 0; at < size && at <= 64 * 1024; at += 512) cuts.push_back(at);
  for (size_t at = 8; at < header && at < size; at += 64)
    if (at % 512) cuts.push_back(at);
  if (size > 64 * 1024)
    for (int i = 1; i <= 16; ++i) cuts.push_back(64 * 1024 + (size - 64 * 1024) * i / 17);
  cuts.push_back(size - 1);
  return cuts;
}

}  // namespace

// Every mailbox file of the folder, cut short at many points: each copy opens
// and reads with codes, or fails to open with a code. Under the sanitizer
// build nothing may crash, overrun or leak; ctest's time limit catches a hang.
TEST(TestData, TruncatedCopiesOpenAndReadWithCodes) {
  REQUIRE_TESTDATA();
  fixtures::TempDir tmp;
  int files = 0, cuts = 0, opened = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(kData)) {
    if (!e.is_regular_file() || e.file_size() < 2) continue;
    const std::string path = e.path().string();
    // Only files that open as a mailbox of their own.
    MailboxHandle whole = OpenMailbox(path.c_str());
    if (!IsMailboxHandle(whole)) continue;
    CloseMailbox(whole);
    ++files;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string ext = e.path().extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t header = ext == ".pst" || ext == ".ost" ? 0x250 : ext == ".dbx" ? 0x24BC : 0;
    for (size_t cut : CutPoints(bytes.size(), header)) {
      SCOPED_TRACE(path + " cut at " + std::to_string(cut));
      // The same name, so that the same kind of store is tried.
      const std::string copy = tmp / std::to_string(cuts++) + "-" + e.path().filename().string();
      fixtures::WriteFile(copy, bytes.substr(0, cut));
      MailboxHandle h = OpenMailbox(copy.c_str());
      if (IsMailboxHandle(h)) {
        ++opened;
        ReadAllWithCodes(h);
        EXPECT_EQ(CloseMailbox(h), OMS_OK);
      } else {
        EXPECT_TRUE(IsResultCode(static_cast<int32_t>(h))) << h;
        EXPECT_NE(static_cast<int32_t>(h), OMS_OK);
      }
      std::filesystem::remove(copy);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(files, 20);
  EXPECT_GT(opened, 0);
  RecordProperty("cuts", cuts);
}
