/*
 * BenchStream stubs every hardware hook and binds an ephemeral loopback UDP port whose receiver
 * thread feeds the device's data path. Counter tallies the transport packets handed to stream
 * receivers. The loopback case sends paced RTP from the benchmark thread and reads the receiver
 * thread's CPU time from /proc before and after. The reorder case builds its datagrams once and
 * rewrites only their sequence numbers on each pass.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "network/NetworkStream.h"
#include "network/RTPPacket.h"
#include "network/RTPReorder.h"

// The receive path of the network tuners. A sender streams RTP at a full
// DVB-S2 transponder's rate (60 Mbit/s, 7 packets per datagram) over
// loopback to a network device for VANTORO_BENCH_SECONDS (default 10; 60 for
// the full run); counters: datagrams lost and the receive thread's CPU time
// per datagram. And the parsing and reordering alone, per datagram.

namespace {

using namespace vantoro;
using namespace vantoro::network;

constexpr size_t kPackets = 7;
// A 12-byte RTP header plus seven 188-byte packets makes 1328 bytes.
constexpr size_t kDatagram = 12 + kPackets * 188;
constexpr double kBitsPerSecond = 60e6;

std::vector<uint8_t> Multiplex() {
  std::ifstream in(std::string(VANTORO_BENCH_DATA_DIR) + "/broadcast/test-108-head.ts", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A network device on a unicast socket, delivering to the device's data path.
class BenchStream final : public TNetworkStream {
 public:
  BenchStream() : TNetworkStream(Config(), {}) {}
  bool OpenDevice() override { return true; }
  void CloseDevice() override { StopReceiver(); }
  bool StartStreaming() override { return true; }
  void StopStreaming() override {}
  bool Tune(const channels::TTuningRecord&, bool) override { return true; }
  uint16_t Listen() {
    // Port 0 lets the kernel choose a free port, which getsockname then reads back for the sender.
    TSocket s = BindUDP(in_addr{htonl(INADDR_LOOPBACK)}, 0, false);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &n);
    // The thread name given here is the one ThreadCPU looks for.
    StartReceiver(std::move(s), std::nullopt, 1356, "rtp receive");
    SetDelivering(true);
    return ntohs(a.sin_port);
  }
  void Stop() { StopReceiver(); }

 private:
  static hardware::TDeviceConfig Config() {
    return hardware::TDeviceConfig();
  }
};

struct Counter : hardware::IStreamReceiver {
  void OnStreamPacket(const uint8_t*, size_t) override { ++packets; }
  std::atomic<uint64_t> packets{0};
};

// CPU time of this process's thread of the given name, in seconds.
double ThreadCPU(const std::string& name) {
  // Sums the CPU time of every thread with the given name, converting clock ticks with the tick
  // rate. The result is 0 when /proc/self/task cannot be opened.
  const long ticks = sysconf(_SC_CLK_TCK);
  DIR* dir = opendir("/proc/self/task");
  double total = 0;
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command field is in parentheses and may contain spaces, so fields are split only after
    // the last ')'. close + 2 lands on the state field.
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
      const size_t space = text.find(' ', at);
      fields.push_back(text.substr(at, space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    // With the state field at index 0, indices 11 and 12 are utime and stime.
    if (fields.size() > 12) total += (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(ticks);
  }
  if (dir) closedir(dir);
  return total;
}

void BM_LoopbackReceive60Mbit(benchmark::State& state) {
  const char* env = std::getenv("VANTORO_BENCH_SECONDS");
  const double seconds = env ? std::atof(env) : 10.0;
  const auto data = Multiplex();
  for (auto _ : state) {
    BenchStream device;
    device.Open();
    Counter counter;
    device.AddStreamReceiver(&counter);
    const uint16_t port = device.Listen();
    TSocket out(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 60e6 / (7 * 188 * 8) is about 5699 datagrams a second, so the interval is about 175 µs.
    const double perSecond = kBitsPerSecond / (kPackets * 188 * 8);
    const auto interval = std::chrono::duration<double>(1.0 / perSecond);
    std::vector<uint8_t> datagram(kDatagram);
    // This is RTP version 2 with no padding, extension or CSRCs, and payload type 33 for MPEG-2
    // transport streams.
    datagram[0] = 0x80;
    datagram[1] = 33;
    size_t at = 0;
    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCPU("rtp receive");
    // Sent in bursts of 1 ms, as a server's NIC would.
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
      // The count due is taken from elapsed time, not from the number of sleeps, so a long sleep
      // is made up by a bigger burst. With 1 ms sleeps, about six datagrams go out per burst.
      const auto due = static_cast<uint64_t>((std::chrono::steady_clock::now() - start) / interval);
      for (; sent < due; ++sent) {
        // The sequence number is big-endian and wraps every 65536.
        datagram[2] = static_cast<uint8_t>(sent >> 8);
        datagram[3] = static_cast<uint8_t>(sent);
        // The capture is replayed from its start once the next seven packets would run past its
        // end.
        if (at + kPackets * 188 > data.size()) at = 0;
        std::memcpy(datagram.data() + 12, data.data() + at, kPackets * 188);
        at += kPackets * 188;
        ::sendto(out.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What is still in flight arrives.
    const uint64_t expected = sent * kPackets;
    // Waits at most 100 × 10 ms for datagrams still queued on loopback.
    for (int i = 0; i < 100 && counter.packets < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double cpu = ThreadCPU("rtp receive") - cpuBefore;
    const TNetworkStats stats = device.NetworkStats();
    device.Stop();
    state.counters["datagrams_sent"] = static_cast<double>(sent);
    state.counters["datagrams_received"] = static_cast<double>(stats.datagrams);
    // min keeps the difference from wrapping if more packets were counted than expected.
    state.counters["packets_lost"] = static_cast<double>(expected - std::min(expected, counter.packets.load()));
    state.counters["rtp_lost"] = static_cast<double>(stats.lost);
    state.counters["receive_cpu_us_per_datagram"] = sent ? cpu * 1e6 / static_cast<double>(sent) : 0;
    // CPU time over the send period, as a percentage of one core.
    state.counters["receive_cpu_percent"] = cpu * 100 / seconds;
    state.counters["receive_buffer_bytes"] = stats.receiveBuffer;
    device.RemoveStreamReceiver(&counter);
  }
}
BENCHMARK(BM_LoopbackReceive60Mbit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parsing and putting in order alone, with every 50th pair swapped.
void BM_ParseAndReorder(benchmark::State& state) {
  const auto data = Multiplex();
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t at = 0; at + kPackets * 188 <= data.size(); at += kPackets * 188) {
    std::vector<uint8_t> d(12);
    d[0] = 0x80;
    d[1] = 33;
    d.insert(d.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + kPackets * 188));
    datagrams.push_back(std::move(d));
  }
  struct Sink : TRTPReorderBuffer::ISink {
    void Deliver(std::span<const uint8_t> p) override { bytes += p.size(); }
    uint64_t bytes = 0;
  } sink;
  TRTPReorderBuffer reorder{std::chrono::milliseconds(100)};
  uint16_t sequence = 0;
  // The time passed to Push stays at the clock's epoch throughout.
  core::MonotonicClock::time_point now{};
  for (auto _ : state) {
    for (size_t i = 0; i < datagrams.size(); ++i) {
      uint16_t s = sequence + static_cast<uint16_t>(i);
      // Positions 48 and 49 of every 50 exchange their sequence numbers. With sequence 0, i = 48
      // carries 49 and i = 49 carries 48.
      if (i % 50 == 48) ++s;
      else if (i % 50 == 49) --s;
      auto& d = datagrams[i];
      d[2] = static_cast<uint8_t>(s >> 8);
      d[3] = static_cast<uint8_t>(s);
      const TRTPDatagram parsed = ParseDatagram(d);
      reorder.Push(parsed.sequence, parsed.Payload(d), now, sink);
    }
    // The next pass continues the numbering, wrapping in 16 bits, so the reorder buffer sees an
    // unbroken run across passes.
    sequence = static_cast<uint16_t>(sequence + datagrams.size());
  }
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * datagrams.size()));
  // The bytes counted are those delivered to the sink, not those pushed.
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
}
BENCHMARK(BM_ParseAndReorder);

}  // namespace
