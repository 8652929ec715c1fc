// Generators of small mailboxes for the tests: RFC 822 messages, mbox files
// (mboxo, mboxrd, Eudora), Maildir and Maildir++ folders, Thunderbird trees.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

// A temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  // Uses TMPDIR when set and non-empty, else /tmp; mkdtemp rewrites XXXXXX in place, so the
  // pattern is copied into a writable NUL-terminated buffer.
  TempDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velka-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  // Removal errors go into ec, so the destructor never throws.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  // Plain join with "/": dir / "a/b" names a path two levels down, whose directories WriteFile
  // creates.
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates missing parent directories first, so callers can write straight into nested paths such
// as cur/.
inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Attachment {
  std::string name;         // file name (empty: none)
  std::string contentType;  // e.g. "application/octet-stream"
  std::string data;         // raw bytes; written base64-encoded
};

struct Message {
  std::string from = "Alice Example <alice@example.com>";
  std::string to = "Bob <bob@example.org>";
  std::string cc, bcc;
  std::string subject = "Hello";
  std::string date = "Tue, 02 Jan 2024 10:20:30 +0000";
  std::string extraHeaders;  // whole lines, each ending in "\n"
  std::string body = "Hello Bob.\n";
  std::string charset = "utf-8";
  std::vector<Attachment> attachments;
};

// Base64 with '=' padding, a line break after every 19 groups (76 characters), and always a final
// newline, so empty input gives "\n".
inline std::string Base64(const std::string &in) {
  static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0, line = 0;
  while (i < in.size()) {
    // v packs up to three bytes; missing bytes stay zero and their output characters become '='.
    // Example: "M" (0x4D) gives v = 0x4D0000, indices 19 and 16, so "TQ==".
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += i + 1 < in.size() ? tbl[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? tbl[v & 63] : '=';
    i += 3;
    if (++line == 19) {
      out += '\n';
      line = 0;
    }
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

// The message as RFC 822 text with LF line ends.
inline std::string Render(const Message &m) {
  std::string s;
  if (!m.from.empty()) s += "From: " + m.from + "\n";
  if (!m.to.empty()) s += "To: " + m.to + "\n";
  if (!m.cc.empty()) s += "Cc: " + m.cc + "\n";
  if (!m.bcc.empty()) s += "Bcc: " + m.bcc + "\n";
  if (!m.subject.empty()) s += "Subject: " + m.subject + "\n";
  if (!m.date.empty()) s += "Date: " + m.date + "\n";
  s += m.extraHeaders;
  // Headers come in a fixed order with empty ones left out, and extraHeaders go right before
  // MIME-Version.
  s += "MIME-Version: 1.0\n";
  std::string textType = "text/plain" + (m.charset.empty() ? std::string() : "; charset=" + m.charset);
  if (m.attachments.empty()) {
    s += "Content-Type: " + textType + "\n\n" + m.body;
    return s;
  }
  // With attachments the text body is the first part, each attachment a base64 part, and a closing
  // "--boundary--" line ends the message.
  const std::string b = "=-=fixture-boundary=-=";
  s += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n";
  s += "--" + b + "\nContent-Type: " + textType + "\n\n" + m.body + "\n";
  for (const Attachment &a : m.attachments) {
    s += "--" + b + "\nContent-Type: " + (a.contentType.empty() ? "application/octet-stream" : a.contentType) + "\n";
    s += "Content-Transfer-Encoding: base64\n";
    s += "Content-Disposition: attachment" + (a.name.empty() ? std::string() : "; filename=\"" + a.name + "\"") + "\n\n";
    s += Base64(a.data);
  }
  s += "--" + b + "--\n";
  return s;
}

enum class MboxStyle { kMboxo, kMboxrd, kEudora };

// An mbox file of the messages; body lines beginning with "From " (and, for
// mboxrd, ">From ", ">>From " ...) are quoted as the style does it.
inline std::string MboxOf(const std::vector<std::string> &messages, MboxStyle style = MboxStyle::kMboxrd,
                          bool crlf = false) {
  std::string out;
  for (const std::string &m : messages) {
    // Each message begins with a separator line; Eudora style uses its own fixed one.
    out += style == MboxStyle::kEudora ? "From ???@??? Mon Dec 13 18:45:29 2010\n"
                                       : "From sender@example.com Tue Jan  2 10:20:30 2024\n";
    size_t pos = 0;
    while (pos < m.size()) {
      size_t nl = m.find('\n', pos);
      size_t end = nl == std::string::npos ? m.size() : nl + 1;
      std::string line = m.substr(pos, end - pos);
      size_t k = 0;
      while (k < line.size() && line[k] == '>') ++k;
      // mboxrd quotes a "From " line after any run of '>', so ">From " becomes ">>From "; mboxo
      // quotes only lines starting with "From ", and Eudora finds such lines but adds nothing.
      bool quote = style == MboxStyle::kMboxrd ? line.compare(k, 5, "From ") == 0 : line.compare(0, 5, "From ") == 0;
      if (quote && style != MboxStyle::kEudora) out += '>';
      out += line;
      pos = end;
    }
    if (out.back() != '\n') out += '\n';
    // Non-Eudora styles add an empty line after each message, once its last line ends in LF.
    if (style != MboxStyle::kEudora) out += '\n';
  }
  // CRLF conversion runs last, so separators and blank lines get CR too.
  if (crlf) {
    std::string c;
    for (char ch : out) {
      if (ch == '\n') c += '\r';
      c += ch;
    }
    return c;
  }
  return out;
}

// A Maildir folder: messages go to cur/ (named by number), new/ gets the last
// one when asked; tmp/ gets a stray file that must be ignored.
inline void WriteMaildir(const std::string &dir, const std::vector<std::string> &messages, bool lastInNew = true) {
  std::filesystem::create_directories(dir + "/cur");
  std::filesystem::create_directories(dir + "/new");
  std::filesystem::create_directories(dir + "/tmp");
  for (size_t i = 0; i < messages.size(); ++i) {
    // Only the last message goes to new/, and without the ":2,S" suffix that cur/ names carry.
    bool inNew = lastInNew && i + 1 == messages.size();
    char name[64];
    // Names 1700000000, 1700000001, and so on sort in message order; %02zu keeps them the same
    // width up to 100 messages.
    std::snprintf(name, sizeof name, "%s/17000000%02zu.M1P1.host%s", inNew ? "new" : "cur", i, inNew ? "" : ":2,S");
    WriteFile(dir + "/" + name, messages[i]);
  }
  WriteFile(dir + "/tmp/1700009999.M9P9.host", "From: half@written\n");
}

}  // namespace fixtures
