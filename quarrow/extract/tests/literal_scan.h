// The address scanner step by step, the way it was first written down; the
// scanner's tests and its fuzz target hold the real one against it.
#pragma once

#include <string>
#include <vector>

#include "addresslists.h"
#include "maskmatch.h"

namespace quarrow::test {

// One visit per "@", the masks tested with MaskMatch, every string cut anew.
inline void LiteralScan(quarrow::AddressLists &lists, std::vector<std::string> &lines) {
  constexpr size_t npos = std::string::npos;
  for (std::string &s : lines) {
    while (s.find('@') != npos) {
      if (quarrow::MaskMatch(s, "*@*.*")) {
        const size_t p = s.find('@');
        std::string l = s.substr(0, p + 1);
        if (const size_t sp = l.find_last_of(" >"); sp != npos) l = l.substr(sp + 1);
        std::string d = s.substr(p + 1);
        if (const size_t e = d.find_first_of(" ,<"); e != npos) d = d.substr(0, d[e] == '<' ? e : e + 1);
        std::string c = l + d;
        size_t k;
        if ((k = c.find(':')) != npos) c = c.substr(k + 1);
        for (char cut : {'=', '?', '"', '>'})
          if ((k = c.find(cut)) != npos) c = c.substr(0, k);
        if (quarrow::MaskMatch(c, "*. *")) {
          const long q = static_cast<long>(c.find(' ')) + 1;
          c = q - 2 > 0 ? c.substr(0, q - 2) : std::string();
        }
        if (quarrow::MaskMatch(c, "* *")) c = c.substr(0, c.find(' '));
        lists.AddAddrToList(c);
      }
      s[s.find('@')] = ' ';
    }
  }
}

}  // namespace quarrow::test
