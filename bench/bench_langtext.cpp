// 500 ReadLangTextDef lookups on a 1,000-line language file, as one translation
// pass makes them; compared with a plain in-memory lookup of the same keys.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "keyvalue.h"
#include "text.h"

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("bench_lang_" + std::to_string(getpid()));
  fs::create_directories(dir / "Settings" / "English");
  quarrow::SetProgramFolder(dir.string());
  quarrow::LanguageTable()[0] = "English";
  quarrow::SelectedLanguage() = 0;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i)
    lines.push_back("Form" + std::to_string(i / 20) + ".Control" + std::to_string(i) + ".Caption\tText number " +
                    std::to_string(i));
  quarrow::WriteLinesFile(quarrow::LanguageFilePath(), lines);

  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  size_t found = 0;
  for (int i = 0; i < 500; ++i) {
    int k = (i * 7) % 1000;
    auto v = quarrow::ReadLangTextDef("Form" + std::to_string(k / 20) + ".Control" + std::to_string(k) + ".Caption", "x");
    found += !quarrow::IsMissing(v);
  }
  double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();

  // Peer: the same lookups in a map loaded once (what a cache could give at best).
  auto t1 = clock::now();
  std::map<std::string, std::string> map;
  for (auto &l : quarrow::ReadLinesFile(quarrow::LanguageFilePath())) map[l.substr(0, l.find('\t'))] = l;
  size_t found2 = 0;
  for (int i = 0; i < 500; ++i) {
    int k = (i * 7) % 1000;
    found2 += map.count("Form" + std::to_string(k / 20) + ".Control" + std::to_string(k) + ".Caption");
  }
  double ms2 = std::chrono::duration<double, std::milli>(clock::now() - t1).count();
  std::printf("500 ReadLangTextDef on 1,000 lines: %.1f ms (limit 50 ms), found %zu\n", ms, found);
  std::printf("in-memory map peer: %.3f ms, found %zu; ratio %.0fx\n", ms2, found2, ms / (ms2 > 0 ? ms2 : 1e-3));
  fs::remove_all(dir);
  return ms <= 50.0 ? 0 : 1;
}
