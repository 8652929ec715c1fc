// Lines of rindle's text box and the one writer of its files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rindle {

// A line ends at CR, LF or CR LF; the first zero byte ends the text. A final
// line break does not start another (empty) line.
std::vector<std::string> SplitLines(std::string_view text);
// The lines of text joined with LF: what the text box shows for text added in
// one piece.
std::string NormalizeLineBreaks(std::string_view text);

// Outcome of writing a file of lines.
struct WriteResult {
  enum Kind { Ok, CreateFailed, WriteFailed };
  Kind kind = Ok;
  int error = 0;  // errno of the failing call
  bool ok() const { return kind == Ok; }
};

// Writes every line followed by CR LF. The file is replaced as a whole: the
// lines go to a temporary file beside it, which is renamed over the target
// only when everything was written, so a failure leaves an earlier file as it
// was. A target that is a symbolic link is written through the link.
WriteResult WriteLinesCrlf(const std::string &path, const std::vector<std::string> &lines);

// "Save aborted with error: " followed by the decimal error number.
std::string SaveAbortedText(int error);

}  // namespace rindle
