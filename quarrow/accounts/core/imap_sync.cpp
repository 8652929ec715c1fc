/*
 * Runs one mirror pass of an account. SyncRun::Run connects and logs in, takes the mirror lock,
 * loads the saved per-folder state, then picks the selectable folders the account's masks choose
 * (INBOX first) and mirrors each one through MirrorFolder. MirrorFolder examines the folder
 * read-only, lists the UIDs above the saved highest UID, skips the ones already on disk, fetches
 * the rest in batches from Batches and saves the state after each batch, so an interrupted run
 * resumes where it stopped. Failures end up as a SyncOutcome in the SyncResult instead of
 * escaping. TestConnection goes through connect, login and folder listing without writing
 * anything.
 */
#include "imap_sync.h"

#include <algorithm>
#include <memory>

#include "maskmatch.h"
#include "mutf7.h"
#include "text.h"

namespace quarrow::imap {

namespace {

SyncOutcome OutcomeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect: return SyncOutcome::ConnectFailed;
    case ErrorKind::Certificate: return SyncOutcome::CertificateRefused;
    case ErrorKind::Login: return SyncOutcome::LoginFailed;
    case ErrorKind::Lost: return SyncOutcome::ConnectionLost;
    case ErrorKind::Server: return SyncOutcome::FoldersFailed;
    case ErrorKind::Cancelled: return SyncOutcome::Cancelled;
  }
  // Reached only for a value outside the enumeration.
  return SyncOutcome::ConnectFailed;
}

// INBOX first, then by the name a person reads.
void SortFolders(std::vector<std::pair<ServerFolder, std::string>> &folders) {
  // A stable sort. INBOX in any ASCII case comes first; the rest are ordered by display name,
  // compared byte by byte.
  std::stable_sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) {
    const bool ai = EqualsNoCaseAscii(a.first.name, "INBOX"), bi = EqualsNoCaseAscii(b.first.name, "INBOX");
    if (ai != bi) return ai;
    return a.second < b.second;
  });
}

}  // namespace

std::vector<std::vector<ServerMessage>> Batches(const std::vector<ServerMessage> &messages, const BatchLimits &limits) {
  std::vector<std::vector<ServerMessage>> batches;
  uint64_t bytes = 0;
  for (const ServerMessage &m : messages) {
    // A new batch starts when the current one has reached the message limit (at least 1) or when
    // this message would exceed the byte limit. A message too big for any batch still gets one of
    // its own. For example, with 2 messages and 100 bytes, sizes 60,50,30,200 give
    // [60],[50,30],[200].
    if (batches.empty() || batches.back().size() >= std::max<size_t>(limits.messages, 1) ||
        (!batches.back().empty() && bytes + m.size > limits.bytes)) {
      batches.emplace_back();
      bytes = 0;
    }
    batches.back().push_back(m);
    bytes += m.size;
  }
  return batches;
}

SyncRun::SyncRun(Account account, std::string password, SyncReporter *reporter)
    : account_(std::move(account)), password_(std::move(password)), reporter_(reporter) {}

// cancelled_ is set before the lock. Either this call finds session_ and cancels it, or Run, which
// checks cancelled_ under the same lock after publishing session_, cancels the session itself.
void SyncRun::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_) session_->Cancel();
}

SyncResult SyncRun::Run() {
  SyncResult result;
  const std::string root = imap::MirrorFolder(account_);
  ImapSession session(timeout_);
  {
    std::lock_guard<std::mutex> l(mutex_);
    session_ = &session;
    if (cancelled_) session.Cancel();
  }
  // Declared after session, so it is destroyed first: session_ is cleared under the mutex before
  // the session goes away, and a late Cancel cannot reach a dead session.
  struct Forget {
    SyncRun *run;
    ~Forget() {
      std::lock_guard<std::mutex> l(run->mutex_);
      run->session_ = nullptr;
    }
  } forget{this};
  std::unique_ptr<MirrorLock> lock;
  MirrorState state;
  const std::string stateFile = root + "/" + MirrorState::kFileName;
  SyncProgress progress;
  try {
    session.Connect(account_.host, account_.port, account_.security, account_.fingerprint);
    session.Login(account_.user, password_);
    // Nothing is written before the server has taken the login.
    MaildirFolder rootFolder(root);
    lock = std::make_unique<MirrorLock>(root);
    // The session is logged out before returning Busy; nothing in the mirror has been touched.
    if (!lock->Held()) {
      session.Logout();
      result.outcome = SyncOutcome::Busy;
      result.error = "another run is writing into the mirror " + root;
      return result;
    }
    state.Load(stateFile);
    std::vector<std::pair<ServerFolder, std::string>> folders;
    for (const ServerFolder &f : session.ListFolders()) {
      if (!f.selectable) continue;
      std::string shown = DisplayFolderName(f.name, f.delimiter);
      if (FolderSelected(account_, shown)) folders.emplace_back(f, std::move(shown));
    }
    SortFolders(folders);
    result.folders = static_cast<int>(folders.size());
    progress.folderCount = result.folders;
    for (size_t i = 0; i < folders.size(); ++i) {
      // Checked between folders, so a cancel that lands while no command is running still stops
      // the run.
      if (cancelled_) throw ImapError(ErrorKind::Cancelled, "cancelled");
      progress.folder = folders[i].second;
      progress.folderIndex = static_cast<int>(i) + 1;
      progress.message = progress.messages = 0;
      try {
        MirrorFolder(session, folders[i].first, folders[i].second, state, stateFile, result, progress);
      } catch (const ImapError &e) {
        // Only a refusal by the server for this one folder is recorded and skipped. Lost
        // connections, cancels and file errors end the whole run.
        if (e.kind != ErrorKind::Server) throw;
        result.failedFolders.push_back(folders[i].second + ": " + e.what());
      }
    }
    session.Logout();
  } catch (const CertificateError &e) {
    result.outcome = SyncOutcome::CertificateRefused;
    result.error = e.what();
    result.certificate = e.certificate;
  } catch (const ImapError &e) {
    result.outcome = cancelled_ ? SyncOutcome::Cancelled : OutcomeOf(e.kind);
    result.error = result.outcome == SyncOutcome::Cancelled ? "cancelled" : e.what();
  } catch (const FileError &e) {
    result.outcome = SyncOutcome::MirrorFailed;
    result.error = e.what();
  } catch (const MaskError &e) {
    result.outcome = SyncOutcome::FoldersFailed;
    result.error = std::string("a folder mask is not valid: ") + e.what();
  }
  // A run that got through every folder but skipped some folders or messages is still reported as
  // FoldersFailed. Its error names the first failed folder, or else the count of failed messages.
  if (result.outcome == SyncOutcome::Done && (!result.failedFolders.empty() || result.counts.failed > 0)) {
    result.outcome = SyncOutcome::FoldersFailed;
    result.error = !result.failedFolders.empty() ? result.failedFolders.front()
                                                  : std::to_string(result.counts.failed) + " message(s) could not be fetched";
  }
  return result;
}

void SyncRun::MirrorFolder(ImapSession &session, const ServerFolder &folder, const std::string &shown,
                           MirrorState &state, const std::string &stateFile, SyncResult &result,
                           SyncProgress &progress) {
  const std::string root = imap::MirrorFolder(account_);
  // An empty sub (presumably the top folder) maps to the Maildir root itself.
  const std::string sub = MaildirFolderName(folder.name, folder.delimiter);
  MaildirFolder local(sub.empty() ? root : root + "/" + sub);
  local.SetSync(syncEach_);
  local.ClearTmp();
  if (reporter_) reporter_->Progress(progress);

  const FolderStatus status = session.Examine(folder.name);
  FolderState &fs = state.Folder(folder.name);
  if (fs.uidValidity != status.uidValidity) {
    // A new folder, or the server renumbered it: every UID is new again.
    fs = FolderState{status.uidValidity, 0};
    state.Save(stateFile);
  }
  // Nothing to fetch when the folder is empty or the server's next UID is already covered. For
  // example, with highestUid 41 and uidNext 42, the folder is skipped without a FETCH.
  if (status.exists == 0 || (status.uidNext != 0 && status.uidNext <= fs.highestUid + 1)) {
    ++result.foldersMirrored;
    return;
  }
  std::vector<ServerMessage> listed = session.ListFrom(fs.highestUid + 1);
  // A run that ended before its state was saved left messages named by UID.
  const std::set<uint32_t> present = local.UidsPresent(status.uidValidity);
  std::vector<ServerMessage> todo;
  for (ServerMessage &m : listed) {
    // Already on disk from an interrupted run: counted as present and not fetched again, yet still
    // advancing highestUid below.
    if (present.count(m.uid)) ++result.counts.present;
    else todo.push_back(std::move(m));
  }
  progress.messages = todo.size();
  progress.message = 0;
  if (reporter_) reporter_->Progress(progress);
  if (todo.empty()) {
    if (!listed.empty()) {
      // listed is sorted by UID, so back() is the highest one the server listed.
      fs.highestUid = std::max(fs.highestUid, listed.back().uid);
      state.Save(stateFile);
    }
    ++result.foldersMirrored;
    return;
  }
  // Copies from another UIDVALIDITY (or put there otherwise) are matched by
  // content, so a renumbered folder is not mirrored twice.
  std::set<MessageKey> others = local.KeysOfOthers(status.uidValidity);

  uint32_t firstFailed = 0;
  for (const std::vector<ServerMessage> &batch : Batches(todo, limits_)) {
    if (cancelled_) throw ImapError(ErrorKind::Cancelled, "cancelled");
    std::set<uint32_t> received;
    session.Fetch(
        [&] {
          std::vector<uint32_t> uids;
          for (const ServerMessage &m : batch) uids.push_back(m.uid);
          return uids;
        }(),
        [&](uint32_t uid, std::string_view message, const std::vector<std::string> &flags) {
          // A UID the server sends twice is handled only once.
          if (!received.insert(uid).second) return;
          // A message whose content matches a copy from another UIDVALIDITY is counted as present
          // and not written again.
          if (!others.empty() && others.count(KeyOf(message))) {
            ++result.counts.present;
          } else {
            local.Deliver(message, uid, status.uidValidity, MaildirFlags(flags));
            ++result.counts.fetched;
          }
          progress.bytes += message.size();
          ++progress.message;
          if (reporter_) reporter_->Progress(progress);
          // Forwards a cancel that arrived during the fetch, so the command breaks off instead of
          // running to the end of the batch.
          if (cancelled_) session.Cancel();
        },
        [&](size_t soFar) {
          if (!reporter_) return;
          // Works on a copy, so progress.bytes itself grows only by whole messages that have been
          // delivered.
          SyncProgress p = progress;
          p.bytes = progress.bytes + soFar;
          reporter_->Progress(p);
        });
    for (const ServerMessage &m : batch)
      if (!received.count(m.uid)) {
        ++result.counts.failed;
        ++progress.message;
        if (!firstFailed) firstFailed = m.uid;
      }
    // Every UID of the batch is handled; the next run starts after it (or
    // at the first message that did not come, to try it again).
    const uint32_t handled = firstFailed ? firstFailed - 1 : batch.back().uid;
    if (handled > fs.highestUid) {
      fs.highestUid = handled;
      state.Save(stateFile);
    }
  }
  if (firstFailed) {
    result.failedFolders.push_back(shown + ": some messages could not be fetched");
    return;
  }
  ++result.foldersMirrored;
}

// For example, "fetched 3, already present 10, failed 0".
std::string CountsLine(const SyncCounts &c) {
  return "fetched " + std::to_string(c.fetched) + ", already present " + std::to_string(c.present) + ", failed " +
         std::to_string(c.failed);
}

ConnectionTest TestConnection(const Account &account, const std::string &password, int timeoutSeconds) {
  ConnectionTest t;
  try {
    ImapSession session(timeoutSeconds);
    try {
      session.Connect(account.host, account.port, account.security, account.fingerprint);
    } catch (const CertificateError &e) {
      t.certificate = e.certificate;
      throw;
    }
    // Without TLS the fingerprint is empty, and t.certificate keeps its default.
    if (!session.ServerCertificate().fingerprint.empty()) t.certificate = session.ServerCertificate();
    t.greeting = session.Greeting();
    session.Login(account.user, password);
    t.capabilities = session.Capabilities();
    // Counts every listed folder, including unselectable ones, and ignores the account's masks.
    t.folders = static_cast<int>(session.ListFolders().size());
    session.Logout();
    t.ok = true;
  } catch (const ImapError &e) {
    t.failure = e.kind;
    t.error = e.what();
  }
  return t;
}

}  // namespace quarrow::imap
