#include "app/Settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/Log.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using app::TSettings;
using test::ReadText;
using test::WriteText;
namespace fs = std::filesystem;
namespace keys = app::keys;

TEST(SettingsTest, MissingFileGivesEveryDefault) {
  test::TempDir dir;
  TSettings s(dir / "dvboptions.ini");
  EXPECT_FALSE(s.Read(keys::Fullscreen));
  EXPECT_FALSE(s.Read(keys::WidgetMode));
  EXPECT_DOUBLE_EQ(s.Read(keys::LastAudio), 100.0);
  EXPECT_EQ(s.Read(keys::LastChannel), "");
  EXPECT_EQ(s.Read(keys::Ratio), 0);
  EXPECT_TRUE(s.Read(keys::SSaver));
  EXPECT_EQ(s.Read(keys::ProcessMask), -1);
  EXPECT_EQ(s.Read(keys::EPGBefore), 2);
  EXPECT_EQ(s.Read(keys::EPGAfter), 5);
  EXPECT_TRUE(s.Read(keys::RecAllAudio));
  EXPECT_EQ(s.Read(keys::City), 319);
  EXPECT_TRUE(s.Read(keys::UseAVID));
  EXPECT_EQ(s.Read(keys::ItemIndex), 2);
  EXPECT_FALSE(s.Read(keys::FilterCanTune));
  EXPECT_TRUE(s.Read(keys::DetectVideo));
  EXPECT_FALSE(s.Read(keys::DetectAudio));
  EXPECT_TRUE(s.Read(keys::IgnoreFilters));
  EXPECT_EQ(s.Read(app::EqualizerBand(9)), 0);
  EXPECT_STREQ(app::EqualizerBand(9).key, "Band9");
}

TEST(SettingsTest, ValuesAsStoredByHand) {
  test::TempDir dir;
  WriteText(dir / "dvboptions.ini",
            "[General]\r\nFullscreen=yes\r\nOnTop=2\r\nLastAudio=55,5\r\nProcessMask=$F\r\n"
            "[channellist]\r\nSortChannels=1\r\n[ChannelList]\r\nItemIndex=4\r\n");
  TSettings s(dir / "dvboptions.ini");
  EXPECT_FALSE(s.Read(keys::Fullscreen));  // not a number: the default
  EXPECT_TRUE(s.Read(keys::OnTop));         // any number but 0
  EXPECT_DOUBLE_EQ(s.Read(keys::LastAudio), 55.5);
  EXPECT_EQ(s.Read(keys::ProcessMask), 15);
  EXPECT_TRUE(s.Read(keys::SortChannels));
  EXPECT_EQ(s.Read(keys::ItemIndex), 4);
}

TEST(SettingsTest, SaveKeepsTheFileAndChangesOnlyWhatChanged) {
  test::TempDir dir;
  const std::string original = "; my notes\r\n[General]\r\nOnTop=0\r\n\r\n[Recorder]\r\nPath=/srv/tv/\r\n";
  WriteText(dir / "dvboptions.ini", original);
  TSettings s(dir / "dvboptions.ini");
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(ReadText(dir / "dvboptions.ini"), original);

  s.Write(keys::OnTop, true);
  s.Write(keys::LastAudio, 80.0);
  s.Write(keys::EPGBefore, 3);
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(ReadText(dir / "dvboptions.ini"),
            "; my notes\r\n[General]\r\nOnTop=1\r\nLastAudio=80\r\n\r\n[Recorder]\r\nPath=/srv/tv/\r\nEPGBefore=3\r\n");
  TSettings again(dir / "dvboptions.ini");
  EXPECT_DOUBLE_EQ(again.Read(keys::LastAudio), 80.0);
}

TEST(SettingsTest, FailedSaveKeepsTheOldFileAndIsLogged) {
  test::TempDir dir;
  const std::string original = "[General]\r\nOnTop=1\r\n";
  WriteText(dir / "dvboptions.ini", original);
  // A file-size limit in a child process stands in for a full disk.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    core::TLog log(dir.path(), {});
    log.Log(2, "start", "");  // the log file exists before the limit
    TSettings s(dir / "dvboptions.ini", &log);
    for (int i = 0; i < 500; ++i) s.WriteString("Blacklist", std::to_string(i), std::string(40, 'x'));
    rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(s.Save() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the failure";
  EXPECT_EQ(ReadText(dir / "dvboptions.ini"), original);
  const std::string log = ReadText(dir / core::kMainLogFile);
  EXPECT_NE(log.find("TSettings"), std::string::npos) << log;
  EXPECT_NE(log.find("File too large"), std::string::npos) << log;
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(SettingsTest, UnreadableFileIsNeverOverwritten) {
  test::TempDir dir;
  fs::create_directory(dir / "dvboptions.ini");  // exists, but cannot be read as a file
  TSettings s(dir / "dvboptions.ini");
  EXPECT_TRUE(s.loadFailed());
  s.Write(keys::OnTop, true);
  EXPECT_FALSE(s.Save());
  EXPECT_TRUE(fs::is_directory(dir / "dvboptions.ini"));
}

TEST(SettingsTest, WindowPlaces) {
  test::TempDir dir;
  TSettings s(dir / "dvboptions.ini");
  app::WriteWindowPlace(s, "frmEPG", {10, 20, 300, 200});
  EXPECT_EQ(s.ReadInteger("FRMEPG", "Width", 0), 300);
  const auto fixed = app::ReadWindowPlace(s, "frmEPG", {0, 0, 50, 60}, false);
  EXPECT_EQ(fixed.left, 10);
  EXPECT_EQ(fixed.width, 50);  // a window without a sizeable border keeps its size
  const auto sizeable = app::ReadWindowPlace(s, "frmEPG", {0, 0, 50, 60}, true);
  EXPECT_EQ(sizeable.height, 200);
  const auto unknown = app::ReadWindowPlace(s, "frmAbout", {1, 2, 3, 4}, true);
  EXPECT_EQ(unknown.top, 2);
}

TEST(SettingsTest, ProcessorMask) {
  struct Case {
    uint32_t stored;
    bool single;
    uint64_t system, current;
    std::optional<uint64_t> expected;
  } cases[] = {
      {0xFFFFFFFF, false, 0b1111, 0b1111, std::nullopt},  // all processors, as now
      {0xFFFFFFFF, false, 0b1111, 0b0011, 0b1111},
      {0b0110, false, 0b0101, 0b0111, 0b0100},           // both masks must allow a processor
      {0b1000, false, 0b0111, 0b0111, std::nullopt},     // would leave none
      {0b0011, false, 0b1111, 0b0011, std::nullopt},
      {0xFFFFFFFF, true, 0b1111, 0b1111, 1},
      {0xFFFFFFFF, true, 0b1111, 0b0001, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::AffinityMaskToApply(c.stored, c.single, c.system, c.current), c.expected)
        << c.stored << " " << c.single << " " << c.system << " " << c.current;
}

TEST(SettingsTest, RecordingFolderDefault) {
  test::TempDir dir;
  app::UserFolders f{dir / "home", dir / "home/.config", dir / "cfg"};
  fs::create_directories(f.home / "Videos");
  fs::create_directories(f.home / "Documents");

  WriteText(f.configHome / "user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(app::DefaultRecordingFolder(f), (f.home / "Videos").string() + "/");

  // A videos folder that is the home folder itself means none is set.
  WriteText(f.configHome / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(app::DefaultRecordingFolder(f), (f.home / "Documents").string() + "/");

  fs::remove(f.configHome / "user-dirs.dirs");
  EXPECT_EQ(app::DefaultRecordingFolder(f), (f.configFolder / "Capture").string() + "/");
  EXPECT_TRUE(fs::is_directory(f.configFolder / "Capture"));
}

TEST(SettingsTest, FirstStartStoresTheFrameOptions) {
  test::TempDir dir;
  TSettings s(dir / "dvboptions.ini");
  app::ApplyFrameOptions(s, {dir / "home", dir / "home/.config", dir / "cfg"});
  ASSERT_TRUE(s.Save());
  TSettings stored(dir / "dvboptions.ini");
  EXPECT_EQ(stored.ReadString("Recorder", "EPGBefore", ""), "2");
  EXPECT_EQ(stored.ReadString("Recorder", "EPGAfter", ""), "5");
  EXPECT_EQ(stored.ReadString("General", "Language", ""), "English");
  EXPECT_EQ(stored.ReadString("Recorder", "Path", ""), (dir / "cfg/Capture").string() + "/");
  EXPECT_EQ(stored.ReadString("Recorder", "TimshiftPath", ""), (dir / "cfg/Capture").string() + "/");
  EXPECT_EQ(stored.ReadString("DiSEqC", "City", ""), "319");

  // Stored values are kept as they are.
  stored.Write(keys::EPGAfter, 9);
  app::ApplyFrameOptions(stored, {dir / "home", dir / "home/.config", dir / "cfg"});
  EXPECT_EQ(stored.Read(keys::EPGAfter), 9);
}

TEST(SettingsTest, GuideLanguage) {
  test::TempDir dir;
  const char* lang = std::getenv("LANG");
  const std::string saved = lang ? lang : "";
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(app::LocaleLanguageCode(), "deu");
  TSettings s(dir / "dvboptions.ini");
  EXPECT_EQ(app::EPGLanguageOf(s), "deu");
  s.Write(keys::EPGLanguage, "GERman");
  EXPECT_EQ(app::EPGLanguageOf(s), "ger");
  ::setenv("LANG", "C", 1);
  EXPECT_EQ(app::LocaleLanguageCode(), "eng");
  if (lang) ::setenv("LANG", saved.c_str(), 1);
  else ::unsetenv("LANG");
}

}  // namespace
