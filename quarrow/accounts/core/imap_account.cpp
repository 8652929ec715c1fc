/*
 * Handles IMAP account settings: name and fingerprint rules, folder masks, and the
 * imap-accounts.ini file, which holds one INI section per account. LoadAccounts and SaveAccounts
 * use the same key names. SplitMasks/JoinMasks and NormalizeFingerprint/FormatFingerprint
 * translate between the file text and the Account fields. MirrorFolder gives each account's local
 * folder, which AccountOfMirror and MirrorSuffix use to map a folder back to its account.
 * ReadPasswordFile reads a password only from a file that the effective user owns and no one else
 * may access.
 */
#include "imap_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "folders.h"
#include "maskmatch.h"
#include "text.h"

namespace quarrow::imap {

namespace {

// The limit counts bytes, not characters, so a name in multibyte UTF-8 letters reaches it sooner.
constexpr size_t kMaxNameBytes = 80;

// Only spaces and tabs are trimmed; other whitespace stays.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const char *SecurityName(Security s) {
  switch (s) {
    case Security::Tls: return "tls";
    case Security::StartTls: return "starttls";
    case Security::Insecure: return "insecure";
  }
  // Reached only for a value outside the three enumerators, which is then named as TLS.
  return "tls";
}

std::optional<Security> ParseSecurity(std::string_view text) {
  // Matching ignores ASCII case, so "STARTTLS" and "StartTls" both parse; any other text gives
  // nullopt.
  for (Security s : {Security::Tls, Security::StartTls, Security::Insecure})
    if (EqualsNoCaseAscii(text, SecurityName(s))) return s;
  return std::nullopt;
}

// 993 for implicit TLS; STARTTLS and insecure connections both use 143.
int DefaultPort(Security s) { return s == Security::Tls ? 993 : 143; }

// An empty result means the name is acceptable; the checks run in order and the first failure is
// reported.
std::string AccountNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxNameBytes) return "the name is longer than 80 bytes";
  if (!IsValidUtf8(name)) return "the name is not valid UTF-8";
  if (name == "." || name == "..") return "the name cannot be . or ..";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    // Names go into the mirror path and into "[name]" section lines, so path separators and
    // brackets are refused, and so is '='.
    if (std::strchr("/\\[]=", c)) return std::string("the name cannot hold ") + c;
  }
  if (name.front() == ' ' || name.back() == ' ') return "the name starts or ends with a space";
  return "";
}

std::optional<std::string> NormalizeFingerprint(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v = t;
  // At most one of these four prefixes is stripped; any other letter case of the prefix fails
  // later as non-hex text.
  for (std::string_view prefix : {"SHA256:", "SHA-256:", "sha256:", "sha-256:"})
    if (v.substr(0, prefix.size()) == prefix) {
      v.remove_prefix(prefix.size());
      break;
    }
  std::string hex;
  for (char c : v) {
    // Colons and spaces may separate the digits anywhere; the result is kept in lower-case hex.
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(AsciiLower(c));
  }
  // 64 hex digits are the 32 bytes of a SHA-256 digest.
  if (hex.size() != 64) return std::nullopt;
  return hex;
}

std::string FormatFingerprint(std::string_view hex) {
  std::string out = "SHA256:";
  // Writes the digits in upper-case pairs joined by colons, so "ab01..." gives "SHA256:AB:01:...";
  // NormalizeFingerprint reads this back to the same hex.
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += AsciiUpper(hex.substr(i, 2));
  }
  return out;
}

std::string MirrorFolder(const Account &account) {
  // An explicit mirror wins, with its trailing slashes removed so that AccountOfMirror can compare
  // paths; otherwise the folder is DataFolder()/imap/<account name>.
  if (!account.mirror.empty()) return TrimSlashes(account.mirror);
  std::string data = DataFolder();
  if (!data.empty() && data.back() != '/') data += '/';
  return data + "imap/" + account.name;
}

bool FolderSelected(const Account &account, std::string_view displayName) {
  bool in = false;
  for (const std::string &m : account.folders)
    if (MaskMatch(displayName, m)) in = true;
  if (!in) return false;
  for (const std::string &m : account.skipFolders)
    if (MaskMatch(displayName, m)) return false;
  return true;
}

std::vector<std::string> SplitMasks(std::string_view text) {
  std::vector<std::string> masks;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(';', start);
    // Each piece is trimmed and empty pieces are dropped, so "INBOX; ;Sent*;" gives two masks.
    std::string m = Trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!m.empty()) masks.push_back(m);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return masks;
}

std::string JoinMasks(const std::vector<std::string> &masks) {
  std::string out;
  for (const std::string &m : masks) {
    if (!out.empty()) out += ';';
    // Joins with a bare ';', which SplitMasks splits back into the same list as long as no mask
    // holds ';' or has spaces at its ends.
    out += m;
  }
  return out;
}

std::string AccountsFilePath() {
  std::string s = SettingsFolder();
  if (!s.empty() && s.back() != '/') s += '/';
  return s + "imap-accounts.ini";
}

std::vector<Account> LoadAccounts(const std::string &file) {
  std::vector<Account> accounts;
  struct stat st;
  // Only a file that does not exist gives an empty list here; any other lstat failure goes on to
  // ReadLinesFile.
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return accounts;
  for (const std::string &line : ReadLinesFile(file)) {
    std::string t = Trim(line);
    // Blank lines and lines starting with ';' or '#' are comments.
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // A "[name]" line opens a new account with Folders empty until set; key lines before the first
    // section are ignored.
    if (t.front() == '[' && t.back() == ']') {
      Account a;
      a.name = t.substr(1, t.size() - 2);
      a.folders.clear();
      accounts.push_back(a);
      continue;
    }
    if (accounts.empty()) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
    Account &a = accounts.back();
    // Keys match with letter case, unknown keys are ignored, and a repeated key keeps its last
    // value; an unknown Security becomes TLS, and a fingerprint that fails to parse becomes empty.
    if (key == "Host") a.host = value;
    else if (key == "Port") a.port = std::atoi(value.c_str());
    else if (key == "Security") a.security = ParseSecurity(value).value_or(Security::Tls);
    else if (key == "User") a.user = value;
    else if (key == "Folders") a.folders = SplitMasks(value);
    else if (key == "SkipFolders") a.skipFolders = SplitMasks(value);
    else if (key == "Mirror") a.mirror = value;
    else if (key == "Fingerprint") a.fingerprint = NormalizeFingerprint(value).value_or("");
    else if (key == "PasswordFile") a.passwordFile = value;
  }
  // Defaults are applied after the whole file is read, so key order does not matter. No Folders
  // means every folder ("*"). A missing, zero or out-of-range Port (atoi gives 0 for non-numbers)
  // becomes the default for the account's final Security.
  for (Account &a : accounts) {
    if (a.folders.empty()) a.folders = {"*"};
    if (a.port <= 0 || a.port > 65535) a.port = DefaultPort(a.security);
  }
  return accounts;
}

void SaveAccounts(const std::string &file, const std::vector<Account> &accounts) {
  std::vector<std::string> lines;
  for (const Account &a : accounts) {
    // A blank line separates sections; optional keys are written only when set, and the
    // fingerprint is written in the colon form that NormalizeFingerprint accepts.
    if (!lines.empty()) lines.push_back("");
    lines.push_back("[" + a.name + "]");
    lines.push_back("Host=" + a.host);
    lines.push_back("Port=" + std::to_string(a.port));
    lines.push_back(std::string("Security=") + SecurityName(a.security));
    lines.push_back("User=" + a.user);
    lines.push_back("Folders=" + JoinMasks(a.folders));
    if (!a.skipFolders.empty()) lines.push_back("SkipFolders=" + JoinMasks(a.skipFolders));
    if (!a.mirror.empty()) lines.push_back("Mirror=" + a.mirror);
    if (!a.fingerprint.empty()) lines.push_back("Fingerprint=" + FormatFingerprint(a.fingerprint));
    if (!a.passwordFile.empty()) lines.push_back("PasswordFile=" + a.passwordFile);
  }
  const size_t slash = file.rfind('/');
  // Creates the parent folder first; a bare file name, or a file directly under "/", needs none.
  if (slash != std::string::npos && slash > 0) ForceDirectories(file.substr(0, slash));
  WriteLinesFile(file, lines);
}

std::optional<Account> FindAccount(const std::vector<Account> &accounts, std::string_view name) {
  // Names compare exactly, letter case included; the first match is returned.
  for (const Account &a : accounts)
    if (a.name == name) return a;
  return std::nullopt;
}

std::optional<Account> AccountOfMirror(const std::vector<Account> &accounts, std::string_view folder) {
  // Trailing slashes are removed on both sides, so "/m/acct/" matches a Mirror of "/m/acct".
  const std::string f = TrimSlashes(std::string(folder));
  for (const Account &a : accounts)
    if (MirrorFolder(a) == f) return a;
  return std::nullopt;
}

std::string MirrorSuffix(const std::vector<Account> &accounts, std::string_view folder) {
  const std::optional<Account> a = AccountOfMirror(accounts, folder);
  // Gives " (IMAP <user>@<host>)" for an account's mirror folder and an empty string for any other
  // folder.
  return a ? " (IMAP " + a->user + "@" + a->host + ")" : "";
}

std::string ReadPasswordFile(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so these checks apply to the file that a link points to.
  if (::stat(path.c_str(), &st) != 0)
    throw PasswordFileError("cannot read the password file " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw PasswordFileError("the password file " + path + " is not a file");
  if (st.st_uid != ::geteuid())
    throw PasswordFileError("the password file " + path + " belongs to another user");
  // Any group or other permission bit fails the check, so only modes such as 600 or 400 pass.
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    throw PasswordFileError("the password file " + path +
                            " may be read or changed by others; make it private (chmod 600)");
  std::string bytes;
  try {
    bytes = ReadFileBytes(path);
  } catch (const FileError &e) {
    // Read failures keep their message but are reported as PasswordFileError.
    throw PasswordFileError(e.what());
  }
  // The password ends at the first CR or LF, so a trailing newline is not part of it; a file
  // without one is taken whole.
  const size_t end = bytes.find_first_of("\r\n");
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

}  // namespace quarrow::imap
