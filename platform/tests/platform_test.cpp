/*
 * Checks the platform helpers on fixed inputs: environment expansion in both syntaxes, mountinfo
 * parsing and filtering, FILETIME conversions and the folder lookups. The tests change process
 * environment variables (TMPDIR, TZ, HOME and the XDG ones) and leave TZ and HOME changed, so
 * later tests in the same process see those values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform.h"

using namespace platform;

TEST(ExpandEnvPath, WindowsAndUnixForms) {
  setenv("QTEST_DIR", "/data/x", 1);
  unsetenv("QTEST_NONE");
  // Unset names keep their exact text in every syntax, and text that names no variable ("100%",
  // "%%", a trailing '$', an unclosed brace) passes through untouched.
  struct Case { const char *in, *out; } cases[] = {
      {"%QTEST_DIR%\\Backup\\", "/data/x\\Backup\\"},
      {"$QTEST_DIR/b", "/data/x/b"},
      {"${QTEST_DIR}b", "/data/xb"},
      {"%QTEST_NONE%/a", "%QTEST_NONE%/a"},
      {"$QTEST_NONE/a", "$QTEST_NONE/a"},
      {"${QTEST_NONE}", "${QTEST_NONE}"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"${unclosed", "${unclosed"},
      {"a$", "a$"},
  };
  for (auto c : cases) EXPECT_EQ(ExpandEnvPath(c.in), c.out) << c.in;
}

TEST(ExpandEnvPath, TempAndTooLong) {
  // The trailing slash in TMPDIR shows that %Temp% goes through TempFolder, which strips it,
  // rather than copying the variable.
  setenv("TMPDIR", "/var/tmpx/", 1);
  unsetenv("Temp");
  unsetenv("TEMP");
  EXPECT_EQ(ExpandEnvPath("%Temp%"), "/var/tmpx");
  unsetenv("TMPDIR");
  // 1100 bytes is over the 1024-byte limit, so the whole input comes back unexpanded.
  setenv("QTEST_LONG", std::string(1100, 'a').c_str(), 1);
  EXPECT_EQ(ExpandEnvPath("%QTEST_LONG%"), "%QTEST_LONG%");
}

TEST(MountInfo, SkipsPseudoAndDuplicateDevices) {
  const char *text =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "26 25 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw\n"
      "27 25 8:2 /sub /mnt/bind rw - ext4 /dev/sda2 rw\n"
      "28 25 0:5 / /dev rw - devtmpfs udev rw\n"
      "29 25 8:17 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n";
  // Of the six lines, /proc and /dev are pseudo file systems and /mnt/bind repeats device 8:2,
  // which leaves three volumes in mount order, with "\040" decoded to a space.
  auto v = ParseMountInfo(text);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].mountPoint, "/");
  EXPECT_EQ(v[1].mountPoint, "/home");
  EXPECT_EQ(v[2].mountPoint, "/media/my disk");
  EXPECT_EQ(v[2].fsType, "vfat");
}

TEST(MountInfo, ThisMachineHasARoot) {
  // Runs against the real machine, so it checks only that at least one volume exists and that none
  // is a pseudo file system.
  auto v = MountedVolumes();
  ASSERT_FALSE(v.empty());
  for (const auto &m : v) EXPECT_FALSE(IsPseudoFileSystem(m.fsType)) << m.mountPoint;
}

TEST(FileTime, RoundTripsAndSplits) {
  EXPECT_EQ(FileTimeFromUnix(0), kFileTimeUnixEpoch);
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(1234567890)), 1234567890);
  DateTimeParts p = SplitFileTime(FileTimeFromUnix(1230767999));  // 2008-12-31 23:59:59 UTC
  EXPECT_EQ(p.year, 2008);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 31);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(JoinFileTime(p), FileTimeFromUnix(1230767999));
  DateTimeParts zero = SplitFileTime(0);  // the FILETIME epoch
  EXPECT_EQ(zero.year, 1601);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);
  // TZ=UTC makes the local offset zero, so local and UTC FILETIMEs must agree in both directions.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LocalFileTimeFromUnix(1000), FileTimeFromUnix(1000));
  EXPECT_EQ(UnixFromLocalFileTime(FileTimeFromUnix(1000)), 1000);
}

TEST(Folders, ExecutableFolderHasNoTrailingSeparator) {
  // Reads /proc/self/exe of the test process.
  std::string f = ExecutableFolder();
  ASSERT_FALSE(f.empty());
  EXPECT_NE(f.back(), '/');
}

TEST(Folders, UserBaseFoldersFollowXdgOnlyWhenAbsolute) {
  struct Case {
    const char *home, *value;  // value: the XDG variable, nullptr = unset
    std::string config, data, cache;
  } cases[] = {
      {"/home/u", "/x/base/", "/x/base", "/x/base", "/x/base"},
      {"/home/u", nullptr, "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
      {"/home/u/", "", "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
      {"/home/u", "relative/dir", "/home/u/.config", "/home/u/.local/share", "/home/u/.cache"},
      {"/", nullptr, "/.config", "/.local/share", "/.cache"},
  };
  // The third case, a HOME with a trailing slash and an empty XDG value, shows that the slash is
  // stripped and that an empty value counts as unset; the last shows that HOME "/" gives
  // "/.config", not "//.config".
  for (const auto &c : cases) {
    setenv("HOME", c.home, 1);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      if (c.value) setenv(name, c.value, 1);
      else unsetenv(name);
    }
    EXPECT_EQ(ConfigFolder(), c.config) << c.home << " " << (c.value ? c.value : "(unset)");
    EXPECT_EQ(DataFolder(), c.data) << c.home << " " << (c.value ? c.value : "(unset)");
    EXPECT_EQ(CacheFolder(), c.cache) << c.home << " " << (c.value ? c.value : "(unset)");
  }
  // Leaves the XDG variables unset; HOME stays "/" from the last case.
  for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
}
