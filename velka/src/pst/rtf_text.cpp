#include "pst/rtf_text.h"

#include <cstdint>
#include <map>
#include <vector>

#include "pst/pff.h"
#include "textutil.h"

namespace velka::pst {

namespace {

// kText groups give text; kSkip groups give none and ignore every control word but \bin;
// kFontTable groups only record font code pages.
enum class Dest { kText, kSkip, kFontTable };

struct GroupState {
  Dest dest = Dest::kText;
  int uc = 1;            // fallback characters after \uN
  uint32_t codepage = 0; // of the current font; 0: the document's
};

// Code page of an RTF \fcharset value; 0: the document's own.
uint32_t CharsetCodepage(long charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

// A linear search over a fixed list; matching is exact and case-sensitive, so "mmathPr" must keep
// its capital.
bool IsSkippedDestination(std::string_view w) {
  static const char *const kSkipped[] = {
      "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "fldinst", "themedata", "colorschememapping",
      "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "revtbl", "generator",
      "xmlnstbl", "mmathPr", "pgdsctbl", "filetbl", "private", "ftnsep", "ftnsepc", "aftnsep",
      "aftnsepc", "shppict", "nonshppict", "userprops", "docvar", "atnid", "atnauthor", "annotation",
      "bkmkstart", "bkmkend", "listtext", "pntext", "pntxta", "pntxtb", "template", "passwordhash",
      "operator", "author", "title", "subject", "keywords", "comment", "doccomm", "company", "buptim",
      "creatim", "revtim", "printim", "fontemb", "fontfile", "falt", "panose", "sp", "sn", "sv"};
  for (const char *s : kSkipped)
    if (w == s) return true;
  return false;
}

class Reader {
 public:
  explicit Reader(std::string_view rtf) : in_(rtf) {}

  std::string Run() {
    // The base group is never popped, because '}' pops only while more than one entry is left, so
    // Top() always has a group even when the input has unbalanced braces.
    stack_.push_back(GroupState{});
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      switch (c) {
        case '{':
          // A new group copies its parent's state, which is how a skip or a font code page is
          // inherited. Past kMaxDepth the stack stops growing, and overflow_ counts those braces
          // so that their closes are matched before any real group is popped.
          if (stack_.size() < kMaxDepth) stack_.push_back(stack_.back());
          else ++overflow_;
          skipChars_ = 0;
          break;
        case '}':
          if (overflow_ > 0) {
            --overflow_;
          } else if (stack_.size() > 1) {
            stack_.pop_back();
          }
          skipChars_ = 0;
          break;
        case '\\': Control(); break;
        case '\r':
        case '\n': break;
        default:
          // Raw control characters are no text (a tab is).
          if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
          if (Visible()) Byte(static_cast<unsigned char>(c));
      }
    }
    // Pending bytes are converted first; then a high surrogate still waiting for its pair becomes
    // U+FFFD, so the output stays valid UTF-8.
    Flush();
    FlushSurrogate();
    // Trailing white space goes.
    size_t end = out_.size();
    while (end > 0 && (out_[end - 1] == ' ' || out_[end - 1] == '\t' || out_[end - 1] == '\r' ||
                       out_[end - 1] == '\n'))
      --end;
    out_.resize(end);
    return out_;
  }

 private:
  static constexpr size_t kMaxDepth = 1024;

  GroupState &Top() { return stack_.back(); }
  bool Visible() { return Top().dest == Dest::kText; }

  uint32_t CurrentCodepage() {
    uint32_t cp = Top().codepage;
    // A font whose code page is unknown (0) falls back to \ansicpg, \mac, \pc, \pca or the 1252
    // default.
    return cp ? cp : docCodepage_;
  }

  // A text byte in the current code page.
  void Byte(unsigned char b) {
    // Zero bytes, for example from \'00, are dropped.
    if (b == 0) return;
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    FlushSurrogate();
    uint32_t cp = CurrentCodepage();
    // Bytes of different code pages are converted separately, so a font change in the middle of a
    // run flushes what came before.
    if (!pending_.empty() && pendingCp_ != cp) Flush();
    pendingCp_ = cp;
    pending_.push_back(static_cast<char>(b));
  }

  void Flush() {
    if (pending_.empty()) return;
    const char *cs = CodepageCharset(pendingCp_);
    // A code page that CodepageCharset cannot name is converted as windows-1252.
    out_ += ToUtf8(pending_, cs ? cs : "windows-1252");
    pending_.clear();
  }

  void Append(std::string_view utf8) {
    Flush();
    FlushSurrogate();
    out_ += utf8;
  }

  void FlushSurrogate() {
    if (highSurrogate_) {
      highSurrogate_ = 0;
      out_ += "\xEF\xBF\xBD";
    }
  }

  void Unicode(long v) {
    uint32_t u = static_cast<uint32_t>(v < 0 ? v + 65536 : v) & 0xFFFF;
    Flush();
    if (u >= 0xD800 && u <= 0xDBFF) {
      FlushSurrogate();
      highSurrogate_ = u;
      return;
    }
    uint32_t cp = u;
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (!highSurrogate_) {
        cp = 0xFFFD;
      } else {
        cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (u - 0xDC00);
        highSurrogate_ = 0;
      }
    } else {
      FlushSurrogate();
    }
    if (cp == 0) cp = 0xFFFD;
    char buf[4];
    size_t n;
    // Encodes cp as 1 to 4 bytes of UTF-8; a paired surrogate gives at most 0x10FFFF, so four
    // bytes always suffice.
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    out_.append(buf, n);
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void Control() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    // A non-letter after the backslash is a control symbol one character long.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      ++pos_;
      Symbol(c);
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z')))
      ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    bool hasParam = false;
    long param = 0;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    size_t digits = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      // Digits past the tenth are consumed but not added into param.
      if (digits < 10) param = param * 10 + (in_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits > 0) hasParam = true;
    if (negative) param = -param;
    // One space after a control word is its delimiter, not text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    Word(word, hasParam, param);
  }

  void Symbol(char c) {
    switch (c) {
      case '\'': {
        // A \' cut short at the end of input ends reading.
        if (pos_ + 2 > in_.size()) {
          pos_ = in_.size();
          return;
        }
        int hi = Hex(in_[pos_]), lo = Hex(in_[pos_ + 1]);
        pos_ += 2;
        // A \' with a non-hex digit drops both characters.
        if (hi < 0 || lo < 0) return;
        if (Top().dest == Dest::kText) Byte(static_cast<unsigned char>(hi * 16 + lo));
        return;
      }
      case '*':
        // An ignorable destination: the rest of this group is not text.
        if (Top().dest == Dest::kText) Top().dest = Dest::kSkip;
        return;
      case '\\':
      case '{':
      case '}':
        if (Visible()) Byte(static_cast<unsigned char>(c));
        return;
      case '~':
        if (Visible()) Append("\xC2\xA0");
        return;
      case '_':
        if (Visible()) Append("-");
        return;
      case '\r':
      case '\n':
        if (Visible()) Append("\r\n");
        return;
      default:
        return;  // \- (optional hyphen), \: and the rest
    }
  }

  void Word(std::string_view w, bool hasParam, long param) {
    GroupState &g = Top();
    if (w == "bin") {
      // Binary data follows; it is never text.
      if (hasParam && param > 0) pos_ = (static_cast<size_t>(param) > in_.size() - pos_) ? in_.size() : pos_ + param;
      return;
    }
    // Inside the font table, \fN picks the font that the following \fcharset or \cpg words set:
    // {\f1\fcharset204 ...} stores 1251 for font 1, and a later \cpg for the same font overwrites
    // that.
    if (g.dest == Dest::kFontTable) {
      if (w == "f" && hasParam) fontDef_ = param;
      else if (w == "fcharset" && hasParam) fontCp_[fontDef_] = CharsetCodepage(param);
      else if (w == "cpg" && hasParam) fontCp_[fontDef_] = static_cast<uint32_t>(param);
      else if (IsSkippedDestination(w)) g.dest = Dest::kSkip;
      return;
    }
    if (g.dest == Dest::kSkip) return;

    if (w == "fonttbl") {
      g.dest = Dest::kFontTable;
    } else if (IsSkippedDestination(w)) {
      g.dest = Dest::kSkip;
    } else if (w == "ansicpg" && hasParam && param > 0) {
      docCodepage_ = static_cast<uint32_t>(param);
    } else if (w == "mac") {
      docCodepage_ = 10000;
    } else if (w == "pc") {
      docCodepage_ = 437;
    } else if (w == "pca") {
      docCodepage_ = 850;
    } else if (w == "f" && hasParam) {
      // An unknown font number gives 0, that is, the document's code page.
      auto it = fontCp_.find(param);
      g.codepage = it == fontCp_.end() ? 0 : it->second;
    } else if (w == "uc" && hasParam && param >= 0) {
      g.uc = static_cast<int>(param > 16 ? 16 : param);
    } else if (w == "u" && hasParam) {
      if (skipChars_ > 0) {
        --skipChars_;
        return;
      }
      Unicode(param);
      skipChars_ = g.uc;
    } else if (w == "par" || w == "line" || w == "sect" || w == "page" || w == "row") {
      Append("\r\n");
    } else if (w == "tab" || w == "cell") {
      Append("\t");
    } else if (w == "emdash") {
      Append("\xE2\x80\x94");
    } else if (w == "endash") {
      Append("\xE2\x80\x93");
    } else if (w == "bullet") {
      Append("\xE2\x80\xA2");
    } else if (w == "lquote") {
      Append("\xE2\x80\x98");
    } else if (w == "rquote") {
      Append("\xE2\x80\x99");
    } else if (w == "ldblquote") {
      Append("\xE2\x80\x9C");
    } else if (w == "rdblquote") {
      Append("\xE2\x80\x9D");
    } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
      Append(" ");
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<GroupState> stack_;
  size_t overflow_ = 0;  // groups opened beyond kMaxDepth
  std::map<long, uint32_t> fontCp_;
  // Font number set by the last \f inside the font table.
  long fontDef_ = 0;
  uint32_t docCodepage_ = 1252;
  int skipChars_ = 0;
  // High surrogate waiting for its low half; 0 when there is none.
  uint32_t highSurrogate_ = 0;
  // Text bytes not yet converted, all in code page pendingCp_.
  std::string pending_;
  uint32_t pendingCp_ = 0;
  std::string out_;
};

}  // namespace

// Each call builds a fresh Reader, so calls share no state.
std::string RtfToText(std::string_view rtf) { return Reader(rtf).Run(); }

}  // namespace velka::pst
