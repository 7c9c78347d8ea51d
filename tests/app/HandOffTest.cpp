/*
 * Tests the hand-off between copies of the program over a Unix socket in a temporary folder. SetUp
 * makes the server listen, and Start attaches it to a QueueMessagePort. Each hand-off then arrives
 * as a kMsgHandOff message whose wParam ReceiveParams turns into the text. A separate test checks
 * that HandOffFolder accepts only a runtime folder closed to others.
 */
#include "app/HandOff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace std::chrono_literals;

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Status error = core::Status::Ok();
    server = app::THandOffServer::Listen(dir / "copy.sock", &error);
    // An ASSERT in SetUp stops the test before any body uses a null server.
    ASSERT_TRUE(server) << error.message();
  }
  std::string NextText() {
    auto m = port.take(20s);
    if (!m) return "<none>";
    EXPECT_EQ(m->msg, app::kMsgHandOff);
    return server->ReceiveParams(m->wParam);
  }
  test::TempDir dir;
  core::QueueMessagePort port;
  std::unique_ptr<app::THandOffServer> server;
};

TEST_F(HandOffTest, ArgumentsArriveAsOneParameterText) {
  server->Start(port);
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {"-c5", "/tmp/a b.ts"}));
  // The arguments are joined with "\r", and an empty list arrives as a single space.
  EXPECT_EQ(NextText(), "-c5\r/tmp/a b.ts");
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {}));
  EXPECT_EQ(NextText(), " ");
}

TEST_F(HandOffTest, SecondStartBeforeTheWindowIsQueuedNotLost) {
  // A send before Start succeeds but puts nothing in the port. After Start the queued text is
  // delivered.
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {"early.ts"}));
  EXPECT_EQ(port.size(), 0u);
  server->Start(port);
  EXPECT_EQ(NextText(), "early.ts");
}

TEST_F(HandOffTest, TextIsTakenOnce) {
  server->Start(port);
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {"x"}));
  auto m = port.take(20s);
  ASSERT_TRUE(m);
  EXPECT_EQ(server->ReceiveParams(m->wParam), "x");
  // A text can be taken only once: a second call for the same wParam, or an unknown one such as
  // 12345, gives "".
  EXPECT_EQ(server->ReceiveParams(m->wParam), "");
  EXPECT_EQ(server->ReceiveParams(12345), "");
}

TEST_F(HandOffTest, OversizedMessageIsDropped) {
  server->Start(port);
  // The server may close on us half-way; either way nothing is delivered.
  (void)app::SendHandOff(dir / "copy.sock", {std::string(app::THandOffServer::kMaxMessage + 10, 'a')});
  // The next normal send still arrives first, so the server kept serving and the oversized message
  // never reached the port.
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {"after"}));
  EXPECT_EQ(NextText(), "after");
}

TEST_F(HandOffTest, OtherUsersAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  server->Start(port);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod((dir / "copy.sock").c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    // The child runs as uid and gid 65534 and exits 3 if it cannot switch.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The server may hang up before the text is sent; only a refused connect counts.
    const core::Status s = app::SendHandOff(dir / "copy.sock", {"intruder"});
    ::_exit(!s && s.message().find("cannot reach") != std::string::npos ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
  ASSERT_TRUE(app::SendHandOff(dir / "copy.sock", {"mine"}));
  EXPECT_EQ(NextText(), "mine");  // the intruder's text never arrived
}

TEST(HandOffFolderTest, RefusesAFolderOthersCanEnter) {
  test::TempDir runtime;
  std::filesystem::create_directory(runtime / "vantoro");
  ::chmod((runtime / "vantoro").c_str(), 0755);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::filesystem::path folder;
  EXPECT_FALSE(app::HandOffFolder(folder));
  ::chmod((runtime / "vantoro").c_str(), 0700);
  // A 0755 folder was refused and a 0700 folder is accepted; XDG_RUNTIME_DIR is restored
  // afterwards.
  EXPECT_TRUE(app::HandOffFolder(folder));
  EXPECT_EQ(folder, runtime / "vantoro");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
