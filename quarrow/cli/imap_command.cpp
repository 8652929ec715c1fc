// quarrow-cli imap: IMAP accounts and their one-way mirrors without a window.
//   imap add NAME --host HOST [--port N] --user USER [--security tls|starttls|insecure]
//            [--password-file FILE] [--trust-fingerprint SHA256:HEX] [--to DIR]
//            [--folders MASKS] [--skip-folders MASKS]
//   imap list
//   imap sync [NAME...]
//   imap remove NAME
// The password is never an argument: it comes from QUARROW_IMAP_PASSWORD, a
// file only its owner can read (--password-file, kept with the account as a
// path), or the terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "catalog.h"
#include "cli.h"
#include "imap_account.h"
#include "imap_sync.h"
#include "maildir_mirror.h"
#include "text.h"
#include "velka.h"

namespace quarrow::cli {

namespace {

using namespace quarrow::imap;

// Makes the path absolute and lexically normal, so what is stored does not depend on the directory
// the command ran in: "pw" run in /home/u gives "/home/u/pw", and "a/../b" collapses to "b". If
// absolute() fails, the path is kept as given.
std::string Absolute(const std::string &path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Returns the argument after the option at args[i] and advances i onto it, so the caller's loop
// skips the value. If the option is the last argument, throws a UsageError naming it.
const std::string &Value(const std::vector<std::string> &args, size_t &i) {
  if (i + 1 >= args.size()) throw UsageError("option '" + args[i] + "' needs a value");
  return args[++i];
}

// Only a whole decimal number from 1 to 65535 passes: "993" gives 993. An empty text, "99x"
// (strtol stops before the end) and "70000" are refused.
int ParsePort(const std::string &text) {
  char *end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || port < 1 || port > 65535) throw UsageError("'" + text + "' is not a port (1 to 65535)");
  return static_cast<int>(port);
}

// Reads a line from the terminal without showing it; "" when there is none.
std::optional<std::string> AskOnTerminal(const std::string &prompt) {
  // Opens the terminal itself rather than standard input, so a password can be typed even when
  // input is redirected. Without a terminal it returns nullopt, and PasswordFor then refuses.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios old{};
  // tcgetattr fails when the device is not a terminal; the descriptor is closed before giving up.
  const bool isTty = ::tcgetattr(fd, &old) == 0;
  if (!isTty) {
    ::close(fd);
    return std::nullopt;
  }
  // Echo is turned off so the password stays hidden, while ECHONL still moves to a new line when
  // Enter is pressed.
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  ::write(fd, prompt.data(), prompt.size());
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  // Reads one byte at a time up to the newline; end of input or a read error ends the line with
  // what was read. The old settings are restored before closing, so the terminal does not stay
  // silent.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  ::tcsetattr(fd, TCSAFLUSH, &old);
  ::close(fd);
  // Strips a trailing carriage return, so "secret\r" becomes "secret".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty line comes back as an empty password, not as nullopt.
  return line;
}

// The first source found wins, in this order: the --password-file given to sync, then
// QUARROW_IMAP_PASSWORD, then the account's stored password file, then a prompt on the terminal.
// The environment therefore overrides the stored file, as the test checks.
std::string PasswordFor(const Account &a, const std::optional<std::string> &passwordFile) {
  if (passwordFile) return ReadPasswordFile(*passwordFile);
  if (const char *env = std::getenv("QUARROW_IMAP_PASSWORD")) return env;
  if (!a.passwordFile.empty()) return ReadPasswordFile(a.passwordFile);
  if (auto typed = AskOnTerminal("Password for " + a.user + " at " + a.host + ": ")) return *typed;
  // Reached only when every source failed and no terminal could be opened, so the sync is refused
  // before connecting.
  throw UsageError("no password for " + a.name +
                   ": set QUARROW_IMAP_PASSWORD, give --password-file FILE, or run on a terminal");
}

// Progress reporter handed to SyncRun. It keeps one status line on standard error, redrawn in
// place for one account, and Clear erases it so the next output starts on a clean line.
class CliSyncReport final : public SyncReporter {
 public:
  CliSyncReport(Io &io, std::string name) : io_(io), name_(std::move(name)) {}
  // Erasing in the destructor also covers a SyncRun that throws before Sync reaches its own Clear.
  ~CliSyncReport() override { Clear(); }
  void Progress(const SyncProgress &p) override {
    // main sets progress only when standard error is a terminal, so redirected output never
    // receives escape codes.
    if (!io_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most once every 200 ms after the first; updates arriving sooner are dropped.
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    // "\r" returns to the start of the line and "\033[K" erases what a longer previous line left
    // to the right.
    std::fprintf(io_.err, "\r%s: %s (%d/%d) message %llu of %llu, %s bytes\033[K", name_.c_str(), p.folder.c_str(),
                 p.folderIndex, p.folderCount, static_cast<unsigned long long>(p.message),
                 static_cast<unsigned long long>(p.messages), GroupDigits(static_cast<int64_t>(p.bytes)).c_str());
    // Flushed by hand, because the line never ends with a newline.
    std::fflush(io_.err);
    shown_ = true;
    last_ = now;
  }
  // Erases the status line only if one is on screen, then marks none as shown.
  void Clear() {
    if (shown_) std::fputs("\r\033[K", io_.err);
    shown_ = false;
  }

 private:
  // Held by reference: a reporter must not outlive the Io it writes to.
  Io &io_;
  std::string name_;
  // Whether a status line is currently on screen; it also makes the first update draw immediately.
  bool shown_ = false;
  // Time of the last redraw, read only once shown_ is true.
  std::chrono::steady_clock::time_point last_{};
};

// Creates the account or updates the one already saved under NAME: a stored account is the
// starting point, so only the options given replace its values. Validation, saving and the catalog
// entry then follow in that order.
int Add(const std::vector<std::string> &args, Io &io) {
  // args[0] is "add", so the name must be args[1], and it may not look like an option: "imap add
  // --host h" is refused.
  if (args.size() < 2 || args[1].empty() || args[1][0] == '-') throw UsageError("imap add needs an account name");
  const std::string name = args[1];
  if (std::string why = AccountNameProblem(name); !why.empty()) throw UsageError("'" + name + "': " + why);
  const std::string file = AccountsFilePath();
  std::vector<Account> accounts = LoadAccounts(file);
  const std::optional<Account> existing = FindAccount(accounts, name);
  // A new name starts from a default Account; an existing one starts from a copy of its saved
  // values.
  Account a = existing.value_or(Account{});
  a.name = name;
  // Records whether --port was typed, so the default port chosen after the loop never overrides an
  // explicit one.
  bool portGiven = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string &o = args[i];
    if (o == "--host") a.host = Value(args, i);
    else if (o == "--port") a.port = ParsePort(Value(args, i)), portGiven = true;
    else if (o == "--user") a.user = Value(args, i);
    else if (o == "--security") {
      const std::string &v = Value(args, i);
      auto s = ParseSecurity(v);
      if (!s) throw UsageError("unknown security '" + v + "' (tls, starttls or insecure)");
      a.security = *s;
    } else if (o == "--password-file") {
      a.passwordFile = Absolute(Value(args, i));
      try {
        ReadPasswordFile(a.passwordFile);  // refused now rather than at every sync
      } catch (const PasswordFileError &e) {
        // A password file that cannot be accepted becomes a usage error (exit 2), and nothing is
        // saved. For example, a file with mode 0644 is refused, and the test looks for "chmod 600"
        // in the message.
        throw UsageError(e.what());
      }
    } else if (o == "--trust-fingerprint") {
      const std::string &v = Value(args, i);
      // NormalizeFingerprint yields nothing unless it finds 64 hex digits; colons may separate
      // them. The normalized form is stored rather than the text as typed.
      auto f = NormalizeFingerprint(v);
      if (!f) throw UsageError("'" + v + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)");
      a.fingerprint = *f;
    } else if (o == "--to") a.mirror = Absolute(Value(args, i));
    else if (o == "--folders") a.folders = SplitMasks(Value(args, i));
    else if (o == "--skip-folders") a.skipFolders = SplitMasks(Value(args, i));
    else throw UsageError("unknown option '" + o + "'");
  }
  // Checked after all options are read, so an update may leave out --host and --user, which then
  // come from the stored account.
  if (a.host.empty()) throw UsageError("imap add needs --host");
  if (a.user.empty()) throw UsageError("imap add needs --user");
  // The security's default port applies only when no --port was given and the account is new or
  // its security changed. A tls account on 1993 that is updated without --security keeps 1993;
  // switching it to insecure resets the port (the test expects 143).
  if (!portGiven && (!existing || existing->security != a.security)) a.port = DefaultPort(a.security);
  // An empty folder list means every folder, through the mask "*".
  if (a.folders.empty()) a.folders = {"*"};
  // MirrorFolder gives the account's mirror path: --to when it was given, otherwise a default (the
  // test finds bin/imap/NAME beside the program).
  const std::string mirror = MirrorFolder(a);
  // Two accounts may not share one mirror. The account being updated is skipped, so it can keep
  // its own mirror.
  for (const Account &other : accounts)
    if (other.name != name && MirrorFolder(other) == mirror)
      throw UsageError("the folder " + mirror + " is the mirror of the account " + other.name);
  // Constructing and discarding a MaildirFolder on the mirror path leaves its Maildir directories
  // on disk (the test finds "cur"). If construction throws, the settings are not saved yet.
  MaildirFolder{mirror};
  // An update replaces the entry where it stands, so "imap list" keeps its order; a new account
  // goes last.
  if (existing) {
    for (Account &x : accounts)
      if (x.name == name) x = a;
  } else {
    accounts.push_back(a);
  }
  // The account is saved before the catalog is touched, so a catalog failure still leaves the
  // account saved.
  SaveAccounts(file, accounts);
  // The mirror is a Maildir mailbox of the catalog like any other.
  LoadMailboxCatalog();
  // When the catalog could not be loaded, the mirror is not added and nothing is reported here.
  // Only a failed save of the catalog ends up in catalogProblem.
  std::string catalogProblem;
  if (CatalogLoadError().empty()) catalogProblem = AddMailbox(mirror).saveError;
  std::fprintf(io.out, "%s %s: %s@%s:%d (%s), mirror %s\n", existing ? "updated" : "added", name.c_str(),
               a.user.c_str(), a.host.c_str(), a.port, SecurityName(a.security), mirror.c_str());
  // The warning goes to standard error and does not change the exit code.
  if (a.security == Security::Insecure)
    std::fprintf(io.err, "quarrow-cli: warning: %s sends the password and the mail unencrypted\n", name.c_str());
  // The account is saved but its mirror is missing from the catalog, so the command exits 1 rather
  // than 0.
  if (!catalogProblem.empty()) {
    Complain(io, "the catalog cannot be saved, so the mirror is not in it: " + catalogProblem);
    return kExitInputFailed;
  }
  return kExitOk;
}

int List(const std::vector<std::string> &args, Io &io) {
  if (args.size() > 1) throw UsageError("imap list takes no arguments");
  for (const Account &a : LoadAccounts(AccountsFilePath()))
    std::fprintf(io.out, "%s\t%s@%s:%d\t%s%s\t%s\n", a.name.c_str(), a.user.c_str(), a.host.c_str(), a.port,
                 SecurityName(a.security), a.fingerprint.empty() ? "" : " (pinned certificate)",
                 MirrorFolder(a).c_str());
  return kExitOk;
}

// Removes only the account's settings; the mirror folder stays on disk, and the message says
// where.
int Remove(const std::vector<std::string> &args, Io &io) {
  if (args.size() != 2) throw UsageError("imap remove needs exactly one account name");
  const std::string file = AccountsFilePath();
  std::vector<Account> accounts = LoadAccounts(file);
  const std::optional<Account> a = FindAccount(accounts, args[1]);
  if (!a) throw UsageError("no account named '" + args[1] + "' (see quarrow-cli imap list)");
  std::erase_if(accounts, [&](const Account &x) { return x.name == a->name; });
  SaveAccounts(file, accounts);
  std::fprintf(io.out, "removed %s; the mirror stays in %s\n", a->name.c_str(), MirrorFolder(*a).c_str());
  return kExitOk;
}

// Sync reads its options and names, chooses the accounts, collects every password, then runs each
// account in turn. A failed account does not stop the ones after it.
int Sync(const std::vector<std::string> &args, Io &io) {
  std::optional<std::string> passwordFile;
  std::vector<std::string> names;
  for (size_t i = 1; i < args.size(); ++i) {
    // This --password-file is used for this run only, is never stored, and serves every chosen
    // account.
    if (args[i] == "--password-file") passwordFile = Value(args, i);
    else if (!args[i].empty() && args[i][0] == '-') throw UsageError("unknown option '" + args[i] + "'");
    else names.push_back(args[i]);
  }
  const std::vector<Account> accounts = LoadAccounts(AccountsFilePath());
  std::vector<Account> chosen;
  // With no names, every saved account is synced. Given names are synced in the order typed, and a
  // name given twice is synced twice.
  if (names.empty()) chosen = accounts;
  for (const std::string &n : names) {
    auto a = FindAccount(accounts, n);
    if (!a) throw UsageError("no account named '" + n + "' (see quarrow-cli imap list)");
    chosen.push_back(*a);
  }
  // Reached when no names were given and no account is saved.
  if (chosen.empty()) throw UsageError("no IMAP account (add one with quarrow-cli imap add)");
  // Every password is asked for before the first run starts.
  std::vector<std::string> passwords;
  // Collecting all passwords first keeps prompts from mixing with progress lines. A missing
  // password also stops the command before any connection. Password file errors become usage
  // errors (exit 2).
  for (const Account &a : chosen) {
    try {
      passwords.push_back(PasswordFor(a, passwordFile));
    } catch (const PasswordFileError &e) {
      throw UsageError(e.what());
    }
  }
  int code = kExitOk;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Account &a = chosen[i];
    // Each account gets a fresh reporter, so its name and its redraw timer start anew.
    CliSyncReport report(io, a.name);
    SyncRun run(a, passwords[i], &report);
    const SyncResult r = run.Run();
    // The progress line on standard error is erased before the summary is printed to standard
    // output. An example summary is "mine: 2 of 2 folders mirrored; fetched 2, already present 0,
    // failed 0".
    report.Clear();
    std::fprintf(io.out, "%s: %d of %d folders mirrored; %s\n", a.name.c_str(), r.foldersMirrored, r.folders,
                 CountsLine(r.counts).c_str());
    std::fflush(io.out);
    // Only a Done outcome keeps the exit code at 0; any other outcome makes the whole command exit
    // 1.
    if (r.outcome == SyncOutcome::Done) continue;
    code = kExitInputFailed;
    for (const std::string &f : r.failedFolders) Complain(io, a.name + ": " + f);
    // The general error is printed when no folder is listed as failed, or when the outcome is
    // something other than FoldersFailed. A plain folder failure therefore shows only the folder
    // lines.
    if (r.failedFolders.empty() || r.outcome != SyncOutcome::FoldersFailed) Complain(io, a.name + ": " + r.error);
    // For a refused certificate, prints the exact add command that pins its fingerprint, formatted
    // as "--trust-fingerprint" accepts it.
    if (r.outcome == SyncOutcome::CertificateRefused && r.certificate)
      Complain(io, "if this is your server's certificate, pin it: quarrow-cli imap add " + a.name +
                       " --trust-fingerprint " + FormatFingerprint(r.certificate->fingerprint));
  }
  return code;
}

}  // namespace

// Dispatches on args[0]. Each handler receives all the arguments with the subcommand still at
// index 0, which is why they index options from 1 or 2.
int ImapCommand(const std::vector<std::string> &args, Io &io) {
  if (args.empty()) throw UsageError("imap needs add, list, sync or remove");
  const std::string &what = args[0];
  if (what == "add") return Add(args, io);
  if (what == "list") return List(args, io);
  if (what == "sync") return Sync(args, io);
  if (what == "remove") return Remove(args, io);
  throw UsageError("unknown imap command '" + what + "' (add, list, sync or remove)");
}

}  // namespace quarrow::cli
