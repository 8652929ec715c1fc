// Small mbox files for tests, written as a mail client would: a "From " line,
// the header, an empty line, the body (lines starting "From " quoted with ">").
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarrow::testing {

struct MboxMessage {
  std::string from, to, cc;
  std::string body;
};

// Each message's "From " line takes its seconds digit from n % 10 before n is incremented, so the
// first message gets 00:00:00 and the eleventh wraps back to 0. Subject and Message-ID numbers
// start at 1.
inline std::string MboxText(const std::vector<MboxMessage> &messages) {
  std::string out;
  int n = 0;
  for (const MboxMessage &m : messages) {
    out += "From sender@fixture.test Thu Jan  1 00:00:0" + std::to_string(n % 10) + " 2026\n";
    out += "From: " + m.from + "\n";
    if (!m.to.empty()) out += "To: " + m.to + "\n";
    if (!m.cc.empty()) out += "Cc: " + m.cc + "\n";
    out += "Subject: message " + std::to_string(++n) + "\n";
    out += "Date: Thu, 1 Jan 2026 00:00:00 +0000\n";
    out += "Message-ID: <m" + std::to_string(n) + "@fixture.test>\n";
    out += "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n";
    size_t start = 0;
    // An empty body writes no lines. A body ending in "\n" gets one extra empty line, because
    // start then equals the size and substr returns "".
    while (start <= m.body.size() && !m.body.empty()) {
      size_t end = m.body.find('\n', start);
      std::string line = m.body.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // This is a starts-with test. The ">" keeps a reader from taking the body line for a new
      // message's separator.
      if (line.rfind("From ", 0) == 0) out += ">";
      out += line + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    out += "\n";
  }
  return out;
}

// Throws runtime_error if the file cannot be created. Binary mode writes the "\n" endings
// unchanged.
inline void WriteMbox(const std::string &path, const std::vector<MboxMessage> &messages) {
  const std::string text = MboxText(messages);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace quarrow::testing
