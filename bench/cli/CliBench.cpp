// Throughput of `vantoro-cli dump --fast` and `record --fast` on a 100 MB
// multiplex through the file device, beside `cat` copying the same file in
// the same run: how close the program's own path comes to the disk's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Shared fixture: a temporary folder holding ten concatenated copies of one ffmpeg-made
// two-program stream, and a copy of the program in bin. Beside the program sit a UserMode.ini and
// the channel list that file-channels builds.
struct Setup {
  fs::path dir;
  fs::path multiplex;
  fs::path program;

  Setup() {
    // The process id keeps parallel runs from sharing a folder.
    dir = fs::temp_directory_path() / ("vantoro-bench-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    const fs::path base = dir / "base.ts";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 -f lavfi -i "
        "sine=duration=10 -map 0:v -map 1:a -map 0:v -map 1:a -c:v mpeg2video -b:v 2M -c:a mp2 "
        "-program title=First:program_num=10:st=0:st=1 -program title=Second:program_num=20:st=2:st=3 "
        "-muxrate 8M '" + base.string() + "'";
    // Any failure to build the inputs aborts the whole run rather than measuring nothing.
    if (std::system(make.c_str()) != 0) std::abort();
    std::ifstream in(base, std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), {});
    multiplex = dir / "multiplex.ts";
    std::ofstream out(multiplex, std::ios::binary);
    for (int i = 0; i < 10; ++i) out << one;
    out.close();
    program = dir / "bin" / "vantoro-cli";
    fs::copy_file(VANTORO_CLI, program);
    // This is written before file-channels runs. That command is given the bin folder and the
    // multiplex, and its console output is discarded.
    std::ofstream(dir / "bin" / "UserMode.ini") << "[Mode]\r\nUserMode=0\r\n";
    const std::string channels =
        "'" + program.string() + "' file-channels '" + (dir / "bin").string() + "' '" + multiplex.string() + "' >/dev/null";
    if (std::system(channels.c_str()) != 0) std::abort();
  }
  ~Setup() { fs::remove_all(dir); }
};

// As a function-local static, the fixture is built once on first use, and its destructor removes
// the folder at exit.
Setup& Files() {
  static Setup s;
  return s;
}

void Run(benchmark::State& state, const std::string& command, const fs::path& output) {
  const auto size = static_cast<int64_t>(fs::file_size(Files().multiplex));
  for (auto _ : state) {
    // Each pass starts with no output so dump and record write from scratch. The output is also
    // removed after the last pass.
    fs::remove_all(output);
    // A nonzero exit status marks the benchmark as errored instead of timing a failed run.
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
  }
  fs::remove_all(output);
  // Every pass counts as the whole multiplex, so cat, dump and record report comparable bytes per
  // second.
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_Cat(benchmark::State& state) {
  const fs::path out = Files().dir / "cat.ts";
  Run(state, "cat '" + Files().multiplex.string() + "' > '" + out.string() + "'", out);
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpFast(benchmark::State& state) {
  const fs::path out = Files().dir / "dump.ts";
  Run(state,
      "'" + Files().program.string() + "' dump --device 0 --frequency 1000 --fast '" + out.string() + "' >/dev/null",
      out);
}
BENCHMARK(BM_DumpFast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordFast(benchmark::State& state) {
  const fs::path out = Files().dir / "rec";
  Run(state,
      "'" + Files().program.string() + "' record --device 0 --frequency 1000 --sid 20 --fast --folder '" +
          out.string() + "' >/dev/null",
      out);
}
BENCHMARK(BM_RecordFast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
