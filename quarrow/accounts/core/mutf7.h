// IMAP folder names: modified UTF-7 (RFC 3501, 5.1.3) to and from UTF-8, and
// the Maildir++ folder a server folder is mirrored into.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarrow::imap {

// Modified UTF-7 to UTF-8. Nothing when the text is not valid modified UTF-7
// (a byte outside printable ASCII, an unclosed shift, a bad base64 run, an
// unpaired surrogate, a shift that encodes nothing).
std::optional<std::string> DecodeModifiedUtf7(std::string_view text);
// UTF-8 to modified UTF-7. Invalid UTF-8 bytes are read as windows-1252 first.
// Characters listed in alsoShift are encoded in base64 although they are
// printable ASCII (the Maildir++ names use it for "." and "/").
std::string EncodeModifiedUtf7(std::string_view utf8, std::string_view alsoShift = {});

// A server folder as the name of its Maildir++ folder: "" for INBOX (the
// Maildir's root), otherwise "." followed by each level, split at the
// server's hierarchy delimiter, re-encoded in modified UTF-7 with any "." or
// "/" inside a level shifted, joined with ".". So "Lists/dev.team" (delimiter
// "/") becomes ".Lists.dev&AC4-team", and the levels decode back as they are
// on the server. delimiter 0: the server has no hierarchy.
std::string MaildirFolderName(std::string_view serverName, char delimiter);

// The server folder's name as a person reads it: modified UTF-7 decoded,
// levels joined with "/" (the raw name when it does not decode).
std::string DisplayFolderName(std::string_view serverName, char delimiter);

}  // namespace quarrow::imap
