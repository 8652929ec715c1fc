// The text of an RTF document, as a reader sees it: what the RTF bodies of
// Outlook items hold when they have neither a plain-text nor an HTML body.
#pragma once

#include <string>
#include <string_view>

namespace velka::pst {

// Visible text of rtf as valid UTF-8, lines ended by CR LF, trailing white
// space removed. Formatting, tables of fonts, colours and styles, pictures,
// field instructions and ignorable destinations (including the HTML tags of
// RTF that encapsulates HTML) are left out; \'hh bytes are read in the code
// page of their font (or \ansicpg), \uN as Unicode with its fallback skipped.
// Never fails: malformed input gives what could be read.
std::string RtfToText(std::string_view rtf);

}  // namespace velka::pst
