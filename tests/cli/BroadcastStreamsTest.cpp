// What broadcasts and camcorders really send, end to end through
// vantoro-cli: streams of chosen codecs and parameters are made with ffmpeg,
// then analysed, played and recorded through the file device. A command that
// did nothing must fail; one that succeeds must have done its job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// Two seconds of test picture at 25 or 50 frames per second; the play test looks for the fourth
// element, the source string, to tell the two rates apart.
const std::vector<std::string> kPicture25 = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"};
const std::vector<std::string> kPicture50 = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50:duration=2"};
// A two-second sine tone at the given sample rate, so the cases cover both 44.1 and 48 kHz audio.
std::vector<std::string> Tone(int rate) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=2"};
}
// A GOP of 25 frames puts a keyframe every second at 25 fps, so even the short clips hold several
// keyframes.
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"};

struct StreamCase {
  const char* name;  // the file name; its extension chooses the container
  std::vector<std::string> args;
  const char* analysed;  // a line of `analyze`
  const char* played;    // the start of the audio line of `play`
  const char* recorded;  // the audio as ffprobe names it in a recording ("" none)
  int channels;
};

// Joins the argument groups in order, so the inputs come before the codec options that apply to
// the output.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each case pairs ffmpeg arguments with what analyze, play and ffprobe must report: -mpegts_flags
// latm packs the AAC as LATM, -mpegts_m2ts_mode 1 writes 192-byte packets, and 0 keeps 188 bytes
// even under an .mts name.
const StreamCase kCases[] = {
    {"latm_stereo_48k.ts", Join({kPicture25, Tone(48000), kX264, {"-c:a", "aac", "-ac", "2", "-mpegts_flags", "latm"}}),
     "audio aac_latm, 48000 Hz, 2 channels", "audio: LATM AAC Audio Stereo, 48 kHz", "aac_latm", 2},
    {"latm_stereo_44k.ts", Join({kPicture25, Tone(44100), kX264, {"-c:a", "aac", "-ac", "2", "-mpegts_flags", "latm"}}),
     "audio aac_latm, 44100 Hz, 2 channels", "audio: LATM AAC Audio Stereo, 44.1 kHz", "aac_latm", 2},
    {"latm_mono_48k.ts", Join({kPicture25, Tone(48000), kX264, {"-c:a", "aac", "-ac", "1", "-mpegts_flags", "latm"}}),
     "audio aac_latm, 48000 Hz, 1 channel", "audio: LATM AAC Audio Mono, 48 kHz", "aac_latm", 1},
    {"adts_stereo.ts", Join({kPicture50, Tone(48000), kX264, {"-c:a", "aac", "-ac", "2"}}),
     "video h264, 320x240, 50.000 fps", "audio: ADTS AAC Audio Stereo, 48 kHz", "aac", 2},
    {"ac3_51_448k.ts",
     Join({kPicture25, Tone(48000),
           {"-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-c:a", "ac3", "-ac", "6", "-b:a", "448k"}}),
     "audio ac3, 48000 Hz, 6 channels, 448 kbit/s", "audio: AC3 Audio 5.1, 48 kHz, 448 kbps", "ac3", 6},
    {"ac3_stereo_640k.ts",
     Join({kPicture25, Tone(48000), {"-c:v", "mpeg2video", "-c:a", "ac3", "-ac", "2", "-b:a", "640k"}}),
     "audio ac3, 48000 Hz, 2 channels, 640 kbit/s", "audio: AC3 Audio Stereo, 48 kHz, 640 kbps", "ac3", 2},
    {"mp2_384k.ts", Join({kPicture25, Tone(48000), {"-c:v", "mpeg2video", "-c:a", "mp2", "-ac", "2", "-b:a", "384k"}}),
     "audio mp2, 48000 Hz, 2 channels, 384 kbit/s", "audio: MPEG Audio Stereo, 48 kHz, 384 kbps", "mp2", 2},
    {"dts_stereo.ts", Join({kPicture25, Tone(48000), kX264, {"-c:a", "dca", "-strict", "-2", "-ac", "2"}}),
     "audio dts, 48000 Hz, 2 channels", "audio: DTS Audio Stereo, 48 kHz", "dts", 2},
    {"dts_51.ts", Join({kPicture25, Tone(48000), kX264, {"-c:a", "dca", "-strict", "-2", "-ac", "6"}}),
     "audio dts, 48000 Hz, 6 channels", "audio: DTS Audio 5.1, 48 kHz", "dts", 6},
    // A renamed file: the extension says 192-byte packets, the data has 188.
    {"renamed_dts_44k.mts",
     Join({kPicture50, Tone(44100), kX264, {"-c:a", "dca", "-strict", "-2", "-ac", "2", "-mpegts_m2ts_mode", "0"}}),
     "audio dts, 44100 Hz, 2 channels", "audio: DTS Audio Stereo, 44.1 kHz", "dts", 2},
    {"camcorder.m2ts", Join({kPicture50, Tone(48000), kX264, {"-c:a", "ac3", "-ac", "2", "-mpegts_m2ts_mode", "1"}}),
     "audio ac3, 48000 Hz, 2 channels", "audio: AC3 Audio Stereo, 48 kHz", "ac3", 2},
    {"camcorder.mts", Join({kPicture25, Tone(48000), kX264, {"-c:a", "ac3", "-ac", "2", "-mpegts_m2ts_mode", "1"}}),
     "audio ac3, 48000 Hz, 2 channels", "audio: AC3 Audio Stereo, 48 kHz", "ac3", 2},
};

// Makes gtest print a case by its file name instead of the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// The streams are made once for all cases.
class BroadcastStreams : public ::testing::TestWithParam<StreamCase> {
 protected:
  // One folder lasts for the whole suite, so each stream is encoded once and shared by the three
  // tests of its case.
  static void SetUpTestSuite() { folder_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Encodes the stream only when its file is missing; an ffmpeg failure is reported as a test
  // failure, and the path is returned either way.
  std::filesystem::path Make(const StreamCase& c) {
    const auto path = folder_->path() / c.name;
    if (!std::filesystem::exists(path)) {
      std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      // Names other than .m2ts and .mts get -f mpegts explicitly, while the camcorder extensions
      // are left to ffmpeg's own choice.
      if (path.extension() != ".m2ts" && path.extension() != ".mts") argv.insert(argv.end(), {"-f", "mpegts"});
      argv.push_back(path.string());
      auto [status, out] = RunProgram(argv);
      EXPECT_EQ(status, 0) << out;
    }
    return path;
  }

  static TempDir* folder_;
};

TempDir* BroadcastStreams::folder_ = nullptr;

// Takes the count from a line such as "video: ..., 52 frames decoded", and returns 0 when no line
// matches, which then fails the minimum checks.
uint64_t FramesDecoded(const std::string& out, const std::string& stream) {
  std::smatch m;
  const std::regex line(stream + ": [^\n]*, ([0-9]+) frames decoded");
  return std::regex_search(out, m, line) ? std::stoull(m[1]) : 0;
}

TEST_P(BroadcastStreams, AnalysedLikeFfprobeSees) {
  const StreamCase& c = GetParam();
  // analyze must exit 0 and print the case's expected stream line somewhere in its output.
  auto [status, out] = RunProgram({VANTORO_CLI, "analyze", Make(c).string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(c.analysed), std::string::npos) << out;
}

TEST_P(BroadcastStreams, PlayDecodesPicturesAndSound) {
  const StreamCase& c = GetParam();
  auto [status, out] = RunProgram({VANTORO_CLI, "play", Make(c).string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(c.played), std::string::npos) << out;
  // The picture rate as the stream has it, stated or measured.
  const bool fifty = std::find(c.args.begin(), c.args.end(), kPicture50[3]) != c.args.end();
  EXPECT_NE(out.find(fifty ? ", 50 fps," : ", 25 fps,"), std::string::npos) << out;
  // Two seconds at 25 fps are 50 pictures, so 45 asks for nearly all of them.
  EXPECT_GE(FramesDecoded(out, "video"), 45u) << out;
  EXPECT_GE(FramesDecoded(out, "audio"), 60u) << out;  // 2 s of the longest frames (AC-3, 32 ms)
}

// Through the file device into each recording format the stream's audio
// allows; ffprobe must find the audio with its channels in the file.
TEST_P(BroadcastStreams, RecordedInEveryFormat) {
  const StreamCase& c = GetParam();
  TempDir dir;
  // The program runs from its own bin folder with ini files that declare one file device of tuner
  // type 1, and Filedevice.dat maps frequency 1000 to the stream, which --frequency 1000 selects.
  const auto program = PlaceProgram(VANTORO_CLI, dir / "bin");
  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  WriteText(dir / "bin/hardware.ini",
            "[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
            "TunerType=1\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n");
  WriteText(dir / "bin/Filedevice.dat", "1000;" + Make(c).string() + "\r\n");
  const std::string recorded = c.recorded;
  std::vector<std::string> formats = {"ts"};
  // Every case records TS; program stream and bare audio are tried only when the audio is AC-3 or
  // MPEG audio.
  if (recorded == "ac3" || recorded == "mp2") formats.insert(formats.end(), {"ps", "audio"});
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    const auto folder = dir / format;
    auto [status, out] = RunProgram({program.string(), "record", "--device", "0", "--frequency", "1000", "--sid", "1",
                                     "--fast", "--format", format, "--folder", folder.string()});
    ASSERT_EQ(status, 0) << out;
    std::vector<std::filesystem::path> files;
    // Each format writes into its own folder, which must then hold exactly one file larger than
    // 10000 bytes.
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(files[0]), 10000u);
    auto [probed, streams] =
        RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels", "-of", "csv=p=0",
                    files[0].string()});
    ASSERT_EQ(probed, 0) << streams;
    // ffprobe prints one codec,channels line per stream, so the audio must appear as, for example,
    // ac3,6.
    EXPECT_NE(streams.find(recorded + "," + std::to_string(c.channels)), std::string::npos) << streams;
  }
}

// The audio PES packets of a stream keep their headers but lose their frames:
// the PMT lists the audio, nothing of it can be decoded or recorded.
std::filesystem::path WithoutAudioFrames(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::string ts = ReadText(source);
  constexpr int kAudioPID = 0x101;
  // Walks the file in 188-byte packets and changes only packets of PID 0x101 that carry a payload.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    auto* p = reinterpret_cast<uint8_t*>(ts.data() + i);
    // The PID is the low five bits of byte 1 followed by byte 2; bit 0x10 of byte 3 marks a
    // payload.
    if (((p[1] & 0x1F) << 8 | p[2]) != kAudioPID || !(p[3] & 0x10)) continue;
    // Bit 0x20 marks an adaptation field, whose length is in byte 4, so the payload starts after
    // that field.
    size_t offset = (p[3] & 0x20) ? 5 + size_t{p[4]} : 4;
    // In a packet that starts a PES (bit 0x40 of byte 1), the 9-byte PES header and its optional
    // part, whose length is the ninth byte, are kept; every byte after them is zeroed.
    if ((p[1] & 0x40) && offset + 9 <= 188) offset += 9 + size_t{p[offset + 8]};
    for (size_t j = offset; j < 188; ++j) p[j] = 0;
  }
  WriteText(target, ts);
  return target;
}

TEST(BroadcastStreamFaults, NothingDecodedOrRecordedIsAnError) {
  TempDir dir;
  const auto good = dir / "good.ts";
  // This uses ffmpeg's default TS layout, and the blanking below relies on its audio sitting on
  // PID 0x101.
  auto [made, says] = RunProgram(Join({{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"}, kPicture25, Tone(48000),
                                       {"-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "448k", good.string()}}));
  ASSERT_EQ(made, 0) << says;
  const auto silent = WithoutAudioFrames(good, dir / "silent.ts");

  auto [played, out] = RunProgram({VANTORO_CLI, "play", silent.string()});
  // play must exit with 1 when no audio frame decodes, while --no-audio skips that check and
  // succeeds.
  EXPECT_EQ(played, 1) << out;
  EXPECT_NE(out.find("no frame of the audio was decoded"), std::string::npos) << out;
  auto [videoOnly, quiet] = RunProgram({VANTORO_CLI, "play", "--no-audio", silent.string()});
  EXPECT_EQ(videoOnly, 0) << quiet;

  const auto program = PlaceProgram(VANTORO_CLI, dir / "bin");
  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  WriteText(dir / "bin/hardware.ini",
            "[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
            "TunerType=1\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n");
  WriteText(dir / "bin/Filedevice.dat", "1000;" + silent.string() + "\r\n");
  // Both formats that record the audio must fail with status 1 and name PID 257, the 0x101 whose
  // frames were blanked.
  for (const char* format : {"audio", "ps"}) {
    SCOPED_TRACE(format);
    auto [status, result] = RunProgram({program.string(), "record", "--device", "0", "--frequency", "1000", "--sid",
                                        "1", "--fast", "--format", format, "--folder", (dir / format).string()});
    EXPECT_EQ(status, 1) << result;
    EXPECT_NE(result.find("no audio of PID 257 was recorded"), std::string::npos) << result;
  }
}

// Each test name is the case's file name with every character that is not a letter or digit
// replaced by an underscore, so latm_stereo_48k.ts becomes latm_stereo_48k_ts.
INSTANTIATE_TEST_SUITE_P(Cases, BroadcastStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
