/*
 * Runs every registered fuzz target as an ordinary test. It checks that each target has a
 * directory under VANTORO_FUZZ_CORPUS, replays every committed input in it, and feeds 500 random
 * inputs of up to 8191 bytes to each target.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fuzz/FuzzTarget.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryTargetHasACorpus) {
  ASSERT_FALSE(vantoro::fuzz::Targets().empty());
  for (const auto& [name, target] : vantoro::fuzz::Targets())
    EXPECT_TRUE(fs::is_directory(fs::path(VANTORO_FUZZ_CORPUS) / name)) << name;
}

TEST(FuzzCorpus, ReplaysCommittedInputs) {
  for (const auto& [name, target] : vantoro::fuzz::Targets()) {
    std::error_code ec;
    // The error_code overload keeps a missing directory from throwing here; the first test reports
    // it instead.
    for (const auto& e : fs::directory_iterator(fs::path(VANTORO_FUZZ_CORPUS) / name, ec)) {
      const std::string bytes = vantoro::test::ReadText(e.path());
      // The trace names the input file in any failure the target raises.
      SCOPED_TRACE(e.path().string());
      target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
}

TEST(FuzzCorpus, SurvivesSeededRandomInputs) {
  // A fixed seed makes the random inputs, and any failure they cause, the same on every run.
  std::mt19937 rng(20261214);
  for (const auto& [name, target] : vantoro::fuzz::Targets()) {
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> input(rng() % 8192);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
      target(input.data(), input.size());
    }
  }
}

}  // namespace
