// A Dovecot IMAP server for tests and benchmarks, started and stopped by the
// test itself: a throwaway configuration in a scratch folder, listening on
// 127.0.0.1 only (TLS and plain ports picked free), its own self-signed
// certificate and one passwd-file user. Folders and messages are made with
// IMAP commands (libetpan) from the test, or written straight into the
// user's Maildir before the server starts (FillDirect, for large amounts).
#pragma once

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <libetpan/libetpan.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declared so the spawned processes inherit the test's environment.
extern char **environ;

namespace quarrow_test {

// `DovecotAvailable` checks that this binary and `/usr/bin/openssl` are both executable.
inline constexpr const char *kDovecot = "/usr/sbin/dovecot";

inline bool DovecotAvailable() { return ::access(kDovecot, X_OK) == 0 && ::access("/usr/bin/openssl", X_OK) == 0; }

inline int FreePort() {
  // Binds a socket to port 0 on loopback so the kernel assigns an unused port, reads the number
  // back with `getsockname`, then closes the socket, leaving the port for the server to claim.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool PortOpen(int port) {
  // Succeeds once something accepts TCP connections on that loopback port; `Start` polls with it.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline int RunQuiet(std::vector<std::string> args) {
  // Runs a command found through PATH, with stdout and stderr sent to `/dev/null`, and waits for
  // it. It returns the exit code if the child exited normally, otherwise -1.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  // `data()` gives writable pointers into `args`, a by-value parameter that outlives the spawn.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Dovecot {
 public:
  // These credentials go into the passwd file; `Client` logs in with them, and the tests hand the
  // password to the sync.
  std::string user = "tester";
  std::string password = "Tq7-unique-Pw-91";

  // dir: an empty scratch folder (made traversable for the mail user).
  explicit Dovecot(const std::filesystem::path &dir) : dir_(dir) {
    namespace fs = std::filesystem;
    // Dovecot's sockets live in base_dir: a short path, as socket names are short.
    char run[] = "/tmp/qdv-XXXXXX";
    // `mkdtemp` fills in the X's, giving the short unique folder for `base_dir`.
    if (!::mkdtemp(run)) throw std::runtime_error("mkdtemp");
    run_ = run;
    ::chmod(run, 0755);
    fs::create_directories(dir_ / "mail");
    ::chmod(dir_.c_str(), 0755);  // the mail user walks through it
    // Ownership goes to "nobody", with fixed ids as a fallback when that user is absent, since the
    // config runs login and mail processes as that user.
    const passwd *nobody = ::getpwnam("nobody");
    uid_ = nobody ? nobody->pw_uid : 65534;
    gid_ = nobody ? nobody->pw_gid : 65534;
    if (::chown((dir_ / "mail").c_str(), uid_, gid_) != 0) throw std::runtime_error("chown mail folder");
    if (RunQuiet({"openssl", "req", "-x509", "-nodes", "-newkey", "rsa:2048", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                  "-keyout", (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string()}) != 0 ||
        RunQuiet({"openssl", "x509", "-in", (dir_ / "cert.pem").string(), "-outform", "DER", "-out",
                  (dir_ / "cert.der").string()}) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    // Both ports are chosen before the config and passwd file, which embed them, are written.
    tlsPort_ = FreePort();
    plainPort_ = FreePort();
    // A passwd-file line: `user:{PLAIN}password:uid:gid::home`. The home is `mail/<user>`, under
    // which `mail_location` puts `~/Maildir`.
    std::ofstream(dir_ / "passwd") << user << ":{PLAIN}" << password << ":" << uid_ << ":" << gid_ << "::"
                                   << (dir_ / "mail" / user).string() << "\n";
    const std::string d = dir_.string();
    // `auth_failure_delay = 0` keeps wrong-password runs fast, and `disable_plaintext_auth = no`
    // lets `Client` log in on the plain port. INBOX uses `/` as its hierarchy separator.
    std::ofstream(dir_ / "dovecot.conf")
        << "protocols = imap\nlisten = 127.0.0.1\n"
        << "base_dir = " << run_.string() << "\nstate_dir = " << run_.string() << "/state\nlog_path = " << d << "/dovecot.log\n"
        << "ssl = yes\nssl_cert = <" << d << "/cert.pem\nssl_key = <" << d << "/key.pem\n"
        << "disable_plaintext_auth = no\nauth_mechanisms = plain login\nauth_failure_delay = 0\n"
        << "mail_location = maildir:~/Maildir\n"
        << "default_internal_user = nobody\ndefault_login_user = nobody\n"
        << "passdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
        << "userdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
        << "service imap-login {\n  inet_listener imap {\n    port = " << plainPort_ << "\n  }\n"
        << "  inet_listener imaps {\n    port = " << tlsPort_ << "\n  }\n}\n"
        << "namespace inbox {\n  inbox = yes\n  separator = /\n}\n";
  }
  ~Dovecot() {
    // Stops the server, then removes the short run folder; `dir_` is left to the caller.
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(run_, ec);
  }

  int TlsPort() const { return tlsPort_; }
  int PlainPort() const { return plainPort_; }
  // Matches `mail_location` with home `mail/<user>`; `FillDirect` writes below it.
  std::filesystem::path MailRoot() const { return dir_ / "mail" / user / "Maildir"; }

  // SHA-256 of the server certificate (64 lower-case hex digits).
  std::string Fingerprint() const {
    // Reads `cert.der` whole, hashes it with GnuTLS into 32 bytes, and prints each byte as two
    // lower-case hex digits, e.g. byte 0x0a becomes "0a".
    std::ifstream f(dir_ / "cert.der", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    const std::string der = s.str();
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest);
    std::string hex;
    for (unsigned char c : digest) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return hex;
  }

  // Starts the server in a process group of its own and waits for its ports.
  void Start() {
    // `-F` keeps Dovecot in the foreground, so `pid_` is the master itself and `waitpid` can see
    // it exit.
    std::vector<std::string> args{kDovecot, "-F", "-c", (dir_ / "dovecot.conf").string()};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child the leader of a new group whose id equals `pid_`, so
    // `Signal` can reach all its children through `-pid_`.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdin and stdout go to `/dev/null`; stderr stays inherited.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, kDovecot, &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("dovecot did not start");
    // Polls every 20 ms for up to 10 s until both ports accept. If the master exits first, `pid_`
    // becomes -1 so no later signal is sent, and the error points at the log.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(PortOpen(tlsPort_) && PortOpen(plainPort_))) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("dovecot ended at start; see " + (dir_ / "dovecot.log").string());
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("dovecot did not open its ports");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Ends the server and every process it started (SIGKILL: as if it died).
  void Kill() { Signal(SIGKILL); }
  // SIGTERM lets Dovecot shut down on its own; `Signal` still kills any survivors.
  void Stop() { Signal(SIGTERM); }

  // An IMAP connection as the test user, for making folders and messages.
  class Client {
   public:
    // Connects to the plain port, not TLS, expects the not-yet-authenticated greeting, then logs
    // in; anything else throws.
    explicit Client(const Dovecot &d) : imap_(mailimap_new(0, nullptr)) {
      if (mailimap_socket_connect(imap_, "127.0.0.1", static_cast<uint16_t>(d.PlainPort())) !=
              MAILIMAP_NO_ERROR_NON_AUTHENTICATED ||
          mailimap_login(imap_, d.user.c_str(), d.password.c_str()) != MAILIMAP_NO_ERROR)
        throw std::runtime_error("test client cannot log in");
    }
    ~Client() {
      // Logs out before freeing the session.
      mailimap_logout(imap_);
      mailimap_free(imap_);
    }
    void Create(const std::string &folder) { Check(mailimap_create(imap_, folder.c_str()), "CREATE " + folder); }
    void Delete(const std::string &folder) { Check(mailimap_delete(imap_, folder.c_str()), "DELETE " + folder); }
    void Append(const std::string &folder, const std::string &message, bool seen = false, bool flagged = false) {
      // The flag list carries only the requested `\Seen` and `\Flagged`; it is freed before
      // `Check` can throw.
      mailimap_flag_list *flags = mailimap_flag_list_new_empty();
      if (seen) mailimap_flag_list_add(flags, mailimap_flag_new_seen());
      if (flagged) mailimap_flag_list_add(flags, mailimap_flag_new_flagged());
      const int r = mailimap_append(imap_, folder.c_str(), flags, nullptr, message.data(), message.size());
      mailimap_flag_list_free(flags);
      Check(r, "APPEND " + folder);
    }
    // Deletes the message with that UID for good (STORE \Deleted, EXPUNGE).
    void Expunge(const std::string &folder, uint32_t uid) {
      // SELECT, not EXAMINE, because EXAMINE opens the folder read-only and the store would fail.
      // The set holds a single UID, used by UID STORE.
      Check(mailimap_select(imap_, folder.c_str()), "SELECT " + folder);
      mailimap_flag_list *flags = mailimap_flag_list_new_empty();
      mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
      mailimap_store_att_flags *att = mailimap_store_att_flags_new_add_flags(flags);
      mailimap_set *set = mailimap_set_new_single(uid);
      const int r = mailimap_uid_store(imap_, set, att);
      mailimap_set_free(set);
      mailimap_store_att_flags_free(att);
      Check(r, "STORE");
      Check(mailimap_expunge(imap_), "EXPUNGE");
    }
    // UIDVALIDITY and flags as the server keeps them.
    uint32_t UidValidity(const std::string &folder) {
      // EXAMINE opens the folder read-only and fills the selection info that holds the
      // UIDVALIDITY.
      Check(mailimap_examine(imap_, folder.c_str()), "EXAMINE " + folder);
      return imap_->imap_selection_info->sel_uidvalidity;
    }
    // Number of messages on the server that carry \Seen.
    int SeenCount(const std::string &folder) {
      // EXAMINE keeps the folder read-only, so counting cannot change flags. The UID SEARCH SEEN
      // result list's length is the count.
      Check(mailimap_examine(imap_, folder.c_str()), "EXAMINE " + folder);
      mailimap_search_key *key =
          mailimap_search_key_new(MAILIMAP_SEARCH_KEY_SEEN, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
      clist *result = nullptr;
      const int r = mailimap_uid_search(imap_, nullptr, key, &result);
      mailimap_search_key_free(key);
      Check(r, "SEARCH");
      const int n = clist_count(result);
      mailimap_search_result_free(result);
      return n;
    }

   private:
    void Check(int r, const std::string &what) {
      // Any result other than `MAILIMAP_NO_ERROR` throws, adding the server's response text when
      // there is one.
      if (r != MAILIMAP_NO_ERROR) throw std::runtime_error(what + " failed: " + (imap_->imap_response ? imap_->imap_response : ""));
    }
    mailimap *imap_;
  };

  // Writes messages straight into the user's Maildir (before Start): folder
  // "" is INBOX, others plain ASCII names without hierarchy.
  void FillDirect(const std::string &folder, const std::vector<std::string> &messages) {
    namespace fs = std::filesystem;
    // Maildir++ layout: INBOX is the root itself and another folder is a dot-prefixed sibling,
    // e.g. "Archive" becomes `.Archive`.
    const fs::path root = MailRoot();
    const fs::path box = folder.empty() ? root : root / ("." + folder);
    for (const char *sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
    size_t n = 0;
    for (const std::string &m : messages) {
      // Names differ only by the counter `n`, which restarts at 0 each call; the `:2,S` info
      // suffix marks every message as seen.
      const fs::path p = box / "cur" / ("1700000000.M" + std::to_string(n) + "P1.fill:2,S");
      std::ofstream(p, std::ios::binary) << m;
      ++n;
    }
    // Only non-INBOX folders are listed in `subscriptions`, one name per line.
    if (!folder.empty()) std::ofstream(root / "subscriptions", std::ios::app) << folder << "\n";
    // The test's own user wrote these files, so everything under `mail` is handed to the mail
    // user; `lchown` leaves link targets alone.
    for (const auto &e : fs::recursive_directory_iterator(dir_ / "mail"))
      if (::lchown(e.path().c_str(), uid_, gid_) != 0) throw std::runtime_error("chown");
    ::lchown((dir_ / "mail" / user).c_str(), uid_, gid_);
  }

 private:
  void Signal(int sig) {
    // Does nothing if never started or already stopped.
    if (pid_ <= 0) return;
    ::kill(-pid_, sig);
    int status;
    ::waitpid(pid_, &status, 0);
    // Children of the group that outlive the master are ended too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A signal 0 to the group tests whether any member still exists; SIGKILL is repeated every 10
    // ms for up to 5 s.
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < until) {
      ::kill(-pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // `dir_` is the caller's scratch folder; `run_` is the short temporary folder holding sockets
  // and state.
  std::filesystem::path dir_, run_;
  uid_t uid_ = 65534;
  gid_t gid_ = 65534;
  int tlsPort_ = 0, plainPort_ = 0;
  pid_t pid_ = -1;
};

// A test message: a few header lines and a body of about bodyBytes bytes.
inline std::string MakeMessage(const std::string &id, const std::string &subject, size_t bodyBytes = 200) {
  // The Message-ID comes from `id`. A body line is padded with x to 72 characters plus CRLF, and
  // whole lines are added until the message reaches `bodyBytes`. The result is at least that long
  // and under 74 bytes longer, with no body at all if the headers already reach it.
  std::string m = "From: Sender <sender@example.test>\r\nTo: tester@example.test\r\nSubject: " + subject +
                  "\r\nMessage-ID: <" + id + "@example.test>\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\n\r\n";
  std::string line = "Body of " + subject + " ";
  while (line.size() < 72) line += "x";
  line += "\r\n";
  while (m.size() < bodyBytes) m += line;
  return m;
}

}  // namespace quarrow_test
