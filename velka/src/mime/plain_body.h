// The body of a message without building its MIME tree: most mail is one
// text part, or a multipart whose text part is found by following the
// boundary lines. The reading here covers a strict, plain subset of what
// GMime's parser accepts and answers "not sure" for everything else (a
// header line that is no field, a parameter in RFC 2231 form, a boundary
// line of an outer multipart inside an inner one, a multipart never closed,
// an encoding other than 7bit/8bit/binary/base64/quoted-printable, ...),
// where the caller parses the message whole. Where it answers, it answers
// what the full parse gives; the tests hold the two readings side by side.
#pragma once

#include <string>
#include <string_view>

namespace velka::rfc822 {

// Rfc822Store::Body's text (the first text/plain part that is no attachment,
// else the first text/html one, not looking into attached messages, with the
// transfer encoding undone and the charset converted to UTF-8) for message,
// the stored bytes with any mbox quoting undone. false: not sure; out is then
// unspecified.
bool PlainBody(std::string_view message, std::string &out);

}  // namespace velka::rfc822
