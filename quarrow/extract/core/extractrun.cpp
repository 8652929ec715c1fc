#include "extractrun.h"

#include <exception>

#include "mail_read.h"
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
  ForEachMessage(library_, paths, *this, stopRequested_);
  reporter_.Progress(std::string());
  running_.store(false);
  reporter_.RunEnded();
}

void ExtractRun::MailboxNotOpened(size_t, const std::string &path, MailboxHandle code) {
  reporter_.MailboxNotOpened(path, code);
}

void ExtractRun::MailboxFailed(size_t, const std::string &path, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &e) {
    reporter_.MailboxFailed(path, e.what());
  } catch (...) {
    reporter_.MailboxFailed(path, "unknown error");
  }
}

void ExtractRun::ReadHeaderAddresses(MailboxHandle h, int32_t f, int32_t k) {
  // Every address whole, sender first, then Cc, Bcc and To.
  if (const MailResult<std::vector<MailAddress>> all = ReadAddresses(library_, h, f, k)) {
    for (const MailAddress::Kind kind :
         {MailAddress::Kind::From, MailAddress::Kind::Cc, MailAddress::Kind::Bcc, MailAddress::Kind::To})
      for (const MailAddress &a : *all)
        if (a.kind == kind && !a.address.empty()) lists_.AddAddrToList(a.address);
    WriteProgress();
    return;
  }
  // A library without the list: the record's fields, each address of a
  // field a candidate of its own.
  if (library_.GetMailProp(h, f, k, &message_) != OMS_OK) return;
  for (const auto *field : {&message_.FromAddress, &message_.CcAddresses, &message_.BccAddresses,
                            &message_.ToAddress}) {
    const std::string text = FieldText(*field);
    for (std::string_view candidate : HeaderFieldCandidates(text)) lists_.AddAddrToList(candidate);
  }
  WriteProgress();
}

void ExtractRun::Message(MailboxHandle h, int32_t f, int32_t k) {
  if (switches_.ExtractFromHeader()) ReadHeaderAddresses(h, f, k);
  if (switches_.ExtractFromBody()) {
    const MailResult<MailBytes> body = ReadBody(library_, h, f, k);
    if (body) lists_.ScanText(body->view());
    // A body whose length was given counts, also when its bytes were not.
    if (body.LengthKnown()) WriteProgress();
  }
  processedCount_.fetch_add(1);
}

}  // namespace quarrow
