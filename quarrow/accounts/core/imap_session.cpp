/*
 * Drives one libetpan IMAP connection for ImapSession. Connect opens the socket (TLS at once, or
 * plain and then STARTTLS) and reads the greeting; unless the account is insecure,
 * CheckCertificate then verifies the chain with GnuTLS against the system store and a pinned
 * fingerprint before any login. Each later call (Login, ListFolders, Examine, ListFrom, Fetch,
 * Logout) issues one command and turns libetpan's error codes into ImapError through Fail. Fetch
 * hands each message to the caller from libetpan's per-response handler through a FetchContext, as
 * it arrives rather than after the command ends. Cancel may come from another thread, and
 * cancelMutex_ with closing_ keeps it off a stream that is being closed or freed.
 */
#include "imap_session.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>

#include "maildir_mirror.h"

namespace quarrow::imap {

namespace {

// True for a numeric IPv4 or IPv6 address. The 16-byte buffer fits either form, and only the
// return value is used.
bool IsIpLiteral(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// SNI for a host name (not for an address).
void SetServerName(struct mailstream_ssl_context *context, void *data) {
  // data is the copy of the host that Connect passes in; it must outlive the handshake, which is
  // why Connect keeps it in a local string. SNI carries only host names, so an address literal
  // leaves it unset.
  auto *host = static_cast<std::string *>(data);
  if (!IsIpLiteral(*host)) mailstream_ssl_set_server_name(context, const_cast<char *>(host->c_str()));
}

// The system's certificate store, read once.
gnutls_x509_trust_list_t SystemTrust() {
  // A function-local static, so the store is built once, on first use, even when several threads
  // connect at the same time.
  static gnutls_x509_trust_list_t list = [] {
    gnutls_x509_trust_list_t l = nullptr;
    gnutls_x509_trust_list_init(&l, 0);
    gnutls_x509_trust_list_add_system_trust(l, 0, 0);
    return l;
  }();
  return list;
}

// Takes ownership of a GnuTLS-allocated buffer: it copies the bytes into a string, then frees the
// buffer with gnutls_free.
std::string Datum(gnutls_datum_t &d) {
  std::string s(reinterpret_cast<const char *>(d.data), d.size);
  gnutls_free(d.data);
  return s;
}

// System flags become their backslash names. Keywords pass through unchanged, and extension flags
// get a leading backslash. A missing name gives "", which the caller still stores.
std::string FlagText(const mailimap_flag *f) {
  switch (f->fl_type) {
    case MAILIMAP_FLAG_ANSWERED: return "\\Answered";
    case MAILIMAP_FLAG_FLAGGED: return "\\Flagged";
    case MAILIMAP_FLAG_DELETED: return "\\Deleted";
    case MAILIMAP_FLAG_SEEN: return "\\Seen";
    case MAILIMAP_FLAG_DRAFT: return "\\Draft";
    case MAILIMAP_FLAG_KEYWORD: return f->fl_data.fl_keyword ? f->fl_data.fl_keyword : "";
    case MAILIMAP_FLAG_EXTENSION: return f->fl_data.fl_extension ? std::string("\\") + f->fl_data.fl_extension : "";
  }
  return "";
}

// What one FETCH response says about a message.
struct Fetched {
  uint32_t uid = 0;
  uint32_t size = 0;
  std::vector<std::string> flags;
  const char *body = nullptr;
  size_t bodyLength = 0;
  bool hasBody = false;
};

// Walks the attribute list of one FETCH response. Only FLAG_FETCH_OTHER entries count as flags.
// body points into libetpan's parsed response and is not copied, so it is valid only while that
// response lives. A response with no BODY section leaves hasBody false.
Fetched ReadMsgAtt(const mailimap_msg_att *att) {
  Fetched f;
  for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
    auto *item = static_cast<mailimap_msg_att_item *>(clist_content(it));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
      if (!item->att_data.att_dyn || !item->att_data.att_dyn->att_list) continue;
      for (clistiter *fi = clist_begin(item->att_data.att_dyn->att_list); fi; fi = clist_next(fi)) {
        auto *ff = static_cast<mailimap_flag_fetch *>(clist_content(fi));
        if (ff->fl_type == MAILIMAP_FLAG_FETCH_OTHER && ff->fl_flag) f.flags.push_back(FlagText(ff->fl_flag));
      }
    } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static) {
      const mailimap_msg_att_static *s = item->att_data.att_static;
      if (s->att_type == MAILIMAP_MSG_ATT_UID) {
        f.uid = s->att_data.att_uid;
      } else if (s->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) {
        f.size = s->att_data.att_rfc822_size;
      } else if (s->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && s->att_data.att_body_section) {
        f.body = s->att_data.att_body_section->sec_body_part;
        f.bodyLength = s->att_data.att_body_section->sec_length;
        f.hasBody = true;
      }
    }
  }
  return f;
}

// A UID set of intervals over sorted UIDs.
mailimap_set *UidSet(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  mailimap_set *set = mailimap_set_new_empty();
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    mailimap_set_add_interval(set, uids[i], uids[j]);
    i = j + 1;
  }
  return set;
}

// Shared between Fetch and the libetpan callbacks. The function pointers refer to Fetch's own
// arguments and are valid only during that call. error keeps the first exception thrown by
// onMessage.
struct FetchContext {
  ImapSession *session;
  const std::function<void(uint32_t, std::string_view, const std::vector<std::string> &)> *onMessage;
  const std::function<void(size_t)> *onBytes;
  std::exception_ptr error;
};

// Called by libetpan for each FETCH response while the command runs. Once onMessage has thrown,
// later responses are ignored. Responses with no body or no UID, such as flag-only updates, are
// dropped. The exception is stored rather than let through libetpan's C code, and the session is
// cancelled so the command stops soon; Fetch rethrows the stored exception afterwards.
void OnMsgAtt(mailimap_msg_att *att, void *context) {
  auto *c = static_cast<FetchContext *>(context);
  if (c->error) return;
  Fetched f = ReadMsgAtt(att);
  if (!f.hasBody || f.uid == 0) return;
  try {
    (*c->onMessage)(f.uid, std::string_view(f.body ? f.body : "", f.bodyLength), f.flags);
  } catch (...) {
    c->error = std::current_exception();
    c->session->Cancel();
  }
}

// current is the number of body bytes read so far for the message in progress; the total is not
// used. An empty onBytes function is skipped.
void OnBodyProgress(size_t current, size_t, void *context) {
  auto *c = static_cast<FetchContext *>(context);
  if (c->onBytes && *c->onBytes) (*c->onBytes)(current);
}

}  // namespace

ImapSession::ImapSession(int timeoutSeconds) : timeout_(timeoutSeconds) {
  // A server that goes away while a command is written must not end the
  // program: writes to a closed socket fail with EPIPE instead.
  static std::once_flag once;
  // SIG_IGN is set process-wide, once for all sessions.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
  imap_ = mailimap_new(0, nullptr);
  if (!imap_) throw std::bad_alloc();
  mailimap_set_timeout(imap_, timeout_);
}

// Holding cancelMutex_ keeps a concurrent Cancel from reaching the stream while mailimap_free
// tears it down.
ImapSession::~ImapSession() {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  mailimap_free(imap_);
}

// cancelled_ is set before the lock is taken, so a command that starts later still sees it through
// Fail or Connect even when no stream exists yet. After Logout has set closing_, only the flag is
// set.
void ImapSession::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (imap_ && imap_->imap_stream && !closing_) mailstream_cancel(imap_->imap_stream);
}

// cancelled_ is checked first, so a command broken off by Cancel, which surfaces as a stream
// error, reports Cancelled and not Lost. Stream and parse errors mean Lost; any other code is a
// refusal by the server, quoted with its response text when there is one.
void ImapSession::Fail(int code, ErrorKind kindIfServer, const std::string &doing) {
  if (cancelled_) throw ImapError(ErrorKind::Cancelled, "cancelled while " + doing);
  if (code == MAILIMAP_ERROR_STREAM)
    throw ImapError(ErrorKind::Lost, "the connection to the server was lost while " + doing);
  if (code == MAILIMAP_ERROR_PARSE)
    throw ImapError(ErrorKind::Lost, "the server's answer could not be read while " + doing);
  std::string said = imap_->imap_response ? imap_->imap_response : "";
  throw ImapError(kindIfServer, "the server refused " + doing + (said.empty() ? "" : ": " + said));
}

// sni is a copy handed to SetServerName as callback data and stays alive until Connect returns.
void ImapSession::Connect(const std::string &host, int port, Security security, const std::string &pinned) {
  std::string sni = host;
  int r;
  const auto p = static_cast<uint16_t>(port);
  if (security == Security::Tls) r = mailimap_ssl_connect_with_callback(imap_, host.c_str(), p, SetServerName, &sni);
  else r = mailimap_socket_connect(imap_, host.c_str(), p);
  const std::string where = host + ":" + std::to_string(port);
  // Checked before the result code, so a connect broken off by Cancel reads as Cancelled whatever
  // code libetpan returned.
  if (cancelled_) throw ImapError(ErrorKind::Cancelled, "cancelled while connecting to " + where);
  if (r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && r != MAILIMAP_NO_ERROR_AUTHENTICATED && r != MAILIMAP_NO_ERROR) {
    std::string why = r == MAILIMAP_ERROR_CONNECTION_REFUSED ? "the connection was refused or the host is unknown"
                      : r == MAILIMAP_ERROR_SSL               ? "TLS could not be started"
                      : r == MAILIMAP_ERROR_STREAM            ? "the server closed the connection"
                                                              : "no IMAP greeting came (code " + std::to_string(r) + ")";
    throw ImapError(ErrorKind::Connect, "cannot connect to " + where + ": " + why);
  }
  // Taken right after the connect and before STARTTLS, so this is the server's first line.
  greeting_ = imap_->imap_response ? imap_->imap_response : "";
  if (security == Security::StartTls) {
    r = mailimap_socket_starttls_with_callback(imap_, SetServerName, &sni);
    if (r != MAILIMAP_NO_ERROR)
      throw ImapError(ErrorKind::Connect, "the server at " + where + " did not start TLS (STARTTLS)");
  }
  // This runs for both Tls and StartTls before Login can send the password; an Insecure connection
  // leaves certificate_ empty.
  if (security != Security::Insecure) CheckCertificate(host, pinned);
}

// certificate_ is reset first, so a failed check never leaves the previous connection's details
// behind.
void ImapSession::CheckCertificate(const std::string &host, const std::string &pinned) {
  certificate_ = Certificate{};
  carray *chain = mailstream_get_certificate_chain(imap_->imap_stream);
  if (!chain || carray_count(chain) == 0) {
    if (chain) mailstream_certificate_chain_free(chain);
    throw ImapError(ErrorKind::Connect, "the server at " + host + " sent no certificate");
  }
  std::vector<gnutls_x509_crt_t> certs;
  for (unsigned i = 0; i < carray_count(chain); ++i) {
    auto *der = static_cast<MMAPString *>(carray_get(chain, i));
    // The fingerprint is taken from the raw DER of the leaf, even when GnuTLS cannot parse it, so
    // a pinned comparison still works.
    if (i == 0) certificate_.fingerprint = Sha256Hex(std::string_view(der->str, der->len));
    gnutls_x509_crt_t c = nullptr;
    gnutls_x509_crt_init(&c);
    gnutls_datum_t d{reinterpret_cast<unsigned char *>(der->str), static_cast<unsigned>(der->len)};
    if (gnutls_x509_crt_import(c, &d, GNUTLS_X509_FMT_DER) == 0) {
      certs.push_back(c);
    } else {
      gnutls_x509_crt_deinit(c);
      // If the leaf cannot be parsed, reading stops, certs stays empty and the certificate counts
      // as unreadable. A later certificate that fails is just left out of the chain.
      if (i == 0) break;
    }
  }
  mailstream_certificate_chain_free(chain);
  if (!certs.empty()) {
    gnutls_datum_t dn{};
    if (gnutls_x509_crt_get_dn3(certs[0], &dn, 0) == 0) certificate_.subject = Datum(dn);
    if (gnutls_x509_crt_get_issuer_dn3(certs[0], &dn, 0) == 0) certificate_.issuer = Datum(dn);
    gnutls_typed_vdata_st data{};
    data.type = GNUTLS_DT_DNS_HOSTNAME;
    data.data = reinterpret_cast<unsigned char *>(const_cast<char *>(host.c_str()));
    unsigned status = 0;
    // Checks the chain against the system store and the host name at the same time. The chain
    // counts as trusted only when the call succeeds and reports no status bits.
    const int r = gnutls_x509_trust_list_verify_crt2(SystemTrust(), certs.data(), static_cast<unsigned>(certs.size()),
                                                     &data, 1, 0, &status, nullptr);
    certificate_.trustedBySystem = r == 0 && status == 0;
    if (!certificate_.trustedBySystem) {
      gnutls_datum_t out{};
      if (r == 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0)
        certificate_.systemVerdict = Datum(out);
      else
        certificate_.systemVerdict = r == 0 ? "not trusted" : gnutls_strerror(r);
    }
    for (gnutls_x509_crt_t c : certs) gnutls_x509_crt_deinit(c);
  } else {
    certificate_.systemVerdict = "the certificate cannot be read";
  }
  if (certificate_.trustedBySystem) return;
  // The pin is compared byte for byte with the 64 lower-case hex digits, so callers must pass a
  // normalized fingerprint.
  if (!pinned.empty() && pinned == certificate_.fingerprint) return;
  const std::string shown = FormatFingerprint(certificate_.fingerprint);
  // Two different messages: one for a pinned certificate that has changed, one for a certificate
  // never confirmed, which shows its fingerprint so a person can accept it.
  if (!pinned.empty())
    throw CertificateError(certificate_, "the certificate of " + host + " is not the one confirmed before (now " +
                                             shown + "); it is refused");
  throw CertificateError(certificate_, "the certificate of " + host + " is not trusted (" +
                                           certificate_.systemVerdict + "); its fingerprint is " + shown);
}

// A failed CAPABILITY command gives an empty list instead of throwing. AUTH mechanisms come out as
// "AUTH=<name>" next to plain capability names.
std::vector<std::string> ImapSession::Capabilities() {
  std::vector<std::string> caps;
  mailimap_capability_data *data = nullptr;
  if (mailimap_capability(imap_, &data) != MAILIMAP_NO_ERROR || !data) return caps;
  for (clistiter *it = clist_begin(data->cap_list); it; it = clist_next(it)) {
    auto *c = static_cast<struct mailimap_capability *>(clist_content(it));
    if (c->cap_type == MAILIMAP_CAPABILITY_NAME && c->cap_data.cap_name) caps.emplace_back(c->cap_data.cap_name);
    else if (c->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && c->cap_data.cap_auth_type)
      caps.push_back(std::string("AUTH=") + c->cap_data.cap_auth_type);
  }
  mailimap_capability_data_free(data);
  return caps;
}

void ImapSession::Login(const std::string &user, const std::string &password) {
  const int r = mailimap_login(imap_, user.c_str(), password.c_str());
  if (r == MAILIMAP_NO_ERROR) return;
  // Transport failures and cancels go through Fail, which does not return. Any other failure is
  // the server rejecting the credentials, and the message names the user but never the password.
  if (cancelled_ || r == MAILIMAP_ERROR_STREAM || r == MAILIMAP_ERROR_PARSE) Fail(r, ErrorKind::Login, "logging in");
  std::string said = imap_->imap_response ? imap_->imap_response : "";
  throw ImapError(ErrorKind::Login, "the server refused the login of " + user + (said.empty() ? "" : ": " + said));
}

std::vector<ServerFolder> ImapSession::ListFolders() {
  clist *list = nullptr;
  // An empty reference with "*" asks for every folder at every depth.
  const int r = mailimap_list(imap_, "", "*", &list);
  if (r != MAILIMAP_NO_ERROR) Fail(r, ErrorKind::Server, "listing the folders");
  std::vector<ServerFolder> folders;
  for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
    auto *mb = static_cast<mailimap_mailbox_list *>(clist_content(it));
    ServerFolder f;
    f.name = mb->mb_name ? mb->mb_name : "";
    f.delimiter = mb->mb_delimiter;
    if (mb->mb_flag) {
      // A folder is unselectable when its single flag is \Noselect, or when any extension flag is
      // NonExistent or Noselect (ASCII case ignored). Entries with an empty name are dropped.
      if (mb->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
          mb->mb_flag->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
        f.selectable = false;
      for (clistiter *o = clist_begin(mb->mb_flag->mbf_oflags); o; o = clist_next(o)) {
        auto *of = static_cast<mailimap_mbx_list_oflag *>(clist_content(o));
        if (of->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && of->of_flag_ext &&
            (strcasecmp(of->of_flag_ext, "NonExistent") == 0 || strcasecmp(of->of_flag_ext, "Noselect") == 0))
          f.selectable = false;
      }
    }
    if (!f.name.empty()) folders.push_back(f);
  }
  mailimap_list_result_free(list);
  return folders;
}

FolderStatus ImapSession::Examine(const std::string &serverName) {
  const int r = mailimap_examine(imap_, serverName.c_str());
  if (r != MAILIMAP_NO_ERROR) Fail(r, ErrorKind::Server, "opening the folder " + serverName);
  FolderStatus s;
  // When the server sent no selection data, all three fields stay 0; a uidNext of 0 means unknown.
  if (const mailimap_selection_info *info = imap_->imap_selection_info) {
    s.uidValidity = info->sel_uidvalidity;
    s.uidNext = info->sel_uidnext;
    s.exists = info->sel_exists;
  }
  return s;
}

std::vector<ServerMessage> ImapSession::ListFrom(uint32_t fromUid) {
  // An upper bound of 0 is libetpan's "*", so this asks for fromUid:*.
  mailimap_set *set = mailimap_set_new_interval(fromUid, 0);
  mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  clist *result = nullptr;
  const int r = mailimap_uid_fetch(imap_, set, type, &result);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (r != MAILIMAP_NO_ERROR) Fail(r, ErrorKind::Server, "listing the messages");
  std::vector<ServerMessage> out;
  for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
    Fetched f = ReadMsgAtt(static_cast<mailimap_msg_att *>(clist_content(it)));
    // "n:*" also names the last message when every UID is below n.
    if (f.uid >= fromUid) out.push_back({f.uid, f.size, std::move(f.flags)});
  }
  mailimap_fetch_list_free(result);
  // Sorted by UID because the server's order is not given; MirrorFolder relies on back() being the
  // highest UID.
  std::sort(out.begin(), out.end(), [](const ServerMessage &a, const ServerMessage &b) { return a.uid < b.uid; });
  return out;
}

void ImapSession::Fetch(const std::vector<uint32_t> &uids,
                        const std::function<void(uint32_t, std::string_view, const std::vector<std::string> &)> &onMessage,
                        const std::function<void(size_t)> &onBytes) {
  // An empty set would make an invalid command, so nothing is sent.
  if (uids.empty()) return;
  FetchContext context{this, &onMessage, &onBytes, nullptr};
  mailimap_set *set = UidSet(uids);
  mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
  // BODY.PEEK[] with no section fetches the whole message without setting \Seen on the server.
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
  mailimap_set_msg_att_handler(imap_, OnMsgAtt, &context);
  mailimap_set_progress_callback(imap_, OnBodyProgress, nullptr, &context);
  clist *result = nullptr;
  const int r = mailimap_uid_fetch(imap_, set, type, &result);
  // Both handlers are removed right after the command, before anything can throw, so later
  // commands never call into this stack frame's context.
  mailimap_set_msg_att_handler(imap_, nullptr, nullptr);
  mailimap_set_progress_callback(imap_, nullptr, nullptr, nullptr);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  if (result) mailimap_fetch_list_free(result);
  // A callback's exception wins over the error code, which in that case is only the result of the
  // cancel that OnMsgAtt triggered.
  if (context.error) std::rethrow_exception(context.error);
  if (r != MAILIMAP_NO_ERROR) Fail(r, ErrorKind::Server, "fetching messages");
}

void ImapSession::Logout() {
  {
    // The logout closes the stream: Cancel leaves it alone from here on.
    std::lock_guard<std::mutex> lock(cancelMutex_);
    closing_ = true;
  }
  // LOGOUT is skipped when no stream exists or after a cancel, since the connection is being
  // abandoned anyway.
  if (imap_->imap_stream && !cancelled_) mailimap_logout(imap_);
}

}  // namespace quarrow::imap
