/*
 * Tests ReadUserMode and TConfigLocation against a fake tree under a temporary root, made of a
 * program folder (opt/vantoro/bin), a user data base and a shared data base. The tests cover how
 * UserMode.ini is found and parsed, and which folder each mode and root yield. They also check the
 * permissions of a created shared folder, the fallback when the shared base is unusable, copying
 * factory files from the program folder on first use, and a failed copy.
 */
#include "app/ConfigLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TempDir.h"

namespace {

using namespace vantoro;
using app::PlatformFolders;
using app::TConfigLocation;
using app::UserModeSetting;
using test::ReadText;
using test::WriteText;
namespace fs = std::filesystem;

class ConfigLocationTest : public ::testing::Test {
 protected:
  // Each test gets a fresh TempDir, so files written by one test never reach another.
  ConfigLocationTest() {
    fs::create_directories(root / "opt/vantoro/bin");
    fs::create_directories(root / "home/.config");
    fs::create_directories(root / "var/lib");
    folders = {root / "opt/vantoro/bin", root / "home/.config", root / "var/lib"};
  }
  // ConfigFolder() returns a string ending in a slash, so expected paths are turned into that form
  // before comparing.
  std::string Slash(const fs::path& p) { return p.string() + "/"; }

  test::TempDir root;
  PlatformFolders folders;
};

TEST_F(ConfigLocationTest, UserModeFileInProgramFolderOrItsParent) {
  // With no UserMode.ini anywhere, the defaults are mode 2 and root Orlan\CorvelInt.
  EXPECT_EQ(app::ReadUserMode(folders.programFolder).mode, 2);
  EXPECT_EQ(app::ReadUserMode(folders.programFolder).root, "Orlan\\CorvelInt");

  // With no file in the program folder, the one in its parent is read, and CRLF line endings are
  // accepted.
  WriteText(root / "opt/vantoro/UserMode.ini", "[Mode]\r\nUserMode=1\r\nRoot=Parent\\Cfg\r\n");
  EXPECT_EQ(app::ReadUserMode(folders.programFolder).root, "Parent\\Cfg");

  // Section and key names match regardless of case, and a mode that is not a number reads as 0. A
  // file with only Root keeps the default mode 2, and one without Root keeps the default root.
  struct Case {
    const char* text;
    int mode;
    const char* root;
  } cases[] = {
      {"[Mode]\nUserMode=1\nRoot=Mine\n", 1, "Mine"},
      {"[mode]\nusermode=0\n", 0, "Orlan\\CorvelInt"},
      {"[Mode]\nUserMode=abc\n", 0, "Orlan\\CorvelInt"},
      {"[Mode]\nRoot=X\n", 2, "X"},
  };
  for (const auto& c : cases) {
    WriteText(root / "opt/vantoro/bin/UserMode.ini", c.text);  // the program folder wins over its parent
    const UserModeSetting s = app::ReadUserMode(folders.programFolder);
    EXPECT_EQ(s.mode, c.mode) << c.text;
    EXPECT_EQ(s.root, c.root) << c.text;
  }
}

// Modes 0 and 7 both use the program folder, as does mode 1 with an empty root. Mode 1 goes under
// the user base and mode 2 under the shared base, with backslashes turned into separators. A root
// that climbs out with ".." falls back to the program folder.
TEST_F(ConfigLocationTest, FolderFollowsTheMode) {
  struct Case {
    int mode;
    const char* root;
    fs::path expected;
  } cases[] = {
      {0, "A\\B", folders.programFolder},
      {7, "A\\B", folders.programFolder},
      {1, "", folders.programFolder},
      {1, "Orlan\\CorvelInt", folders.userDataBase / "Orlan/CorvelInt"},
      {2, "Orlan\\CorvelInt", folders.sharedDataBase / "Orlan/CorvelInt"},
      {2, "..\\..\\etc", folders.programFolder},
  };
  for (const auto& c : cases) {
    TConfigLocation loc(folders, {c.mode, c.root});
    EXPECT_EQ(loc.ConfigFolder(), Slash(c.expected)) << c.mode << " " << c.root;
    // Constructing the location also creates the folder.
    EXPECT_TRUE(fs::is_directory(loc.ConfigFolder()));
  }
}

TEST_F(ConfigLocationTest, SharedFolderIsNeverWorldWritable) {
  // With umask 0, nothing but TConfigLocation itself can keep the other-write bit off the folder
  // it creates. The old mask is restored before the checks.
  const mode_t old = ::umask(0);
  TConfigLocation loc(folders, {2, "Shared\\Cfg"});
  const fs::path folder = loc.ConfigFolder();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((folders.sharedDataBase / "Shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST_F(ConfigLocationTest, UnusableSharedFolderFallsBackToTheUsersFolder) {
  // A file where the shared base should be: nothing can be created below it.
  fs::remove_all(folders.sharedDataBase);
  // A file where the shared base should be makes mode 2 unusable. The user folder is used instead,
  // and FallbackNote() reports it.
  WriteText(folders.sharedDataBase, "not a folder");
  TConfigLocation loc(folders, {2, "Orlan\\CorvelInt"});
  EXPECT_EQ(loc.ConfigFolder(), Slash(folders.userDataBase / "Orlan/CorvelInt"));
  EXPECT_NE(loc.FallbackNote(), "");
}

TEST_F(ConfigLocationTest, FactoryFilesAreCopiedOnFirstUseOnly) {
  WriteText(folders.programFolder / "dvboptions.ini", "[General]\r\nOnTop=1\r\n");
  WriteText(folders.programFolder / "Transponders/Astra.ini", "astra");
  WriteText(folders.programFolder / "Transponders/Hotbird.ini", "hotbird");
  WriteText(folders.programFolder / "Transponders/readme.txt", "not a list");
  TConfigLocation loc(folders, {1, "Cfg"});
  const fs::path cfg = loc.ConfigFolder();

  // The first request with copying copies the factory file, and a later request leaves the user's
  // changed copy alone.
  EXPECT_EQ(loc.ConfigFilePath("dvboptions.ini", true), cfg / "dvboptions.ini");
  EXPECT_EQ(ReadText(cfg / "dvboptions.ini"), "[General]\r\nOnTop=1\r\n");
  WriteText(cfg / "dvboptions.ini", "changed by the user");
  loc.ConfigFilePath("dvboptions.ini", true);
  EXPECT_EQ(ReadText(cfg / "dvboptions.ini"), "changed by the user");

  // A wildcard copies only the matching .ini files, so readme.txt stays behind.
  EXPECT_EQ(loc.ConfigFilePath("Transponders\\*.ini", true), cfg / "Transponders/*.ini");
  EXPECT_EQ(ReadText(cfg / "Transponders/Astra.ini"), "astra");
  EXPECT_EQ(ReadText(cfg / "Transponders/Hotbird.ini"), "hotbird");
  EXPECT_FALSE(fs::exists(cfg / "Transponders/readme.txt"));

  // Without copying the sub-folder is still made, and nothing is copied.
  EXPECT_EQ(loc.ConfigFilePath("Logs\\x.log", false), cfg / "Logs/x.log");
  EXPECT_TRUE(fs::is_directory(cfg / "Logs"));
  // A file that has no factory copy is not created, but its path is still returned.
  EXPECT_EQ(loc.ConfigFilePath("channels.dat", true), cfg / "channels.dat");
  EXPECT_FALSE(fs::exists(cfg / "channels.dat"));
}

TEST_F(ConfigLocationTest, FailedCopyUsesTheProgramFolderAndLeavesNoPartialFile) {
  WriteText(folders.programFolder / "hardware.ini", "[Devices]\r\n");
  TConfigLocation loc(folders, {1, "Cfg"});
  const fs::path cfg = loc.ConfigFolder();
  // The copy fails, and the path in the program folder is returned instead. The loop checks that
  // no file whose name contains ".part" is left behind.
  fs::create_directories(cfg / "hardware.ini");  // a folder in the way makes the copy fail
  EXPECT_EQ(loc.ConfigFilePath("hardware.ini", true), folders.programFolder / "hardware.ini");
  for (const auto& e : fs::directory_iterator(cfg))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(ConfigLocationTest, ProgramFolderModeCopiesNothing) {
  WriteText(folders.programFolder / "dvboptions.ini", "x");
  // In mode 0 the configuration folder is the program folder, so the factory file is used where it
  // lies.
  TConfigLocation loc(folders, {0, ""});
  EXPECT_EQ(loc.ConfigFilePath("dvboptions.ini", true), folders.programFolder / "dvboptions.ini");
}

}  // namespace
