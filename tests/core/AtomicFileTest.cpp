/*
 * Tests WriteFileAtomically and ReadWholeFile against real files in a fresh TempDir. Each test
 * writes through the function under test and then checks three things: the content with ReadText,
 * the permission bits with ModeOf, and the directory listing with Names. A listing that holds only
 * the target shows that no temporary sibling was left behind. Failure cases also check that the
 * Status message carries both the system error text and the path. Two tests need a special setup:
 * a 64 KiB tmpfs mount, which is skipped when mounting is refused, and a forked child that runs
 * under RLIMIT_FSIZE.
 */
#include "core/AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using namespace vantoro::core;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Sorted so that comparing against a vector literal does not depend on directory iteration order;
// a leftover temporary file shows up as an extra entry.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Masks to the permission, setuid, setgid and sticky bits so the file-type bits stay out of
// comparisons; ~0u on a failed stat never equals a real mode, so a missing file fails the check.
unsigned ModeOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

// Under umask 0077, a mode filtered by the umask would turn 0644 into 0600, so an exact match
// proves the mode is applied as given.
TEST(AtomicFileTest, NewFileGetsTheGivenMode) {
  for (unsigned mode : {0644u, 0600u, 0640u, 0755u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path file = dir / "Vantoro.ini";
    const mode_t oldMask = ::umask(0077);  // the mode is set as given, not filtered by umask
    const Status s = WriteFileAtomically(file, "a=1\r\n", mode);
    ::umask(oldMask);
    // The umask is restored before this ASSERT because ASSERT_TRUE returns from the test and would
    // otherwise leave 0077 in force for later tests.
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(ReadText(file), "a=1\r\n");
    EXPECT_EQ(ModeOf(file), mode);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Vantoro.ini"});
  }
}

// The existing file's 0604 wins over the 0644 passed in, so the given mode applies only to new
// files; the old 10000-byte content being gone shows no tail of it survives.
TEST(AtomicFileTest, ReplacesContentAndKeepsPermissionBits) {
  TempDir dir;
  const fs::path file = dir / "list.ch2";
  WriteText(file, std::string(10000, 'o'));
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  const Status s = WriteFileAtomically(file, "new", 0644);
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(ReadText(file), "new");
  EXPECT_EQ(ModeOf(file), 0604u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"list.ch2"});
}

// The binary content holds NUL bytes, so it must be handled by length; the second write replaces
// the first under the same name.
TEST(AtomicFileTest, EmptyAndBinaryContent) {
  TempDir dir;
  const std::string binary("\0\xFF\r\n\0"sv);
  for (const std::string& content : {std::string(), binary}) {
    ASSERT_TRUE(WriteFileAtomically(dir / "f", content));
    EXPECT_EQ(ReadText(dir / "f"), content);
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}

// Failures that a root user meets as well: the folder is missing, a path
// component is a file, the target is a folder.
TEST(AtomicFileTest, FailureKeepsOldStateAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    const char* target;
    const char* errorText;
  };
  // Each errorText is a substring of the system's error string; the folder case holds a file so
  // the check below can show it stays untouched.
  const Case cases[] = {
      {"folder does not exist", "missing/a.ini", "No such file"},
      {"parent is a file", "plain/a.ini", "Not a directory"},
      {"target is a folder", "folder", "Is a directory"},
  };
  // Every case gets its own TempDir with the same layout; afterwards the listing must still be
  // exactly "folder" and "plain", meaning nothing was created or replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteText(dir / "plain", "keep");
    fs::create_directory(dir / "folder");
    WriteText(dir / "folder" / "inside", "x");
    const Status s = WriteFileAtomically(dir / c.target, "data");
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find(c.errorText), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(dir.path().string()), std::string::npos) << s.message();
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(Names(dir / "folder"), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadText(dir / "plain"), "keep");
  }
}

// A small tmpfs of our own: the only honest way to run out of space.
class SmallFileSystem {
 public:
  // errno is saved straight after mount() and only means something when mounted_ is false. Because
  // small is declared after dir, it is destroyed first, so the lazy MNT_DETACH unmount happens
  // before TempDir cleans up.
  explicit SmallFileSystem(const fs::path& where) : where_(where) {
    fs::create_directory(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    error_ = errno;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(AtomicFileTest, FullFileSystemKeepsTheOldFile) {
  TempDir dir;
  SmallFileSystem small(dir / "mnt");
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(small.error());
  const fs::path file = dir / "mnt" / "Vantoro.ini";
  WriteText(file, "old content\r\n");
  // 1 MiB (1 << 20) cannot fit in a 64 KiB tmpfs; the old file must survive and stay the only
  // entry.
  const Status s = WriteFileAtomically(file, std::string(1 << 20, 'x'));
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("No space left"), std::string::npos) << s.message();
  EXPECT_EQ(ReadText(file), "old content\r\n");
  EXPECT_EQ(Names(dir / "mnt"), std::vector<std::string>{"Vantoro.ini"});
}

TEST(AtomicFileTest, FileSizeLimitKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "Vantoro.ini";
  WriteText(file, "old content\r\n");
  // The limit is set in a child so the test program itself stays unaffected.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, SIGXFSZ is ignored so that passing the 4096-byte limit with a 65536-byte (64 <<
  // 10) write returns an error instead of killing the process. _exit reports the result without
  // returning into the test harness or running dir's destructor.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    const Status s = WriteFileAtomically(file, std::string(64 << 10, 'x'));
    if (s) ::_exit(11);
    if (s.message().find("too large") == std::string::npos) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that died by a signal, for example SIGXFSZ if ignoring it had no effect, fails here
  // rather than being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit failed, 11: write succeeded, 12: odd message";
  EXPECT_EQ(ReadText(file), "old content\r\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Vantoro.ini"});
}

// The write goes through the symlink to its target, and the link itself must stay a link instead
// of being replaced by a regular file.
TEST(AtomicFileTest, LinkedFileStaysALink) {
  TempDir dir;
  WriteText(dir / "dotfiles/dvboptions.ini", "old");
  fs::create_symlink(dir / "dotfiles/dvboptions.ini", dir / "dvboptions.ini");
  ASSERT_TRUE(WriteFileAtomically(dir / "dvboptions.ini", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "dvboptions.ini"));
  EXPECT_EQ(ReadText(dir / "dotfiles/dvboptions.ini"), "new");
}

// 255 bytes is the Linux NAME_MAX, so this write only succeeds if any temporary name it uses stays
// within that limit.
TEST(AtomicFileTest, LongestFileNameStillWorks) {
  TempDir dir;
  const fs::path file = dir / std::string(255, 'n');
  ASSERT_TRUE(WriteFileAtomically(file, "data"));
  EXPECT_EQ(ReadText(file), "data");
  EXPECT_EQ(Names(dir.path()).size(), 1u);
}

// Opening a FIFO for reading blocks until a writer appears, and none ever does; the read must fail
// rather than wait.
TEST(AtomicFileTest, ReadingAFifoDoesNotHang) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::string out;
  EXPECT_FALSE(ReadWholeFile(dir / "pipe", out));
}

// out starts as "previous" to show that a read replaces the buffer instead of appending; a cap of
// 10 on the 10-byte file passes, so the cap is inclusive.
TEST(AtomicFileTest, ReadWholeFile) {
  TempDir dir;
  const std::string content("ten\0bytes!"sv);
  WriteText(dir / "ten", content);
  WriteText(dir / "empty", "");
  std::string out = "previous";

  ASSERT_TRUE(ReadWholeFile(dir / "ten", out));
  EXPECT_EQ(out, content);
  ASSERT_TRUE(ReadWholeFile(dir / "ten", out, 10));
  EXPECT_EQ(out, content);
  ASSERT_TRUE(ReadWholeFile(dir / "empty", out));
  EXPECT_EQ(out, "");

  struct Case {
    const char* name;
    fs::path path;
    size_t maxBytes;
    const char* errorText;
  };
  const Case cases[] = {
      {"over the cap", dir / "ten", 9, "too large"},
      {"missing", dir / "missing", 100, "No such file"},
      {"folder", dir.path(), 100, "not a regular file"},
  };
  // Each failing read must clear out and name the path; the cap of 9 falls one byte short of the
  // file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out = "previous";
    const Status s = ReadWholeFile(c.path, out, c.maxBytes);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find(c.errorText), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.path.string()), std::string::npos) << s.message();
    EXPECT_EQ(out, "");
  }
}

// A /proc file reports size 0, so a 16-byte cap can only hold if it is enforced on the bytes
// actually read.
TEST(AtomicFileTest, ReadCapHoldsWhenTheSizeIsNotKnownInAdvance) {
  // Files under /proc report a size of 0 but have content.
  std::string out;
  const Status s = ReadWholeFile("/proc/self/status", out, 16);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("too large"), std::string::npos) << s.message();
  EXPECT_EQ(out, "");
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", out));
  EXPECT_NE(out.find("Name:"), std::string::npos);
}

}  // namespace
