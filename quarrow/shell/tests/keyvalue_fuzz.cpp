// libFuzzer target: main.ini and language.ini on any bytes.
// - The settings read from the bytes, written and read again, are the same
//   settings (a folder comes back as the folder that was read).
// - Every key a line starts with reads the value its line gives, from the
//   language file too; the value never holds a lone CR or LF, and reading a
//   value normalizes it once and for all.
// - ValueField and LanguageOwnName answer for any value.
// A broken rule aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "folders.h"
#include "keyvalue.h"
#include "settings.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// The scratch folder, removed when the process ends.
struct Scratch {
  std::string path;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string &ProgramDir() {
  static const Scratch dir{[] {
    const char *shm = "/dev/shm";
    fs::path base = fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path();
    fs::path d = base / ("quarrow_keyvalue_fuzz_" + std::to_string(getpid()));
    fs::create_directories(d / "Settings" / "English");
    quarrow::SetProgramFolder(d.string());
    quarrow::LanguageTable()[0] = "English";
    quarrow::SelectedLanguage() = 0;
    return d.string();
  }()};
  return dir.path;
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string dir = ProgramDir();
  const std::string ini = quarrow::SettingsFolder() + "main.ini";
  const std::string lang = quarrow::LanguageFilePath();

  try {
    quarrow::WriteFileAtomic(ini, bytes);
    const quarrow::Settings first = quarrow::ReadSettingsFile();
    quarrow::WriteSettingsFile(first, 0);
    if (quarrow::ReadSettingsFile() != first) __builtin_trap();

    // Keys as the program names them: letters, digits and dots, followed by
    // one of the separators.
    quarrow::WriteFileAtomic(lang, bytes);
    const std::vector<std::string> lines = quarrow::SplitLines(bytes);
    for (size_t i = 0; i < lines.size() && i < 64; ++i) {
      const std::string &line = lines[i];
      size_t k = 0;
      while (k < line.size() && IsKeyChar(line[k])) ++k;
      if (k == 0 || k == line.size() || (line[k] != ' ' && line[k] != '\t' && line[k] != '=')) continue;
      const std::string key = line.substr(0, k);
      const std::string value = quarrow::PeekValue(lang, key);
      const std::string text = quarrow::ReadLangText(key);
      if (text != value) __builtin_trap();
      if (quarrow::IsMissing(text)) continue;
      for (size_t p = 0; p < text.size(); ++p) {
        const bool crlf = text.compare(p, 2, "\r\n") == 0;
        if (crlf) ++p;
        else if (text[p] == '\r' || text[p] == '\n') __builtin_trap();
      }
      if (text.find("\r\n") == std::string::npos && quarrow::NormalizeValue(text) != text) __builtin_trap();
      for (int n = 1; n <= 4; ++n)
        if (quarrow::ValueField(text, n).empty()) __builtin_trap();
    }
    (void)quarrow::LanguageOwnName("English");
  } catch (const quarrow::FileError &) {
    __builtin_trap();  // the files are ours; any failure to handle them is a fault
  }
  return 0;
}
