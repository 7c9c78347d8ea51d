/*
 * Tests the table of running copies in three layers. First the fixed byte layout written by
 * Serialize and read by Parse. Then TInstanceRegistry in one process, with an injected test for
 * whether a process is alive. Last, real processes running the instance_probe program, each in its
 * own IPC namespace. Registration, replacing a gone copy, the table limit, device claims and the
 * hand-off of arguments are checked against these layers.
 */
#include "app/InstanceTable.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <set>

#include "IpcNamespace.h"
#include "core/ByteReader.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using core::ClaimOp;
using app::TInstanceEntry;
using app::TInstanceRegistry;
using app::TInstanceTable;

// The pid doubles as the Window field, and only the configuration folder varies between entries.
TInstanceEntry Entry(uint32_t pid, std::string dir) {
  return {pid, app::kVersionLabel, "viewer", "", std::move(dir), "/usr/bin/vantoro"};
}

// ---- the shared layout ----------------------------------------------------

TEST(InstanceTableLayout, FieldsSitAtTheirOffsets) {
  // The layout is a little-endian count at offset 0, then 854-byte entries from offset 4. Within
  // an entry: Window at 0, then length-prefixed texts: label at 4 (16 bytes), user at 21 (64),
  // claims at 86 (255), folder at 342 (255) and exe path at 598 (255), ending at 853.
  TInstanceTable t;
  t.entries.push_back({0x01020304, "Vantoro 1", "anna", "|a|", "/cfg/", "/bin/v"});
  t.entries.push_back({7, "L", "U", "", "/second/", "/x"});
  // The block is pre-filled with 0xEE, so any byte Serialize fails to clear shows up.
  std::vector<uint8_t> block(TInstanceTable::kSize, 0xEE);
  t.Serialize(block);

  core::ByteReader r(block.data(), block.size());
  EXPECT_EQ(r.u32le(), 2u);
  const size_t e1 = 4 + 854;
  // 0x01020304 stored little-endian puts 0x04 in the first byte and 0x01 in the fourth.
  EXPECT_EQ(block[4 + 0], 0x04);  // Window, little-endian
  EXPECT_EQ(block[4 + 3], 0x01);
  EXPECT_EQ(block[4 + 4], 9);  // VersionLabel length
  EXPECT_EQ(std::string(block.begin() + 4 + 5, block.begin() + 4 + 14), "Vantoro 1");
  EXPECT_EQ(block[4 + 21], 4);  // UserName
  EXPECT_EQ(block[4 + 86], 3);  // Claims
  EXPECT_EQ(block[4 + 342], 5);  // ConfigDir
  EXPECT_EQ(std::string(block.begin() + 4 + 343, block.begin() + 4 + 348), "/cfg/");
  EXPECT_EQ(block[4 + 598], 6);  // ExePath
  EXPECT_EQ(block[e1], 7);
  EXPECT_EQ(std::string(block.begin() + e1 + 343, block.begin() + e1 + 351), "/second/");
  // Unused entries are cleared.
  for (size_t i = 4 + 2 * 854; i < TInstanceTable::kSize; ++i) ASSERT_EQ(block[i], 0) << i;

  EXPECT_EQ(TInstanceTable::Parse(block).entries, t.entries);
}

TEST(InstanceTableLayout, DistrustsWhatOtherProcessesWrote) {
  std::vector<uint8_t> block(TInstanceTable::kSize, 0);
  block[0] = 200;                // Count far beyond eight
  block[4 + 4] = 255;            // label length beyond its 16 characters
  block[4 + 21] = 255;           // user name beyond 64
  // Parse caps the count at kMaxEntries and each length at its field's maximum instead of reading
  // past the block.
  EXPECT_EQ(TInstanceTable::Parse(block).entries.size(), TInstanceTable::kMaxEntries);
  const auto first = TInstanceTable::Parse(block).entries.front();
  EXPECT_EQ(first.VersionLabel.size(), TInstanceTable::kLabelMax);
  EXPECT_EQ(first.UserName.size(), TInstanceTable::kUserMax);

  // A block shorter than the layout holds nothing.
  EXPECT_TRUE(TInstanceTable::Parse(std::span(block).first(TInstanceTable::kSize - 1)).entries.empty());
}

TEST(InstanceTableLayout, LongTextsAreCutOnCharacterBoundaries) {
  TInstanceTable t;
  // "/" plus 253 letters is 254 bytes, and the two-byte "Ü" would need bytes 255 and 256 against a
  // 255-byte field. The whole character is dropped, leaving 254 bytes.
  std::string dir = "/" + std::string(253, 'a') + "\xC3\x9C";  // 256 bytes, "Ü" across the limit
  t.entries.push_back({1, "Vantoro 1", "u", "", dir, "/x"});
  std::vector<uint8_t> block(TInstanceTable::kSize);
  t.Serialize(block);
  EXPECT_EQ(TInstanceTable::Parse(block).entries[0].ConfigDir, dir.substr(0, 254));
}

// ---- the registry in one process ------------------------------------------

class InstanceRegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<TInstanceRegistry> Open() {
    core::Status error = core::Status::Ok();
    // A pid counts as alive only while it is in the alive set, which lets tests "end" a process by
    // erasing it.
    auto r = TInstanceRegistry::Open(ns.names(), &error, [this](uint32_t pid, std::string_view) {
      return alive.count(pid) > 0;
    });
    EXPECT_TRUE(r) << error.message();
    return r;
  }
  test::IpcNamespace ns;
  std::set<uint32_t> alive;
};

TEST_F(InstanceRegistryTest, OneCopyPerFolderWithoutRegardToCase) {
  alive = {10, 11, 12};
  auto a = Open(), b = Open(), c = Open();
  // Folders are compared regardless of case, so b sees a's entry, with Window 10, as already
  // running. b adds nothing, which leaves two entries.
  EXPECT_EQ(a->CheckInstance(Entry(10, "/home/u/cfg/")).result, TInstanceRegistry::CheckResult::Registered);
  auto second = b->CheckInstance(Entry(11, "/HOME/U/CFG/"));
  EXPECT_EQ(second.result, TInstanceRegistry::CheckResult::AlreadyRunning);
  ASSERT_TRUE(second.running);
  EXPECT_EQ(second.running->Window, 10u);
  EXPECT_EQ(c->CheckInstance(Entry(12, "/other/")).result, TInstanceRegistry::CheckResult::Registered);
  EXPECT_EQ(a->Snapshot().size(), 2u);
}

TEST_F(InstanceRegistryTest, EntryOfAGoneProcessIsReplaced) {
  alive = {10, 11};
  auto a = Open(), b = Open();
  ASSERT_EQ(a->CheckInstance(Entry(10, "/cfg/")).result, TInstanceRegistry::CheckResult::Registered);
  alive.erase(10);
  // Once pid 10 no longer counts as alive, its entry is taken over, and the table still holds one
  // entry.
  EXPECT_EQ(b->CheckInstance(Entry(11, "/cfg/")).result, TInstanceRegistry::CheckResult::Registered);
  const auto entries = b->Snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Window, 11u);
}

TEST_F(InstanceRegistryTest, NinthFolderIsRefusedAndLeavingMovesEntriesDown) {
  std::vector<std::unique_ptr<TInstanceRegistry>> copies;
  for (uint32_t i = 0; i < 9; ++i) {
    alive.insert(100 + i);
    copies.push_back(Open());
  }
  for (uint32_t i = 0; i < 8; ++i)
    ASSERT_EQ(copies[i]->CheckInstance(Entry(100 + i, "/cfg" + std::to_string(i) + "/")).result,
              TInstanceRegistry::CheckResult::Registered);
  EXPECT_EQ(copies[8]->CheckInstance(Entry(108, "/cfg8/")).result, TInstanceRegistry::CheckResult::TableFull);

  // Removing index 2 moves the later entries down, so /cfg3/ is now at index 2. The freed slot
  // lets the ninth folder register.
  copies[2]->UnregisterInstance();
  auto entries = copies[0]->Snapshot();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[2].ConfigDir, "/cfg3/");
  EXPECT_EQ(copies[8]->CheckInstance(Entry(108, "/cfg8/")).result, TInstanceRegistry::CheckResult::Registered);
}

TEST_F(InstanceRegistryTest, ClaimsFollowTheirRules) {
  alive = {1, 2};
  auto a = Open(), b = Open();
  a->CheckInstance(Entry(1, "/a/"));
  b->CheckInstance(Entry(2, "/b/"));

  struct Step {
    TInstanceRegistry* who;
    ClaimOp op;
    const char* name;
    bool expected;
  } steps[] = {
      {a.get(), ClaimOp::Add, "Tuner0", true},
      {b.get(), ClaimOp::Query, "tuner0", false},   // another copy holds it, case ignored
      {b.get(), ClaimOp::Add, "TUNER0", false},
      {b.get(), ClaimOp::Remove, "Tuner0", false},  // not b's to remove
      {a.get(), ClaimOp::Query, "Tuner0", true},    // own claim
      {a.get(), ClaimOp::Add, "Tuner1", true},
      {a.get(), ClaimOp::Set, "Tuner2", true},      // set replaces all own claims
      {b.get(), ClaimOp::Query, "Tuner0", true},
      {b.get(), ClaimOp::Query, "Tuner2", false},
      {a.get(), ClaimOp::Remove, "Tuner2", true},
      {b.get(), ClaimOp::Add, "Tuner2", true},
      {a.get(), ClaimOp::Query, "", true},          // "||" is nobody's device
  };
  for (const auto& s : steps)
    EXPECT_EQ(s.who->ClaimDevice(s.name, s.op), s.expected) << s.name << " op " << static_cast<int>(s.op);
  // Each claim is stored between bars, so b's single claim reads "|Tuner2|".
  EXPECT_EQ(a->Snapshot()[1].Claims, "|Tuner2|");
}

TEST_F(InstanceRegistryTest, ClaimThatWouldNotFitIsRefused) {
  alive = {1};
  auto a = Open();
  a->CheckInstance(Entry(1, "/a/"));
  const std::string name(120, 'x');
  EXPECT_TRUE(a->ClaimDevice(name + "1", ClaimOp::Add));
  // Each 121-character name takes 123 bytes with its bars. Two take 246 bytes, and a third would
  // need 369, more than the 255-byte field.
  EXPECT_TRUE(a->ClaimDevice(name + "2", ClaimOp::Add));  // 2 × 123 bytes fit in 255
  EXPECT_FALSE(a->ClaimDevice(name + "3", ClaimOp::Add));
  EXPECT_EQ(a->Snapshot()[0].Claims.size(), 246u);
}

TEST_F(InstanceRegistryTest, ShortOrForeignSharedBlockIsRepaired) {
  // A block someone left at the wrong size must neither crash nor confuse us.
  int fd = ::shm_open(ns.names().tableGlobal.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 100), 0);
  ::close(fd);
  alive = {1};
  auto a = Open();
  EXPECT_EQ(a->CheckInstance(Entry(1, "/a/")).result, TInstanceRegistry::CheckResult::Registered);
}

// ---- real processes ----------------------------------------------------------

class InstanceProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<test::Subprocess> Start(const std::string& folder, std::vector<std::string> extra = {}) {
    // The folder is passed with a trailing slash, followed by the namespace name and any arguments
    // to hand over. XDG_RUNTIME_DIR points into the temporary folder.
    std::vector<std::string> argv = {INSTANCE_PROBE, (dir / folder).string() + "/", ns.name()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::filesystem::create_directories(dir / folder);
    return std::make_unique<test::Subprocess>(argv, std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir.path().string()});
  }
  static std::string Ask(test::Subprocess& p, const std::string& command) {
    p.writeLine(command);
    // "<no answer>" turns a probe that printed nothing into a visible mismatch.
    return p.readLine().value_or("<no answer>");
  }
  test::TempDir dir;
  test::IpcNamespace ns;
};

TEST_F(InstanceProcessTest, NinthConfigurationFolderEnds) {
  std::vector<std::unique_ptr<test::Subprocess>> copies;
  for (int i = 0; i < 8; ++i) {
    copies.push_back(Start("cfg" + std::to_string(i)));
    ASSERT_EQ(copies.back()->readLine(), "outcome continue") << i;
  }
  auto ninth = Start("cfg8");
  // The ninth copy reports a full table and still exits with 0. The first copy then counts eight
  // entries.
  EXPECT_EQ(ninth->readLine(), "outcome full");
  EXPECT_EQ(ninth->wait(), 0);
  EXPECT_EQ(Ask(*copies[0], "count"), "count 8");
}

TEST_F(InstanceProcessTest, KilledCopyIsReplacedOnNextStart) {
  auto first = Start("cfg");
  ASSERT_EQ(first->readLine(), "outcome continue");
  // SIGKILL gives the probe no chance to remove its entry, yet the next start in the same folder
  // continues with one entry in the table.
  first->kill(SIGKILL);
  first->wait();
  auto second = Start("cfg");
  EXPECT_EQ(second->readLine(), "outcome continue");
  EXPECT_EQ(Ask(*second, "count"), "count 1");
}

TEST_F(InstanceProcessTest, ClaimsAreSeenAcrossProcessesWithoutRegardToCase) {
  auto a = Start("a"), b = Start("b");
  ASSERT_EQ(a->readLine(), "outcome continue");
  ASSERT_EQ(b->readLine(), "outcome continue");
  // Probe ops 2, 0 and 3 are add, query and remove. Paths compare regardless of case, so b's query
  // fails until a removes its claim.
  EXPECT_EQ(Ask(*a, "claim 2 /dev/dvb/adapter0/Frontend0"), "claim 1");
  EXPECT_EQ(Ask(*b, "claim 0 /DEV/DVB/ADAPTER0/FRONTEND0"), "claim 0");
  EXPECT_EQ(Ask(*b, "claim 2 /dev/dvb/adapter1/frontend0"), "claim 1");
  EXPECT_EQ(Ask(*a, "claim 3 /dev/dvb/adapter0/Frontend0"), "claim 1");
  EXPECT_EQ(Ask(*b, "claim 0 /DEV/DVB/ADAPTER0/FRONTEND0"), "claim 1");
}

TEST_F(InstanceProcessTest, SecondStartHandsItsArgumentsOver) {
  auto first = Start("cfg");
  ASSERT_EQ(first->readLine(), "outcome continue");

  auto second = Start("cfg", {"-f", "/videos/Film \xC3\x9C.ts"});
  EXPECT_EQ(second->readLine(), "outcome handedoff");
  EXPECT_EQ(second->wait(), 0);
  // The probe shows the "\r" between arguments as "|", and the UTF-8 text passes through
  // unchanged.
  EXPECT_EQ(Ask(*first, "params"), "params -f|/videos/Film \xC3\x9C.ts");

  auto bare = Start("cfg");
  EXPECT_EQ(bare->readLine(), "outcome handedoff");
  EXPECT_EQ(Ask(*first, "params"), "params  ");  // no arguments: a single space

  // Longer than 255 characters: nothing is handed over and the start still ends.
  auto tooLong = Start("cfg", {std::string(200, 'a'), std::string(60, 'b')});
  EXPECT_EQ(tooLong->readLine(), "outcome running");
  EXPECT_EQ(tooLong->wait(), 0);

  // Another folder runs side by side.
  auto other = Start("other", {"x.ts"});
  EXPECT_EQ(other->readLine(), "outcome continue");
}

}  // namespace
