#include "extractrun.h"

#include <exception>

#include "settings.h"

namespace quarrow {

namespace {

class CurrentSettingsSwitches final : public ExtractSwitches {
 public:
  bool ExtractFromHeader() override { return CurrentSettings().ExtractFromHeader; }
  bool ExtractFromBody() override { return CurrentSettings().ExtractFromBody; }
};

}  // namespace

ExtractSwitches &SettingsSwitches() {
  static CurrentSettingsSwitches switches;
  return switches;
}

std::string ProgressText(uint64_t processed, uint64_t extracted) {
  return "processed emails: " + GroupDigits(std::to_string(processed)) +
         " addresses extracted: " + GroupDigits(std::to_string(extracted));
}

std::vector<std::string_view> HeaderFieldCandidates(std::string_view field) {
  static constexpr std::string_view kSeparator = ", ";
  std::vector<std::string_view> out;
  size_t at = 0;
  for (size_t cut; (cut = field.find(kSeparator, at)) != std::string_view::npos; at = cut + kSeparator.size())
    out.push_back(field.substr(at, cut - at));
  // The library cuts a field to VELKA_TEXT_FIELD - 1 bytes on a character
  // boundary (at most 3 bytes less): a field that long may end in half an address.
  const bool full = field.size() + 3 >= VELKA_TEXT_FIELD - 1;
  if (out.empty() || !full) out.push_back(field.substr(at));
  return out;
}

ExtractRun::ExtractRun(AddressLists &lists, ExtractSwitches &switches, ExtractReporter &reporter,
                       MailLibrary &library)
    : lists_(lists), switches_(switches), reporter_(reporter), library_(library) {}

ExtractRun::~ExtractRun() {
  RequestStop();
  Wait();
}

bool ExtractRun::Execute(const std::vector<std::string> &paths) {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (running_.load()) {
    RequestStop();
    return false;
  }
  if (worker_.joinable()) worker_.join();  // the previous run has ended
  // Cleared here, before the worker exists, so a stop asked for at once is not lost.
  stopRequested_.store(false);
  running_.store(true);
  worker_ = std::thread([this, copy = paths]() mutable { Run(std::move(copy)); });
  return true;
}

void ExtractRun::Wait() {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (worker_.joinable()) worker_.join();
}

void ExtractRun::WriteProgress() { reporter_.Progress(ProgressText(processedCount_.load(), lists_.ExtractedCount())); }

void ExtractRun::Run(std::vector<std::string> paths) {
  running_.store(true);
  processedCount_.store(0);
  lists_.ResetExtractedCount();
  reporter_.Progress(ProgressText(0, 0));

  // One record of each kind for the whole run, reused without clearing.
  FolderInfo folder{};
  MessageInfo message{};
  for (const std::string &path : paths) {
    if (stopRequested_.load()) break;
    const MailboxHandle h = library_.OpenMailbox(path.c_str());
    if (!IsMailboxHandle(h)) {
      reporter_.MailboxNotOpened(path, h);
      continue;
    }
    try {
      ReadMailbox(h, folder, message);
    } catch (const std::exception &e) {
      reporter_.MailboxFailed(path, e.what());
    } catch (...) {
      reporter_.MailboxFailed(path, "unknown error");
    }
    library_.CloseMailbox(h);
  }

  reporter_.Progress(std::string());
  running_.store(false);
  reporter_.RunEnded();
}

void ExtractRun::ReadMailbox(MailboxHandle h, FolderInfo &folder, MessageInfo &message) {
  const int32_t folders = library_.GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    if (stopRequested_.load()) return;
    // A folder whose properties cannot be read counts as empty.
    const int32_t messages = library_.GetFolderProp(h, f, &folder) == OMS_OK ? folder.MessageCount : 0;
    for (int32_t k = 0; k < messages; ++k) {
      if (stopRequested_.load()) return;
      if (switches_.ExtractFromHeader() && library_.GetMailProp(h, f, k, &message) == OMS_OK) {
        // Each address of a field is a candidate of its own.
        for (const auto *field : {&message.FromAddress, &message.CcAddresses, &message.BccAddresses,
                                  &message.ToAddress}) {
          const std::string text = FieldText(*field);
          for (std::string_view candidate : HeaderFieldCandidates(text)) lists_.AddAddrToList(candidate);
        }
        WriteProgress();
      }
      uint32_t length = 0;
      if (switches_.ExtractFromBody() && library_.GetMailBodyLength(h, f, k, &length) == OMS_OK) {
        {
          // Zero-filled, so a failed GetMailBody leaves no text behind.
          std::string body(length, '\0');
          library_.GetMailBody(h, f, k, body.data());
          lists_.ScanText(body);
        }
        WriteProgress();
      }
      processedCount_.fetch_add(1);
    }
  }
}

}  // namespace quarrow
