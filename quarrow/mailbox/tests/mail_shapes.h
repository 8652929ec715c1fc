// Mail in the shapes it comes in, written for the tests that hold the quick
// body reading against the full parse: plain and multipart messages, nested
// and odd boundaries, transfer encodings and charsets, attached messages,
// blank lines before the header; each message carries addresses of its own
// in its header and in every part of its body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarrow::testing {

inline std::string Crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Message n in shape 0..kShapes-1, its addresses "<who>n@shape<shape>.test",
// so that taking the wrong part, the wrong bytes of a part or a wrong
// decoding shows in what is read of it.
inline std::string Message(int n, int shape) {
  const std::string s = std::to_string(n);
  auto addr = [&](const char *who) { return std::string(who) + s + "@shape" + std::to_string(shape) + ".test"; };
  std::string h = "From: Sender " + s + " <" + addr("from") + ">\nTo: " + addr("to") + ", Other <" + addr("cc") +
                  ">\nSubject: shape " + std::to_string(shape) + "\nDate: Mon, 5 Jan 2026 10:00:00 +0000\n";
  const std::string mime = "MIME-Version: 1.0\n";
  const std::string alt = "Content-Type: multipart/alternative; boundary=\"alt" + s + "\"\n";
  const std::string b = "--alt" + s;
  switch (shape) {
    case 0:  // no content type at all
      return h + "\nwrite to " + addr("plain") + " today\nFrom the start, " + addr("quoted") + "\n";
    case 1:
      return h + mime + "Content-Type: text/plain; charset=utf-8\n\ncaf\xc3\xa9 <" + addr("utf") + ">\n";
    case 2:  // an address cut by a soft line break, and escaped characters around one
      return h + mime + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
             "caf=E9 " + addr("qp").substr(0, 3) + "=\n" + addr("qp").substr(3) + " and =3C" + addr("esc") + "=3E\n";
    case 3: {  // base64 lines
      const std::string text = "mail " + addr("b64") + " please\n";
      static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::string enc;
      for (size_t i = 0; i < text.size(); i += 3) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (i + 1 < text.size() ? uint8_t(text[i + 1]) << 8 : 0) |
                           (i + 2 < text.size() ? uint8_t(text[i + 2]) : 0);
        enc += tbl[v >> 18 & 63];
        enc += tbl[v >> 12 & 63];
        enc += i + 1 < text.size() ? tbl[v >> 6 & 63] : '=';
        enc += i + 2 < text.size() ? tbl[v & 63] : '=';
        if (enc.size() % 20 == 0) enc += '\n';
      }
      return h + mime + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" + enc + "\n";
    }
    case 4:  // alternative: the plain part is the body; the HTML part's address is not
      return h + mime + alt + "\npreamble " + addr("pre") + "\n" + b + "\nContent-Type: text/plain\n\n" + addr("alt") +
             "\n" + b + "\nContent-Type: text/html\n\n<a href=\"mailto:" + addr("html") + "\">x</a>\n" + b +
             "--\nepilogue " + addr("epi") + "\n";
    case 5:  // alternative with only HTML
      return h + mime + alt + "\n" + b + "\nContent-Type: text/html; charset=windows-1252\n\n<p>caf\xe9 " + addr("htmlonly") +
             " \x93x\x94</p>\n" + b + "--\n";
    case 6:  // mixed: a text attachment first, then the text, then a PDF
      return h + mime + "Content-Type: multipart/mixed; boundary=mix" + s + "\n\n--mix" + s +
             "\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"a.txt\"\n\n" + addr("attached") +
             "\n--mix" + s + "\nContent-Type: text/plain\n\n" + addr("text") + "\n--mix" + s +
             "\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n--mix" + s +
             "--\n";
    case 7:  // mixed > alternative (HTML first), nested boundaries
      return h + mime + "Content-Type: multipart/mixed; boundary=\"=_m" + s + "\"\n\nThis is MIME.\n--=_m" + s + "\n" +
             alt + "\n" + b + "\nContent-Type: text/html\n\n<i>" + addr("inhtml") + "</i>\n\n" + b +
             "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
             addr("nested") + " t=C3=A9st\n" + b + "--\n\n--=_m" + s + "--\n";
    case 8:  // an attached message before the text
      return h + mime + "Content-Type: multipart/mixed; boundary=m" + s + "\n\n--m" + s +
             "\nContent-Type: message/rfc822\n\nFrom: " + addr("inner") + "\nSubject: inner\n\n" + addr("innerbody") +
             "\n--m" + s + "\nContent-Type: text/plain\n\n" + addr("outer") + "\n--m" + s + "--\n";
    case 9:  // boundary-like lines inside the part, white space after a boundary
      return h + mime + alt + "\n" + b + "  \nContent-Type: text/plain\n\n" + b + "x " + addr("like") + "\n" + b +
             " y\n" + b + "--z\n" + addr("after") + "\n" + b + "--\n";
    case 10:  // a multipart never closed
      return h + mime + alt + "\n" + b + "\nContent-Type: text/plain\n\nopen " + addr("open") + "\n";
    case 11:  // the outer boundary inside the inner multipart
      return h + mime + "Content-Type: multipart/mixed; boundary=o" + s + "\n\n--o" + s + "\n" + alt + "\n" + b +
             "\nContent-Type: text/html\n\n" + addr("cut") + "\n--o" + s + "\nContent-Type: text/plain\n\n" +
             addr("later") + "\n--o" + s + "--\n";
    case 12:  // blank lines before the header, as some exports write them (an mbox takes no such message)
      return "\n \n" + h + "\nafter blank lines " + addr("blank") + "\n";
    case 13:  // a header line that is no field, an RFC 2231 charset
      return h + "Not a field\n" + mime + "Content-Type: text/plain; charset*=utf-8''x\n\n" + addr("odd") + "\n";
    case 14:  // boundary with an encoded word, empty part, part without header
      return h + mime + "Content-Type: multipart/mixed; boundary=\"=?q" + s + "?=\"\n\n--=?q" + s + "?=\n\n" +
             addr("noheader") + "\n--=?q" + s + "?=\nContent-Type: text/plain\n\n--=?q" + s + "?=--\n";
    case 15:  // empty body, header only
      return h + "\n";
    default:  // LF content before a CRLF boundary line
      return h + mime + alt + "\n" + b + "\nContent-Type: text/plain\n\n" + addr("mixedends") + "\n" + b + "--\r\n";
  }
}
inline constexpr int kShapes = 17;
inline constexpr int kBlankLinesShape = 12;

// An mbox as a mail client writes it, body lines starting "From " quoted.
inline std::string Mbox(const std::vector<std::string> &messages) {
  std::string out;
  for (const std::string &m : messages) {
    out += "From sender@fixture.test Mon Jan  5 10:00:00 2026\n";
    size_t at = 0;
    while (at < m.size()) {
      size_t end = m.find('\n', at);
      end = end == std::string::npos ? m.size() : end + 1;
      if (m.compare(at, 5, "From ") == 0 && at > 0) out += '>';
      out.append(m, at, end - at);
      at = end;
    }
    if (!m.empty() && m.back() != '\n') out += '\n';
    out += '\n';
  }
  return out;
}

// A Maildir folder (cur, new, tmp) of count messages numbered from first,
// every shape in turn, every second one with CRLF line ends.
inline void WriteShapesMaildir(const std::filesystem::path &dir, int first, int count) {
  for (const char *sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / sub);
  for (int n = 0; n < count; ++n) {
    const std::string m = Message(first + n, n % kShapes);
    std::ofstream(dir / "cur" / (std::to_string(100 + n) + ".x:2,S"), std::ios::binary) << (n % 2 ? Crlf(m) : m);
  }
}

// Two mbox files, the shapes in turn with LF line ends in the first and in
// another order with CRLF ones in the second (no blank-lines shape: an mbox
// takes no message starting with an empty line), and a Maildir folder with
// every shape, under dir. Answers the three paths and the message count.
inline std::vector<std::string> WriteShapesMailboxes(const std::filesystem::path &dir, uint64_t &messages) {
  std::vector<std::string> lf, crlf;
  for (int n = 0; n < 3 * kShapes; ++n) {
    if (n % kShapes != kBlankLinesShape) lf.push_back(Message(n, n % kShapes));
    if ((n * 5) % kShapes != kBlankLinesShape) crlf.push_back(Crlf(Message(1000 + n, (n * 5) % kShapes)));
  }
  std::ofstream(dir / "lf.mbox", std::ios::binary) << Mbox(lf);
  std::ofstream(dir / "crlf.mbox", std::ios::binary) << Mbox(crlf);
  WriteShapesMaildir(dir / "maildir", 2000, 2 * kShapes);
  messages = lf.size() + crlf.size() + 2 * kShapes;
  return {(dir / "lf.mbox").string(), (dir / "crlf.mbox").string(), (dir / "maildir").string()};
}

}  // namespace quarrow::testing
