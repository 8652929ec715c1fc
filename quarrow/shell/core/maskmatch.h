// The wildcard test used wherever a text is said to match a mask:
// "*" any run of characters (also none), "?" one character, "[a-z]" one
// character of a set (ranges allowed, a leading "!" negates), anything else
// itself; ASCII letters compare without regard to case; the whole text must match.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

// "'%s' is an invalid mask at (%d)"
class MaskError : public std::runtime_error {
 public:
  MaskError(const std::string &mask, int position);
  int position;
};

// A mask parsed once, for matching many texts.
class Mask {
 public:
  explicit Mask(std::string_view mask);  // throws MaskError
  bool Matches(std::string_view text) const;

 private:
  enum class Kind : uint8_t { Literal, AnyOne, AnyRun, Set };
  struct Range { uint32_t lo, hi; };
  struct Step {
    Kind kind;
    bool negate = false;
    uint32_t ch = 0;               // Literal (folded)
    std::vector<Range> ranges;     // Set (folded bounds)
  };
  bool StepMatches(const Step &s, uint32_t cp) const;
  std::vector<Step> steps_;
};

bool MaskMatch(std::string_view text, std::string_view mask);  // throws MaskError

}  // namespace quarrow
