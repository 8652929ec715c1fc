// One connection to an IMAP server, through libetpan: connect (TLS, STARTTLS
// or, when chosen, in the clear), check the server's certificate, log in,
// list folders, look into a folder read-only and fetch messages by UID
// without touching their flags on the server (BODY.PEEK[]).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imap_account.h"

struct mailimap;

namespace quarrow::imap {

enum class ErrorKind {
  Connect,      // the server cannot be reached, or TLS does not start
  Certificate,  // the certificate is neither trusted by the system nor pinned
  Login,        // the server refused the user name or password
  Lost,         // the connection broke (or timed out) in the middle
  Server,       // the server answered NO or BAD to a command
  Cancelled,    // Cancel() was called
};

class ImapError : public std::runtime_error {
 public:
  ImapError(ErrorKind kind, const std::string &what) : std::runtime_error(what), kind(kind) {}
  ErrorKind kind;
};

// The server's certificate as met on connecting.
struct Certificate {
  std::string fingerprint;   // SHA-256 of the leaf certificate, 64 lower-case hex digits
  std::string subject, issuer;
  bool trustedBySystem = false;
  std::string systemVerdict;  // why the system's store does not trust it ("" when it does)
};

// Thrown by Connect when the certificate is not trusted: carries the
// certificate so a window can show it for confirmation.
class CertificateError : public ImapError {
 public:
  CertificateError(const Certificate &c, const std::string &what)
      : ImapError(ErrorKind::Certificate, what), certificate(c) {}
  Certificate certificate;
};

struct ServerFolder {
  std::string name;  // as the server names it (modified UTF-7)
  char delimiter = 0;
  bool selectable = true;
};

struct FolderStatus {
  uint32_t uidValidity = 0;
  uint32_t uidNext = 0;  // 0 when the server did not say
  uint32_t exists = 0;
};

struct ServerMessage {
  uint32_t uid = 0;
  uint32_t size = 0;
  std::vector<std::string> flags;  // "\Seen", "\Answered", keywords
};

class ImapSession {
 public:
  // seconds: how long one network read or write may wait.
  explicit ImapSession(int timeoutSeconds = 60);
  ~ImapSession();
  ImapSession(const ImapSession &) = delete;
  ImapSession &operator=(const ImapSession &) = delete;

  // Connects and reads the greeting; with TLS or STARTTLS checks the
  // certificate against the system's store for host, and otherwise against
  // pinnedFingerprint (64 hex digits, "" none): throws CertificateError when
  // neither accepts it, before anything else is sent.
  void Connect(const std::string &host, int port, Security security, const std::string &pinnedFingerprint);
  // The certificate met by Connect (empty fingerprint without TLS).
  const Certificate &ServerCertificate() const { return certificate_; }
  // The greeting's text and the capabilities the server names.
  const std::string &Greeting() const { return greeting_; }
  std::vector<std::string> Capabilities();

  void Login(const std::string &user, const std::string &password);
  std::vector<ServerFolder> ListFolders();
  // EXAMINE: selects the folder read-only.
  FolderStatus Examine(const std::string &serverName);
  // UID, size and flags of the messages with UID >= fromUid, in UID order.
  std::vector<ServerMessage> ListFrom(uint32_t fromUid);
  // Fetches the whole messages of those UIDs (BODY.PEEK[], with their flags)
  // in one command; each is handed to onMessage as soon as it has arrived,
  // in the server's order. onBytes (may be empty) sees the bytes of the
  // message being read so far, for progress.
  void Fetch(const std::vector<uint32_t> &uids,
             const std::function<void(uint32_t uid, std::string_view message,
                                      const std::vector<std::string> &flags)> &onMessage,
             const std::function<void(size_t bytesSoFar)> &onBytes = {});
  void Logout();

  // From any thread: breaks off the network wait of the command running now
  // (it then throws ImapError Cancelled) and every later one.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

 private:
  [[noreturn]] void Fail(int code, ErrorKind kindIfServer, const std::string &doing);
  void CheckCertificate(const std::string &host, const std::string &pinned);

  mailimap *imap_ = nullptr;
  int timeout_;
  Certificate certificate_;
  std::string greeting_;
  std::atomic<bool> cancelled_{false};
  std::mutex cancelMutex_;  // guards the stream against Cancel while it is closed
  bool closing_ = false;
};

}  // namespace quarrow::imap
