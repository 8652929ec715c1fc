// Generated mail whose every message knows what it holds, so that a test can
// say exactly which messages a query must find. Writes the same messages as
// a Maildir (with a Maildir++ ".Sent" folder) and as one mbox file. Shared
// by the index tests and bench_search.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarrow::index::test {

// One sender or recipient; the other structs refer to a person by index into People().
struct Person {
  const char *name;     // display name (plain ASCII, or encoded in the header)
  const char *address;
};

// Built once on first call. Indexes matter: QueryTable hard-codes alice 0, bob 1, carol 2, dmitri
// 3, erin 4 and farid 5.
inline const std::vector<Person> &People() {
  static const std::vector<Person> people = {
      {"Alice Varnhold", "alice@example.org"}, {"Bob Quennel", "bob@example.org"},
      {"Carol Dimsby", "carol@mail.example.net"}, {"Dmitri Ostrovsky", "dmitri@example.ru"},
      {"Erin Talwick", "erin@example.com"},    {"Farid Noumen", "farid@example.com"},
  };
  return people;
}

// Body words: none is a stem or a prefix of another, so stemming and
// wildcards find exactly the messages that hold them.
inline const std::vector<std::string> &Vocabulary() {
  // Messages hold indexes into this list; QueryTable finds the ones it needs by text.
  static const std::vector<std::string> words = {"zorblax", "quintor", "mevrik", "flandor", "gastrel",
                                                 "hobwin",  "jestrum", "kelvane", "lumbrik", "nestovar"};
  return words;
}

struct GenMessage {
  // Generation order. It goes into the Message-ID, the Maildir file name and the MIME boundary.
  int index = 0;
  std::string messageId;  // without brackets
  int from = 0;           // People()
  std::vector<int> to;    // People()
  std::vector<int> cc;
  std::vector<int> subjectWords;  // Vocabulary()
  bool cyrillicSubject = false;   // the subject also holds "Привет" (RFC 2047 encoded)
  std::vector<int> bodyWords;     // Vocabulary(), in this order
  bool phrase = false;            // the body holds "mevrik flandor" in a row
  bool html = false;              // the body is HTML only
  std::string attachment;         // file name, or empty
  // Placeholders that Generate always overwrites.
  int year = 2018, month = 1, day = 1;
  bool sent = false;  // in the Maildir's .Sent folder
  int fillerBytes = 0;

  // Body words only. The phrase line and the subject are added in by QueryTable's inText.
  bool HasWord(int w) const {
    for (int b : bodyWords)
      if (b == w) return true;
    return false;
  }
  bool SubjectHas(int w) const {
    for (int b : subjectWords)
      if (b == w) return true;
    return false;
  }
  // To and Cc both count, so a to: query is expected to find Cc recipients too.
  bool ToHas(int p) const {
    for (int t : to)
      if (t == p) return true;
    for (int t : cc)
      if (t == p) return true;
    return false;
  }
  // The date as a YYYYMMDD number, so numeric order is date order. Example: 2021-03-01 gives
  // 20210301.
  int DateKey() const { return year * 10000 + month * 100 + day; }
};

// Standard base64. Each full group of 3 bytes becomes 4 characters, and the last 1 or 2 bytes are
// padded with = signs.
inline std::string Base64(const std::string &in) {
  static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
    // A newline is added when the output length reaches 76, 153, 230 and so on, which makes lines
    // of 76 characters. Short header texts never reach the first break.
    if (out.size() % 77 == 76) out += "\n";
  }
  // One byte left over gives 2 characters and "==". For example, a 4-byte input ends after one
  // full group with i=3.
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Deterministic messages from a seed; fillerBytes adds neutral text (words
// that no query asks for) to reach a realistic size.
inline std::vector<GenMessage> Generate(int count, uint32_t seed = 7, int fillerBytes = 0) {
  // std::mt19937 is fully specified, so a seed gives the same messages everywhere. Adding,
  // removing or reordering any pick call changes every later message and with it every expected
  // set.
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<GenMessage> out;
  const int people = static_cast<int>(People().size());
  const int words = static_cast<int>(Vocabulary().size());
  for (int i = 0; i < count; ++i) {
    GenMessage m;
    m.index = i;
    // Unique for each index within one seed.
    m.messageId = "gen" + std::to_string(i) + "." + std::to_string(seed) + "@quarrow.test";
    m.from = pick(people);
    // 1 or 2 To recipients, all different from the sender and from each other. The loop draws
    // again on a clash, and with six people it always ends.
    const int nto = 1 + pick(2);
    while (static_cast<int>(m.to.size()) < nto) {
      const int p = pick(people);
      if (p != m.from && !m.ToHas(p)) m.to.push_back(p);
    }
    // One message in three tries for a Cc. If the drawn person is already the sender or a
    // recipient, the message gets no Cc.
    if (pick(3) == 0) {
      const int p = pick(people);
      if (p != m.from && !m.ToHas(p)) m.cc.push_back(p);
    }
    m.subjectWords.push_back(pick(words));
    // Half the messages try for a second subject word; a duplicate is dropped, not drawn again.
    if (pick(2) == 0) {
      const int w = pick(words);
      if (!m.SubjectHas(w)) m.subjectWords.push_back(w);
    }
    m.cyrillicSubject = pick(7) == 0;
    // 1 to 3 different body words.
    const int nbody = 1 + pick(3);
    while (static_cast<int>(m.bodyWords.size()) < nbody) {
      const int w = pick(words);
      if (!m.HasWord(w)) m.bodyWords.push_back(w);
    }
    m.phrase = pick(5) == 0;
    m.html = pick(6) == 0;
    // One message in five gets an attachment: half of them report-2018.pdf to report-2022.pdf, the
    // rest photo.jpg.
    if (pick(5) == 0) m.attachment = pick(2) ? "report-" + std::to_string(2018 + pick(5)) + ".pdf" : "photo.jpg";
    m.year = 2018 + pick(5);
    m.month = 1 + pick(12);
    // Days 2 to 27 exist in every month, February included.
    m.day = 2 + pick(26);
    m.sent = pick(4) == 0;
    m.fillerBytes = fillerBytes;
    out.push_back(m);
  }
  return out;
}

// Comma-separated "Name <address>" entries, as written in the To and Cc headers.
inline std::string AddressList(const std::vector<int> &who) {
  std::string s;
  for (int p : who) {
    if (!s.empty()) s += ", ";
    s += std::string(People()[p].name) + " <" + People()[p].address + ">";
  }
  return s;
}

// The message as RFC 822 text with LF line ends.
inline std::string Render(const GenMessage &m) {
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto &v = Vocabulary();
  std::string subject;
  for (int w : m.subjectWords) subject += (subject.empty() ? "" : " ") + v[w];
  std::string s;
  const Person &from = People()[m.from];
  // Every third sender's name comes RFC 2047 encoded.
  if (m.from % 3 == 2)
    s += "From: =?UTF-8?B?" + Base64(from.name) + "?= <" + from.address + ">\n";
  else
    s += "From: " + std::string(from.name) + " <" + from.address + ">\n";
  // Recipient names are always written plain, never encoded.
  s += "To: " + AddressList(m.to) + "\n";
  if (!m.cc.empty()) s += "Cc: " + AddressList(m.cc) + "\n";
  // The encoded word follows the plain subject words, so the subject holds both.
  if (m.cyrillicSubject)
    s += "Subject: " + subject + " =?UTF-8?B?" + Base64("Привет") + "?=\n";
  else
    s += "Subject: " + subject + "\n";
  char date[64];
  // Every message is dated 12:00:00 at offset +0000 on its generated day.
  std::snprintf(date, sizeof date, "Date: Mon, %d %s %d 12:00:00 +0000\n", m.day, months[m.month - 1], m.year);
  s += date;
  s += "Message-ID: <" + m.messageId + ">\n";
  s += "MIME-Version: 1.0\n";
  std::string body;
  // One line per body word, in bodyWords order.
  for (int w : m.bodyWords) body += "Some text about " + v[w] + " for the record.\n";
  if (m.phrase) body += "We spoke of mevrik flandor yesterday.\n";
  // 8-bit text in every body (no query word).
  body += "Grüße aus Köln — до встречи.\n";
  // Whole filler lines are added until at least fillerBytes, so the body can go over by up to one
  // line.
  for (int filled = 0; filled < m.fillerBytes;) {
    static const char *filler = "The weekly numbers are attached below as usual, nothing unexpected here.\n";
    body += filler;
    filled += static_cast<int>(std::char_traits<char>::length(filler));
  }
  std::string text;
  std::string type = "text/plain; charset=utf-8";
  if (m.html) {
    type = "text/html; charset=utf-8";
    // The style block's text must not reach the index. The body lines are wrapped in <p> elements
    // one by one.
    text = "<html><head><style>p { color: red }</style></head><body>";
    size_t start = 0;
    // The body always ends in '\n' (the 8-bit line or a filler line), so find never returns npos
    // here.
    while (start < body.size()) {
      const size_t end = body.find('\n', start);
      text += "<p>" + body.substr(start, end - start) + "</p>\n";
      start = end + 1;
    }
    text += "</body></html>\n";
  } else {
    text = body;
  }
  if (m.attachment.empty()) {
    s += "Content-Type: " + type + "\nContent-Transfer-Encoding: 8bit\n\n" + text;
    return s;
  }
  // Built from the index, so the boundary differs for each message.
  const std::string boundary = "=-b" + std::to_string(m.index);
  s += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
  s += "--" + boundary + "\nContent-Type: " + type + "\nContent-Transfer-Encoding: 8bit\n\n" + text + "\n";
  s += "--" + boundary + "\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" +
       m.attachment + "\"\nContent-Transfer-Encoding: base64\n\n" + Base64(std::string(600, 'x')) + "\n";
  s += "--" + boundary + "--\n";
  return s;
}

// A Maildir at dir: Inbox messages in cur/, the sent ones in .Sent/cur/.
inline void WriteMaildir(const std::filesystem::path &dir, const std::vector<GenMessage> &messages) {
  namespace fs = std::filesystem;
  // The Maildir++ layout: cur, new and tmp at the top and again under .Sent.
  for (const char *sub : {"cur", "new", "tmp", ".Sent/cur", ".Sent/new", ".Sent/tmp"}) fs::create_directories(dir / sub);
  for (const GenMessage &m : messages) {
    char name[64];
    // The ten-digit number 1500000000 + index makes file names sort in generation order. ":2,S" is
    // the Maildir info part. Example: index 5 gives 1500000005.M5P1.gen:2,S.
    std::snprintf(name, sizeof name, "%010d.M%dP1.gen:2,S", 1500000000 + m.index, m.index);
    std::ofstream(dir / (m.sent ? ".Sent/cur" : "cur") / name, std::ios::binary) << Render(m);
  }
}

// All messages in one mbox file (">From " quoting where a line needs it).
inline void WriteMbox(const std::filesystem::path &file, const std::vector<GenMessage> &messages, bool append = false) {
  // Appending lets a test grow an mbox that was already indexed.
  std::ofstream out(file, append ? std::ios::binary | std::ios::app : std::ios::binary);
  for (const GenMessage &m : messages) {
    // Every message starts with the same separator line.
    out << "From gen@quarrow.test Mon Jan  1 12:00:00 2018\n";
    const std::string text = Render(m);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // Takes a last line with no newline after it.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // Only lines that begin with "From " and a space are quoted, so the "From:" header is left
      // as it is.
      if (line.rfind("From ", 0) == 0) out << '>';
      out << line << '\n';
      start = end + 1;
    }
    // A blank line between each message and the next separator.
    out << '\n';
  }
}

// One query and which messages it must find.
struct QueryCase {
  std::string query;
  // Says, from the generator's record alone, whether the message must be among the hits.
  std::function<bool(const GenMessage &)> finds;
  bool notmuchToo = true;  // the same query means the same to notmuch
};

inline std::vector<QueryCase> QueryTable() {
  const auto &v = Vocabulary();
  // Returns the word's index, or -1 for a word not in the vocabulary.
  auto word = [&](const std::string &w) {
    for (int i = 0; i < static_cast<int>(v.size()); ++i)
      if (v[i] == w) return i;
    return -1;
  };
  const int zorblax = word("zorblax"), quintor = word("quintor"), mevrik = word("mevrik"), gastrel = word("gastrel"),
            hobwin = word("hobwin");
  const int flandor = word("flandor");
  // The phrase line holds mevrik and flandor too.
  auto inText = [=](const GenMessage &m, int w) {
    // Whether word w appears anywhere in the message's text. The phrase line adds mevrik and
    // flandor to any message that has it.
    return m.HasWord(w) || m.SubjectHas(w) || (m.phrase && (w == mevrik || w == flandor));
  };
  // "zorblax quintor" is expected to mean the same as AND. "köln" must find every message, since
  // each body holds Köln. folder:sent and has:attachment are left out of the notmuch comparison.
  return {
      {"zorblax", [=](const GenMessage &m) { return inText(m, zorblax); }},
      {"ZORBLAX", [=](const GenMessage &m) { return inText(m, zorblax); }},
      {"zorb*", [=](const GenMessage &m) { return inText(m, zorblax); }},
      {"from:alice", [](const GenMessage &m) { return m.from == 0; }},
      {"from:dmitri@example.ru", [](const GenMessage &m) { return m.from == 3; }},
      {"from:Farid", [](const GenMessage &m) { return m.from == 5; }},
      {"to:carol", [](const GenMessage &m) { return m.ToHas(2); }},
      {"to:erin@example.com", [](const GenMessage &m) { return m.ToHas(4); }},
      {"subject:quintor", [=](const GenMessage &m) { return m.SubjectHas(quintor); }},
      {"subject:привет", [](const GenMessage &m) { return m.cyrillicSubject; }},
      {"\"mevrik flandor\"",
       [=](const GenMessage &m) {
         // Besides the phrase line, a subject of exactly mevrik then flandor also holds the
         // phrase.
         return m.phrase || (m.subjectWords.size() == 2 && m.subjectWords[0] == mevrik && m.subjectWords[1] == flandor);
       }},
      {"date:2019..2020", [](const GenMessage &m) { return m.year == 2019 || m.year == 2020; }},
      {"date:2021-03..", [](const GenMessage &m) { return m.DateKey() >= 20210301; }},
      {"date:..2018-06-15", [](const GenMessage &m) { return m.DateKey() <= 20180615; }},
      {"date:2020", [](const GenMessage &m) { return m.year == 2020; }},
      {"zorblax AND quintor", [=](const GenMessage &m) { return inText(m, zorblax) && inText(m, quintor); }},
      {"zorblax quintor", [=](const GenMessage &m) { return inText(m, zorblax) && inText(m, quintor); }},
      {"zorblax OR quintor", [=](const GenMessage &m) { return inText(m, zorblax) || inText(m, quintor); }},
      {"zorblax NOT quintor", [=](const GenMessage &m) { return inText(m, zorblax) && !inText(m, quintor); }},
      {"zorblax -quintor", [=](const GenMessage &m) { return inText(m, zorblax) && !inText(m, quintor); }},
      {"NOT gastrel", [=](const GenMessage &m) { return !inText(m, gastrel); }},
      {"(zorblax OR mevrik) AND from:bob",
       [=](const GenMessage &m) { return (inText(m, zorblax) || inText(m, mevrik)) && m.from == 1; }},
      {"hobwin date:2022", [=](const GenMessage &m) { return inText(m, hobwin) && m.year == 2022; }},
      {"attachment:report", [](const GenMessage &m) { return m.attachment.rfind("report", 0) == 0; }},
      {"attachment:photo.jpg", [](const GenMessage &m) { return m.attachment == "photo.jpg"; }},
      {"köln", [](const GenMessage &) { return true; }},
      {"folder:sent", [](const GenMessage &m) { return m.sent; }, false},
      {"has:attachment", [](const GenMessage &m) { return !m.attachment.empty(); }, false},
      {"id:gen5.7@quarrow.test", [](const GenMessage &m) { return m.messageId == "gen5.7@quarrow.test"; }},
  };
}

}  // namespace quarrow::index::test
