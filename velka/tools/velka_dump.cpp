// velka-dump: prints what libvelka sees in a mailbox, through the public C
// interface only (the same calls quarrow makes).
//
//   velka-dump [-s] [-b] [-a] [-A] [-f FOLDER] [-m MESSAGE] PATH
//     -s  print each message's source      -b  print each message's body
//     -a  list each message's attachments  -A  also print the attachments' bytes
//     -f  only this folder index           -m  only this message index
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velka.h"

namespace {

// Help asked for with -h goes to stdout; every other call is an error path and prints to stderr.
void Usage(FILE *to = stderr) {
  std::fprintf(to,
               "usage: velka-dump [-s] [-b] [-a] [-A] [-f FOLDER] [-m MESSAGE] PATH\n"
               "  PATH  an mbox file, a mail folder, a .pst/.ost/.dbx file, or \"%s\"\n"
               "  -s    print each message's source\n"
               "  -b    print each message's body text\n"
               "  -a    list each message's attachments\n"
               "  -A    list the attachments and print their bytes\n"
               "  -f N  only folder N;  -m N  only message N\n"
               "  -h, --help     print this text;  --version  print the version\n",
               VELKA_DEFAULT_MAILBOX);
}

// FILETIME (local wall clock) as yyyy-mm-dd hh:mm:ss.
std::string DateText(int64_t ft) {
  // Zero or negative means no date, which also keeps secs and rem from going negative below.
  if (ft <= 0) return "-";
  // FILETIME counts 100 ns ticks, so dividing by ten million gives whole seconds; rem is the time
  // of day.
  int64_t secs = ft / 10000000;
  int64_t days = secs / 86400, rem = secs % 86400;
  // Days since 1601-01-01 to a civil date (proleptic Gregorian).
  int64_t z = days - 134774 + 719468;  // to days since 0000-03-01, via 1970-01-01
  // An era is 400 years, or 146097 days; subtracting 146096 first makes the division round down
  // for negative z.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Worked example for 1970-01-01: days 134774 gives z 719468, era 4, doe 135080, yoe 369, y 1969,
  // doy 306 and mp 10.
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  // Continuing the example, d = 306 - 306 + 1 = 1, and because mp is not below 10, m = 10 - 9 = 1.
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  // Years in this calculation start in March, so January and February belong to the next civil
  // year; in the example y becomes 1970.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64 ":%02" PRId64,
                y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

// Gives "name <addr>", "<addr>" when there is no name, or the bare name when there is no address.
std::string Person(const char *name, const char *addr) {
  std::string n = name, a = addr;
  if (a.empty()) return n;
  return n.empty() ? "<" + a + ">" : n + " <" + a + ">";
}

// Adds a newline only when the bytes do not already end in one, so the end marker always starts on
// its own line.
void PrintBlock(const char *title, const std::vector<char> &bytes) {
  std::printf("    ----- %s (%zu bytes)\n", title, bytes.size());
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (bytes.empty() || bytes.back() != '\n') std::printf("\n");
  std::printf("    ----- end of %s\n", title);
}

}  // namespace

// Exit codes are 0 on success, 2 for bad arguments, 1 when the mailbox does not open, and 3 when
// any call fails after that.
int main(int argc, char **argv) {
  bool source = false, body = false, attachList = false, attachBytes = false;
  long onlyFolder = -1, onlyMessage = -1;
  const char *path = nullptr;
  // A second path, an unknown dash option, or -f or -m given as the last argument falls through to
  // the usage error.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-s") source = true;
    else if (a == "-b") body = true;
    else if (a == "-a") attachList = true;
    else if (a == "-A") attachList = attachBytes = true;
    else if ((a == "-f" || a == "-m") && i + 1 < argc) (a == "-f" ? onlyFolder : onlyMessage) = std::strtol(argv[++i], nullptr, 10);
    else if (a == "-h" || a == "--help") return Usage(stdout), 0;
    else if (a == "--version") return std::printf("velka-dump %s\n", VELKA_DUMP_VERSION), 0;
    else if (!path && (a.empty() || a[0] != '-')) path = argv[i];
    else return Usage(), 2;
  }
  if (!path) return Usage(), 2;

  MailboxHandle h = OpenMailbox(path);
  // When the value is not a handle, it is the result code, so it is passed to ResultText.
  if (!IsMailboxHandle(h)) {
    std::fprintf(stderr, "%s: %s\n", path, ResultText(static_cast<int32_t>(h)));
    return 1;
  }
  int failures = 0;
  // Prints the failure under the current message and counts it, so a failed call skips only that
  // item and the run goes on.
  auto fail = [&](const char *what, int32_t code) {
    std::printf("    %s failed: %s\n", what, ResultText(code));
    ++failures;
  };
  int32_t folders = GetFolderCount(h);
  // A negative count is printed as 0 and makes the folder loop run zero times.
  std::printf("%s: %d folder(s)\n", path, folders > 0 ? folders : 0);
  for (int32_t f = 0; f < folders; ++f) {
    // Filtering happens inside the loop, so the indices stay those of the whole mailbox; a filter
    // that matches no index prints no folders.
    if (onlyFolder >= 0 && f != onlyFolder) continue;
    FolderInfo fi;
    int32_t r = GetFolderProp(h, f, &fi);
    if (r != OMS_OK) {
      std::printf("Folder %d: %s\n", f, ResultText(r));
      ++failures;
      continue;
    }
    std::printf("Folder %d: %s  [path \"%s\", id %d, parent %d, %s messages]\n", f, FieldText(fi.FolderName).c_str(),
                FieldText(fi.FolderPath).c_str(), fi.FolderId, fi.ParentId, GroupDigits(fi.MessageCount).c_str());
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      if (onlyMessage >= 0 && m != onlyMessage) continue;
      MessageInfo mi;
      r = GetMailProp(h, f, m, &mi);
      std::printf("  Message %d\n", m);
      if (r != OMS_OK) {
        fail("GetMailProp", r);
        continue;
      }
      std::printf("    From: %s\n", Person(mi.FromName, mi.FromAddress).c_str());
      std::printf("    To: %s\n", Person(mi.ToName, mi.ToAddress).c_str());
      if (mi.CcText[0] || mi.CcAddresses[0]) std::printf("    Cc: %s  [%s]\n", mi.CcText, mi.CcAddresses);
      if (mi.BccText[0] || mi.BccAddresses[0]) std::printf("    Bcc: %s  [%s]\n", mi.BccText, mi.BccAddresses);
      std::printf("    Subject: %s\n", FieldText(mi.Subject).c_str());
      std::printf("    Date: %s\n", DateText(mi.MessageDate).c_str());
      std::printf("    Size: %s%s\n", GroupDigits(mi.MessageSize).c_str(), mi.HasAttachments ? "  (attachments)" : "");
      uint32_t len = 0;
      if (source) {
        if ((r = GetMailLength(h, f, m, &len)) != OMS_OK) {
          fail("GetMailLength", r);
        } else {
          std::vector<char> buf(len);
          if ((r = GetMail(h, f, m, buf.data())) != OMS_OK) fail("GetMail", r);
          else PrintBlock("source", buf);
        }
      }
      if (body) {
        if ((r = GetMailBodyLength(h, f, m, &len)) != OMS_OK) {
          fail("GetMailBodyLength", r);
        } else {
          std::vector<char> buf(len);
          if ((r = GetMailBody(h, f, m, buf.data())) != OMS_OK) fail("GetMailBody", r);
          else PrintBlock("body", buf);
        }
      }
      if (attachList) {
        int32_t count = GetAttachCount(h, f, m);
        // A negative count is treated the same as zero attachments.
        for (int32_t a = 0; a < count; ++a) {
          AttachInfo ai;
          if ((r = GetAttachProp(h, f, m, a, &ai)) != OMS_OK) {
            fail("GetAttachProp", r);
            continue;
          }
          // Length and data calls take the attachment's own AttachNumber, not the list index a.
          if ((r = GetAttachLength(h, f, m, ai.AttachNumber, &len)) != OMS_OK) {
            fail("GetAttachLength", r);
            continue;
          }
          std::printf("    Attachment %d: \"%s\" (number %u, %s bytes)\n", a, FieldText(ai.AttachName).c_str(),
                      ai.AttachNumber, GroupDigits(len).c_str());
          if (attachBytes) {
            std::vector<char> buf(len);
            if ((r = GetAttach(h, f, m, ai.AttachNumber, buf.data())) != OMS_OK) fail("GetAttach", r);
            else PrintBlock("attachment", buf);
          }
        }
      }
    }
  }
  CloseMailbox(h);
  // Every per-item failure counted above sets the exit code, even though the dump itself runs to
  // the end.
  return failures ? 3 : 0;
}
