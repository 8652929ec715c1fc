/*
 * Reads and normalises the update host from main.ini, builds the check and file addresses from it,
 * parses the fetched update file and decides what the user sees. Start resets the per-check state
 * (handled_, downloadAddress_) and sets the two addresses that MayFollow and DocumentComplete
 * compare against, so it must run before any load is handled. DocumentComplete handles one
 * matching load per check, compares the published code and reports through UpdatePrompts. A
 * download address is opened only after WebDownloadAddress accepts it; otherwise it is shown,
 * shortened by ShownAddress, in a refusal message.
 */
#include "updatecheck.h"

#include "keyvalue.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace quarrow {

namespace {
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

// "http://" or "https://" in any letter case: the length of the prefix, or 0.
size_t WebSchemeLength(std::string_view text) {
  if (StartsWithNoCase(text, "http://")) return 7;
  if (StartsWithNoCase(text, "https://")) return 8;
  return 0;
}

// The unsigned cast keeps UTF-8 bytes from 0x80 up out of this test; space, tab, CR and LF all
// fall at or below 0x20.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

std::string_view TrimSpaceAndControls(std::string_view s) {
  while (!s.empty() && IsSpaceOrControl(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrControl(s.back())) s.remove_suffix(1);
  return s;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// host, host:port, [v6] or [v6]:port with a port of 1 to 65535.
bool IsAuthority(std::string_view a) {
  std::string_view host = a, port;
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    // close is at least 1 because the text starts with '[', so this refuses "[]" and text with no
    // ']'.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : a.substr(1, close - 1))
      if (!IsIpv6Char(c)) return false;
    // The brackets stay in host, and the address inside them is checked only for hex digits, ':'
    // and '.'.
    host = a.substr(0, close + 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = a.find(':');
    if (colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
      if (port.empty()) return false;
    }
    // A leading '.' or '-' is refused, but a trailing one is not.
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    for (char c : host)
      if (!IsHostChar(c)) return false;
  }
  if (!port.empty()) {
    // Capping the port at five digits before stoi keeps it from overflowing: "08080" passes as
    // 8080, while "000080" is refused.
    if (port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    const int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

// A published address as it may be shown in a message: valid UTF-8, control
// characters as spaces, at most 300 characters.
std::string ShownAddress(std::string_view address) {
  std::string text = ToValidUtf8(address);
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  const std::string_view cut = Utf8FirstChars(text, 300);
  // "..." is added only when text was actually cut at 300 characters.
  return cut.size() < text.size() ? std::string(cut) + "..." : text;
}
}  // namespace

UpdateFile ParseUpdateFile(std::string_view body) {
  // A UTF-8 byte-order mark would otherwise make the first line unreadable as a number.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  UpdateFile file;
  const size_t cr = body.find('\r');
  if (cr == std::string_view::npos) {
    if (!body.empty()) file.downloadAddress = std::string(body.substr(1));
    return file;
  }
  file.code = ParseSettingInt(body.substr(0, cr), 0);
  if (cr + 2 < body.size()) file.downloadAddress = std::string(body.substr(cr + 2));
  return file;
}

std::optional<std::string> NormalizeUpdateHost(std::string_view text) {
  text = TrimSpaceAndControls(text);
  const size_t scheme = WebSchemeLength(text);
  if (scheme == 0) return std::nullopt;
  std::string_view rest = text.substr(scheme);
  // '@' is not a delimiter, so user information stays in the authority and fails IsHostChar.
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!(after.empty() || after == "/")) return std::nullopt;
  if (!IsAuthority(authority)) return std::nullopt;
  return AsciiLower(text.substr(0, scheme)) + AsciiLower(authority);
}

std::optional<std::string> ReadUpdateHost() {
  const std::string value = ReadSetting(kUpdateHostKey);
  if (IsMissing(value) || TrimSpaceAndControls(value).empty()) return std::string(kDefaultUpdateHost);
  // A stored host that is set but unusable gives nothing and does not fall back to the default.
  return NormalizeUpdateHost(value);
}

std::optional<std::string> WebDownloadAddress(std::string_view address) {
  address = TrimSpaceAndControls(address);
  const size_t scheme = WebSchemeLength(address);
  if (scheme == 0 || scheme == address.size()) return std::nullopt;
  for (char c : address)
    if (IsSpaceOrControl(c)) return std::nullopt;
  const char first = address[scheme];
  if (first == '/' || first == '\\' || first == '?' || first == '#' || first == '@') return std::nullopt;
  return std::string(address);
}

const std::string &UpdateCheck::Start(const std::optional<std::string> &host) {
  // Clearing both flags lets a new check handle its file even if a superseded one had already
  // handled its own.
  downloadAddress_.clear();
  handled_ = false;
  if (host) {
    checkAddress_ = *host + kUpdateCheckPath;
    fileAddress_ = *host + kUpdateFilePath;
  } else {
    checkAddress_.clear();
    fileAddress_.clear();
  }
  return checkAddress_;
}

bool UpdateCheck::MayFollow(std::string_view from, std::string_view to) const {
  return !checkAddress_.empty() && from == checkAddress_ && to == fileAddress_;
}

UpdateCheck::Load UpdateCheck::DocumentComplete(std::string_view location, std::string_view body,
                                                int32_t updateCode) {
  // An empty check address means Start had no host. Both addresses are accepted because the
  // service may answer directly or forward.
  if (checkAddress_.empty() || (location != checkAddress_ && location != fileAddress_))
    return Load::NotTheUpdateFile;
  if (handled_ || !downloadAddress_.empty()) return Load::AlreadyHandled;
  // This is set before any prompt, so any later call, even one made while a prompt is still open,
  // returns AlreadyHandled.
  handled_ = true;
  UpdateFile file = ParseUpdateFile(body);
  downloadAddress_ = std::move(file.downloadAddress);

  // With a published code of 12 and an updateCode of 11, the user is asked. With equal codes, the
  // no-update branch runs.
  if (file.code > updateCode) {
    if (!prompts_.AskToUpdate(ReadLangText(kReadyToUpdateKey), kUpdateQuestionCaption)) return Load::Handled;
    const std::optional<std::string> web = WebDownloadAddress(downloadAddress_);
    if (!web || !prompts_.OpenDownload(*web)) {
      // A language file from before this message gets its built-in text, shown at once.
      std::string text = ReadLangTextDef(kAddressRefusedKey, kAddressRefusedDefault);
      if (IsMissing(text)) text = kAddressRefusedDefault;
      prompts_.ShowMessage(text + "\r\n" + ShownAddress(downloadAddress_), kMainFormCaption);
    }
  } else if (report_) {
    const std::string text = ReadLangText(kNoUpdateKey);
    // The text is read before the flag is cleared, so a lookup that throws leaves the report still
    // pending.
    report_ = false;
    prompts_.ShowMessage(text, kMainFormCaption);
  }
  return Load::Handled;
}

}  // namespace quarrow
