// IMAP accounts: where a server is, how to reach it, which of its folders to
// mirror and where the mirror lives. Accounts are kept in "imap-accounts.ini"
// in the settings folder, one section per account; the password never is (the
// windows keep it in the desktop's secret store, quarrow-cli reads it from the
// environment, a file only its owner can read, or the terminal).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::imap {

enum class Security {
  Tls,       // TLS from the first byte (port 993)
  StartTls,  // plain connection upgraded with STARTTLS before the login (port 143)
  Insecure,  // no encryption at all: the password crosses the network readable
};

// "tls", "starttls", "insecure".
const char *SecurityName(Security s);
std::optional<Security> ParseSecurity(std::string_view text);
// 993 for Tls, 143 otherwise.
int DefaultPort(Security s);

struct Account {
  std::string name;
  std::string host;
  int port = 993;
  Security security = Security::Tls;
  std::string user;
  // Masks (MaskMatch: * ? [set], ASCII letter case ignored) over the folder
  // names as a person reads them ("Lists/dev"): a folder is mirrored when it
  // matches one of folders and none of skipFolders.
  std::vector<std::string> folders{"*"};
  std::vector<std::string> skipFolders;
  std::string mirror;         // the Maildir; "" for the default (MirrorFolder)
  std::string fingerprint;    // a pinned certificate: SHA-256, 64 lower-case hex digits; "" none
  std::string passwordFile;   // quarrow-cli reads the password from there ("" none)
};

// Why a name cannot be an account's (empty when it can): empty, longer than
// 80 bytes, not valid UTF-8, a control character, or one of / \ [ ] = or a
// name of "." or "..".
std::string AccountNameProblem(std::string_view name);

// "SHA256:AB:CD:..." or plain hex, any letter case, colons and spaces
// ignored, to 64 lower-case hex digits; nothing when it is not a SHA-256.
std::optional<std::string> NormalizeFingerprint(std::string_view text);
// 64 hex digits as "SHA256:AB:CD:...", the way it is shown to a person.
std::string FormatFingerprint(std::string_view hex);

// The mirror folder: account.mirror, or DataFolder()/imap/<name>.
std::string MirrorFolder(const Account &account);
// Whether a folder (its display name) is mirrored. Throws MaskError for a bad mask.
bool FolderSelected(const Account &account, std::string_view displayName);
// Masks as kept in the file and typed in the window: separated by ";".
std::vector<std::string> SplitMasks(std::string_view text);
std::string JoinMasks(const std::vector<std::string> &masks);

// The accounts file: SettingsFolder() + "imap-accounts.ini".
std::string AccountsFilePath();
// All accounts of the file, in file order; none when it does not exist.
// Throws FileError when it cannot be read.
std::vector<Account> LoadAccounts(const std::string &file);
// Replaces the file atomically. Throws FileError.
void SaveAccounts(const std::string &file, const std::vector<Account> &accounts);
// The account of that name (exact), or nothing.
std::optional<Account> FindAccount(const std::vector<Account> &accounts, std::string_view name);
// The account whose mirror is that folder, or nothing.
std::optional<Account> AccountOfMirror(const std::vector<Account> &accounts, std::string_view folder);
// How the mailbox list names the account of a mirror after the mailbox's own
// name: " (IMAP user@host)"; "" for a folder that is no account's mirror.
std::string MirrorSuffix(const std::vector<Account> &accounts, std::string_view folder);

class PasswordFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The password kept in a file: its first line. Refused (PasswordFileError)
// unless the file is a regular file owned by this user that no one else may
// read or write, so a password is never taken from a file others can see.
std::string ReadPasswordFile(const std::string &path);

}  // namespace quarrow::imap
