// The parts of one quarrow per user and catalog without Qt: the socket's
// name, whose socket may be spoken to, and a command line on the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "instance.h"

using namespace quarrow;
namespace fs = std::filesystem;

TEST(HandedCommandLine, WholeOnesComeBackAndPartsWait) {
  const HandedCommandLine cases[] = {
      {"/home/ann/mail", {}},
      {"/", {"Inbox.mbox"}},
      {"/srv/\xC3\x84rger", {"/SearchMailbox", "", std::string("a\0b\nc", 5)}},  // any bytes
  };
  for (const HandedCommandLine &c : cases) {
    const std::string bytes = EncodeCommandLine(c);
    bool damaged = true;
    EXPECT_EQ(DecodeCommandLine(bytes, damaged), c);
    EXPECT_FALSE(damaged);
    // Every beginning of it waits for the rest.
    for (size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(DecodeCommandLine(std::string_view(bytes).substr(0, n), damaged)) << n;
      EXPECT_FALSE(damaged) << n;
    }
  }
}

TEST(HandedCommandLine, DamagedBytesAreRefused) {
  const std::string good = EncodeCommandLine({"/f", {"a"}});
  auto number = [](uint32_t n) { return std::string(reinterpret_cast<const char *>(&n), 4); };  // little-endian here
  const std::string cases[] = {
      "GET / HTTP/1.0\r\n",                                   // another header
      "QRX1",                                                  // its beginning already differs
      good + "x",                                              // bytes after the end
      "QRW1" + number(0),                                      // no folder
      "QRW1" + number(kMaxHandedStrings + 1),                  // too many strings
      "QRW1" + number(1) + number(kMaxHandedBytes + 1),        // a string too long
      std::string("QRW1") + number(1) + number(3) + std::string(kMaxHandedBytes, 'x'),  // too many bytes
  };
  for (const std::string &bytes : cases) {
    bool damaged = false;
    EXPECT_FALSE(DecodeCommandLine(bytes, damaged)) << bytes.substr(0, 8);
    EXPECT_TRUE(damaged) << bytes.substr(0, 8);
  }
}

TEST(InstanceSocket, OnePerUserAndDataFolderInTheRuntimeFolder) {
  const fs::path runtime = fs::temp_directory_path() / ("qinstance_" + std::to_string(getpid()));
  fs::create_directories(runtime);
  const char *old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string a = InstanceSocketPath("/home/ann/.local/share/quarrow");
  EXPECT_EQ(a, InstanceSocketPath("/home/ann/.local/share/quarrow"));
  EXPECT_NE(a, InstanceSocketPath("/opt/quarrow"));  // a portable copy keeps a catalog of its own
  EXPECT_EQ(fs::path(a).parent_path(), runtime);
  EXPECT_EQ(fs::path(a).filename().string().rfind("quarrow-" + std::to_string(getuid()) + "-", 0), 0u) << a;
  setenv("XDG_RUNTIME_DIR", "relative/folder", 1);  // not a runtime folder: the temp folder
  EXPECT_EQ(fs::path(InstanceSocketPath("/x")).parent_path(), fs::path(fs::temp_directory_path()).lexically_normal());
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");

  // Only a socket of this user is spoken to.
  const fs::path socketPath = runtime / "s";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_TRUE(IsOwnSocket(socketPath.string()));
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(socketPath.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(IsOwnSocket(socketPath.string()));
  }
  ::close(fd);
  std::filesystem::create_symlink(socketPath, runtime / "link");
  EXPECT_FALSE(IsOwnSocket((runtime / "link").string()));
  EXPECT_FALSE(IsOwnSocket((runtime / "none").string()));
  fs::remove_all(runtime);
}
