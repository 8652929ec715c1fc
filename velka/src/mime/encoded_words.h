// RFC 2047 encoded words ("=?UTF-8?B?...?=") in header text.
//
// Every word's payload is decoded on its own (base64 padding ends one word,
// not the run), and adjacent words of one charset are joined as bytes before
// the charset is converted, so a character split across two words stays
// whole. White space between two encoded words goes; text outside encoded
// words stays as written. GMime 3.2.13 joins the base64 payloads of adjacent
// words before decoding them and stops at the first word's padding, which
// cuts long subjects and names: header text is decoded here instead.
#pragma once

#include <string>
#include <string_view>

namespace velka::rfc2047 {

// Unstructured header text (a Subject, a file name) as one line of valid
// UTF-8: encoded words decoded, 8-bit text outside them read as UTF-8 or
// windows-1252, control characters as spaces, outer spaces trimmed.
std::string DecodeText(std::string_view raw);

// Whether the text holds two or more adjacent encoded words, the case GMime
// decodes wrongly.
bool HasWordRun(std::string_view raw);

// The text with every run of two or more adjacent encoded words replaced by
// one UTF-8 base64 word of the same decoded text, for structured fields
// (address lists, parameters) that GMime parses: it then decodes each run
// whole. Everything else is kept byte for byte.
std::string MergeWordRuns(std::string_view raw);

}  // namespace velka::rfc2047
