// The update check: quarrow learns of a newer build from a small text file on
// the maker's web site and offers to open its download address.
//
// The service answers at the check address, either with the update file itself
// or by forwarding to the file address:
//
//   <host>/connect/link.aspx?app=Quarrow&ver=1&minorver=0&action=checkUpdate
//   <host>/Quarrow/update.txt
//
// The update file: the published update code as a decimal number up to the
// first CR, then CR LF, then the download address up to the end of the text.
//
// UpdateCheck is the window-free state of one program run: it decides which
// forwards a check may follow, handles the first update file of a check and
// nothing after it, and says what the user sees through UpdatePrompts. The
// fetch itself (and its time-out) belongs to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrow {

// main.ini key of the update service's host ("scheme://host[:port]").
inline constexpr const char *kUpdateHostKey = "UpdateHost";
inline constexpr const char *kDefaultUpdateHost = "https://www.example.org";
inline constexpr const char *kUpdateCheckPath = "/connect/link.aspx?app=Quarrow&ver=1&minorver=0&action=checkUpdate";
inline constexpr const char *kUpdateFilePath = "/Quarrow/update.txt";

inline constexpr const char *kUpdateQuestionCaption = "Morvale ready for Update";
// Language keys of the check's messages.
inline constexpr const char *kReadyToUpdateKey = "RedyToUpdate";
inline constexpr const char *kNoUpdateKey = "NoUpdateForThisVersion";
inline constexpr const char *kAddressRefusedKey = "UpdateAddressRefused";
inline constexpr const char *kAddressRefusedDefault =
    "The download address of the update is not a web (http or https) address and was not opened:";

struct UpdateFile {
  int32_t code = 0;             // 0 when the first line is not a number
  std::string downloadAddress;  // as published, unchanged
};

// Reads an update file. The code is the text before the first CR (0 when it
// is not a decimal integer); the address starts two characters after that CR.
// Without any CR the code is 0 and the address is the text less its first
// character. A leading UTF-8 byte-order mark is not part of the text.
UpdateFile ParseUpdateFile(std::string_view body);

// The host of main.ini's UpdateHost as "scheme://host[:port]" in lower case,
// or nothing when the text is not an http or https host (a path other than
// "/", a query, user information or an unusual character makes it unusable).
std::optional<std::string> NormalizeUpdateHost(std::string_view text);

// main.ini's UpdateHost, normalised; the default host when the key is missing
// or empty (a missing key is appended with an empty value, as every read
// does). Nothing when the stored host is unusable. Throws FileError when
// main.ini cannot be read or created.
std::optional<std::string> ReadUpdateHost();

// A published download address that may be handed to the web browser: an
// http or https address with a host, without the spaces and line breaks a
// browser strips from both ends. Nothing for any other address (file:,
// javascript:, a relative or empty text, a text with inner spaces or
// control characters).
std::optional<std::string> WebDownloadAddress(std::string_view address);

// What the check shows. The window asks with message boxes and opens the
// address in the desktop's browser; tests record.
class UpdatePrompts {
 public:
  virtual ~UpdatePrompts() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskToUpdate(const std::string &text, const std::string &caption) = 0;
  virtual void ShowMessage(const std::string &text, const std::string &caption) = 0;
  // Opens a web address (already checked by WebDownloadAddress) in the
  // browser; false when it still cannot be opened as one.
  virtual bool OpenDownload(const std::string &address) = 0;
};

class UpdateCheck {
 public:
  enum class Load {
    NotTheUpdateFile,  // loaded from another address: ignored
    AlreadyHandled,    // the check's update file was handled by an earlier load
    Handled,
  };

  explicit UpdateCheck(UpdatePrompts &prompts) : prompts_(prompts) {}

  // GetUpdateAction: a new check (a check still loading is superseded).
  // Empties the download address and aims the check at the service on the
  // given normalised host; returns the check address to load ("" without a
  // host: nothing is loaded and no load is handled).
  const std::string &Start(const std::optional<std::string> &host);

  // "Update now": the next handled update file reports "no update" too.
  void RequestReport() { report_ = true; }
  bool ReportRequested() const { return report_; }

  // May the check move on from the address it has loaded to another one? Only
  // the check address may forward, and only to the file address: a page the
  // check has been led to never leads it further.
  bool MayFollow(std::string_view from, std::string_view to) const;

  // A document has loaded at location with the given body text. Handles the
  // first update file of the check: asks when the published code exceeds
  // updateCode (and opens the download address on Yes, or says why it does
  // not), otherwise reports "no update" once when asked to. Message texts come
  // from the selected language file; a lookup that fails throws FileError.
  Load DocumentComplete(std::string_view location, std::string_view body, int32_t updateCode);

  const std::string &DownloadAddress() const { return downloadAddress_; }
  const std::string &CheckAddress() const { return checkAddress_; }
  const std::string &FileAddress() const { return fileAddress_; }

 private:
  UpdatePrompts &prompts_;
  std::string checkAddress_, fileAddress_;
  std::string downloadAddress_;
  bool handled_ = false;  // this check's update file has been handled
  bool report_ = false;   // report-when-current
};

}  // namespace quarrow
