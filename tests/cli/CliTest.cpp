/*
 * Runs the built command-line program as a child process and checks its exit status and printed
 * output for each subcommand: usage and help, config, channels, analyze, devices, dump, play,
 * record, the demo script and epg. Tests that need a tuner build a temporary folder beside a copy
 * of the program, where a file device plays a capture on frequency 1000, so dump, record and epg
 * read the same bytes a tuner would deliver. In the shown cases, status 0 is success, 1 a failed
 * job and 2 a usage error. Output is matched by substring, so extra lines do not fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro::test;

// Each case is run on its own and must give both its status and its text, so one bad case does not
// hide the others; an empty argument list is a usage error with status 2, while --help and
// --version succeed.
TEST(CliTest, VersionHelpAndUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* contains;
  } cases[] = {
      {{"--version"}, 0, "vantoro-cli 0.1.0"},
      {{}, 2, "Usage: vantoro-cli"},
      {{"--help"}, 0, "config"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"config", "--help"}, 0, "Usage: vantoro-cli config"},
      {{"config", "extra"}, 2, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    // The program path goes first as argv[0], and the case's arguments follow unchanged.
    std::vector<std::string> argv = {VANTORO_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // RunProgram gives the exit status and the captured output as one string; streaming that
    // output into each expectation shows it whenever a check fails.
    auto [status, out] = RunProgram(argv);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.contains), std::string::npos) << out;
  }
}

TEST(CliTest, ConfigShowsTheFoldersOfTheUserMode) {
  TempDir dir;
  const auto program = PlaceProgram(VANTORO_CLI, dir / "bin");

  // With UserMode=0 all three paths lie in the program's own folder, each built from the folder
  // with a trailing slash.
  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
  auto [status, out] = RunProgram({program.string(), "config"});
  ASSERT_EQ(status, 0) << out;
  const std::string folder = (dir / "bin").string() + "/";
  EXPECT_NE(out.find("Configuration folder: " + folder + "\n"), std::string::npos) << out;
  // The labels are padded with spaces so the paths line up in one column; the expected strings
  // must keep that exact padding.
  EXPECT_NE(out.find("Settings file:        " + folder + "dvboptions.ini\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Log file:             " + folder + "Vantoro.log\n"), std::string::npos) << out;

  // With UserMode=1 the folder becomes XDG_CONFIG_HOME joined with Root, and the backslash in
  // Root=Test\Cfg becomes a path separator, giving dir/xdg/Test/Cfg/.
  WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=1\r\nRoot=Test\\Cfg\r\n");
  // The second argument of RunProgram holds extra environment entries for the child only.
  auto [status1, out1] = RunProgram({program.string(), "config"}, {"XDG_CONFIG_HOME=" + (dir / "xdg").string()});
  ASSERT_EQ(status1, 0) << out1;
  EXPECT_NE(out1.find("Configuration folder: " + (dir / "xdg/Test/Cfg").string() + "/\n"), std::string::npos) << out1;
}

TEST(CliTest, ChannelsListsAChannelFile) {
  TempDir dir;
  // Channel0 has a VPID and is listed as TV; Channel1 has only an APID and is listed as Radio.
  // Neither sets a polarisation, and both print H.
  WriteText(dir / "list.ini",
            "[Channel0]\r\nName=Das Erste\r\nFrequency=11836\r\nSID=28106\r\nVPID=101\r\nAPID=102\r\n"
            "StreamID=1101\r\nOrbitalPos=192\r\n[Channel1]\r\nName=Bayern 3\r\nFrequency=12266\r\nSID=28005\r\nAPID=301\r\n");
  auto [status, out] = RunProgram({VANTORO_CLI, "channels", (dir / "list.ini").string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("0\tTV\tDas Erste\t11836 H\tSID 28106\t"), std::string::npos) << out;
  EXPECT_NE(out.find("1\tRadio\tBayern 3\t12266 H\tSID 28005\t"), std::string::npos) << out;
  // A later column on the Das Erste line ends with "|" and the name, at the end of the line.
  EXPECT_NE(out.find("|Das Erste\n"), std::string::npos) << out;

  // A file that cannot be read yields no channels, and that is a failure with status 1.
  auto [bad, err] = RunProgram({VANTORO_CLI, "channels", (dir / "missing.ini").string()});
  EXPECT_EQ(bad, 1);
  EXPECT_NE(err.find("no channels could be read"), std::string::npos) << err;
}

}  // namespace

namespace {

// One bad file among good ones: the good ones are still reported, the bad
// one is named with its reason, and the status says something failed.
TEST(CliTest, AnalyzeReportsEveryFileAndFailsForABadOne) {
  // The missing file comes first, so a failure does not stop the files after it from being
  // reported; the status still becomes 1.
  const std::string good = std::string(VANTORO_TEST_DATA_DIR) + "/media/tone.mp2";
  const std::string missing = std::string(VANTORO_TEST_DATA_DIR) + "/media/missing.ts";
  auto [status, out] = RunProgram({VANTORO_CLI, "analyze", missing, good, "notes.txt"});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(missing + ": The file does not exist or cannot be opened\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notes.txt: not a transport stream, program stream or audio file"), std::string::npos) << out;
  // 24000 bytes/s times 8 is 192000 bits/s, which matches the 192 kbit/s in the stream line below.
  EXPECT_NE(out.find(good + ": MPEG audio, 1.01 s, 24000 bytes/s\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PID 192: audio mp2, 48000 Hz, 1 channel, 192 kbit/s\n"), std::string::npos) << out;

  // With --json each file gives one object on its own line, and the duration keeps three decimals
  // (1.008) where the text shows 1.01; a failed file becomes an object with an error field
  // instead.
  auto [jsonStatus, json] = RunProgram({VANTORO_CLI, "analyze", "--json", good, missing});
  EXPECT_EQ(jsonStatus, 1) << json;
  EXPECT_NE(json.find("{\"file\":\"" + good + "\",\"kind\":\"MPEG audio\",\"duration\":1.008"), std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"file\":\"" + missing + "\",\"error\":\"The file does not exist or cannot be opened\"}\n"),
            std::string::npos)
      << json;

  // --frames belongs to play, so analyze rejects it as a usage error with status 2.
  auto [usageStatus, usage] = RunProgram({VANTORO_CLI, "analyze", "--frames", good});
  EXPECT_EQ(usageStatus, 2) << usage;
}

}  // namespace

namespace {

// A configuration folder beside a copy of the program with the file device
// playing the short capture on frequency 1000.
struct FileDeviceSetup {
  // Members are initialised in declaration order, and program uses dir; dir must stay declared
  // first.
  TempDir dir;
  std::filesystem::path program = PlaceProgram(VANTORO_CLI, dir / "bin");
  std::string capture = std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts";

  FileDeviceSetup() {
    WriteText(dir / "bin/UserMode.ini", "[Mode]\r\nUserMode=0\r\n");
    // The [File] section declares the one device (index 0) that the tests address; the flags set
    // to 1 show up in the devices listing.
    WriteText(dir / "bin/hardware.ini",
              "[File]\r\nDeviceType=8\r\nName=DVB File Device\r\nInstID=file0\r\nDeviceNr=0\r\n"
              "TunerType=1\r\nStatus=1\r\nUseHardwareFilter=1\r\nIsFilesource=1\r\n");
    // Filedevice.dat maps frequency 1000 to the capture, so tuning 1000 plays it; any other
    // frequency has no entry, as the 2000 case in DumpRefusals shows.
    WriteText(dir / "bin/Filedevice.dat", "1000;" + capture + "\r\n");
  }
};

TEST(CliTest, DevicesAndDumpThroughTheFileDevice) {
  FileDeviceSetup s;
  auto [listStatus, list] = RunProgram({s.program.string(), "devices"});
  EXPECT_EQ(listStatus, 0) << list;
  // The columns are index, device type, tuner kind (TunerType=1 is printed as satellite), status,
  // name, section name, and the flags that are set.
  EXPECT_NE(list.find("0\ttype 8\tsatellite\tnormal\tDVB File Device\tFile\tUseHardwareFilter,IsFilesource\n"),
            std::string::npos)
      << list;

  // Everything, as fast as it reads: the copy is the capture.
  const auto all = s.dir / "all.ts";
  // --fast reads the capture without pacing, so the dump finishes quickly and holds every packet
  // unchanged.
  auto [status, out] = RunProgram(
      {s.program.string(), "dump", "--device", "0", "--frequency", "1000", "--fast", all.string()});
  EXPECT_EQ(status, 0) << out;
  const std::string capture = ReadText(s.capture);
  EXPECT_EQ(ReadText(all), capture);
  // The count is the capture size divided by the 188-byte packet size; for example, a 188000-byte
  // capture gives 1000 packets.
  EXPECT_NE(out.find("packets received " + std::to_string(capture.size() / 188) + ", dropped 0, continuity errors 0"),
            std::string::npos)
      << out;

  // Only PAT and the audio PID.
  const auto some = s.dir / "some.ts";
  auto [pidStatus, pidOut] = RunProgram({s.program.string(), "dump", "--device", "0", "--frequency", "1000",
                                         "--fast", "--pids", "0,257", some.string()});
  EXPECT_EQ(pidStatus, 0) << pidOut;
  const std::string part = ReadText(some);
  ASSERT_FALSE(part.empty());
  // The filtered file must still hold whole 188-byte packets, or the PID loop below would read
  // across packet boundaries.
  ASSERT_EQ(part.size() % 188, 0u);
  for (size_t i = 0; i < part.size(); i += 188) {
    // The 13-bit PID is the low 5 bits of byte 1 followed by byte 2; for example, bytes 0x41 and
    // 0x01 give 0x101, which is 257.
    const int pid = (static_cast<uint8_t>(part[i + 1]) & 0x1F) << 8 | static_cast<uint8_t>(part[i + 2]);
    ASSERT_TRUE(pid == 0 || pid == 257) << pid;
  }
}

// Missing options and a PID list with 9000, which lies above the 8191 limit of a 13-bit PID, are
// usage errors (2). A device number past the configured count, an untunable frequency and an
// unwritable output path fail with 1.
TEST(CliTest, DumpRefusals) {
  FileDeviceSetup s;
  // The relative x.ts in the first cases is never written, because those arguments are refused
  // before any output is opened.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--frequency", "1000", "x.ts"}, 2, "--device is required"},
      {{"--device", "0", "x.ts"}, 2, "--frequency is required"},
      {{"--device", "0", "--frequency", "1000", "--pids", "0,9000", "x.ts"}, 2, "--pids needs PIDs"},
      {{"--device", "3", "--frequency", "1000", "x.ts"}, 1, "there is no device 3 (1 configured)"},
      {{"--device", "0", "--frequency", "2000", "--fast", (s.dir / "x.ts").string()}, 1, "could not tune to 2000"},
      {{"--device", "0", "--frequency", "1000", "--fast", (s.dir / "no/such/dir/x.ts").string()}, 1,
       "cannot be written"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {s.program.string(), "dump"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto [status, out] = RunProgram(argv);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace

namespace {

TEST(CliTest, PlayDecodesAFileAndWritesPictures) {
  TempDir dir;
  const std::string ps = std::string(VANTORO_TEST_DATA_DIR) + "/media/ps_two_ac3.mpg";
  // --frames 3 stops after three pictures, and --dump writes each one as a numbered PNG into the
  // folder.
  auto [status, out] = RunProgram({VANTORO_CLI, "play", ps, "--frames", "3", "--dump", (dir / "pics").string()});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("video: 4:3, MPEG2 Video, 160x120, 25 fps, "), std::string::npos) << out;
  EXPECT_NE(out.find("3 pictures written"), std::string::npos) << out;
  for (const char* name : {"frame00001.png", "frame00002.png", "frame00003.png"}) {
    const std::string png = ReadText(dir / "pics" / name);
    ASSERT_GT(png.size(), 8u) << name;
    // A PNG file starts with an 8-byte signature whose bytes 1 to 3 are "PNG"; the size check
    // makes sure that signature is present.
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
  }
  // Exactly three pictures exist: a fourth file would mean --frames was not obeyed.
  EXPECT_FALSE(std::filesystem::exists(dir / "pics" / "frame00004.png"));

  // The whole file: every picture and the audio to its end.
  auto [all, whole] = RunProgram({VANTORO_CLI, "play", ps});
  ASSERT_EQ(all, 0) << whole;
  EXPECT_NE(whole.find(", 50 frames decoded, 1.96 s"), std::string::npos) << whole;
  EXPECT_NE(whole.find("audio: AC3 Audio Mono, 48 kHz, 96 kbps, 63 frames decoded"), std::string::npos) << whole;
  EXPECT_NE(whole.find("gaps 0"), std::string::npos) << whole;

  // A missing input is a failure with status 1 and reports the same reason analyze gives.
  auto [missing, says] = RunProgram({VANTORO_CLI, "play", (dir / "none.ts").string()});
  EXPECT_EQ(missing, 1) << says;
  EXPECT_NE(says.find("The file does not exist or cannot be opened"), std::string::npos) << says;
}

}  // namespace

namespace {

// In real time the sound paces the pictures: every picture is shown or, on
// a machine too busy to keep up, dropped as late, and the last one stays
// near the clock. (Sync to the frame is checked on a manual clock in the
// engine's own tests; this one runs on the real clock of a shared machine.)
TEST(CliTest, PlayInRealTime) {
  const std::string ps = std::string(VANTORO_TEST_DATA_DIR) + "/media/ps_two_ac3.mpg";
  // The dummy SDL audio driver lets audio output open on a machine without sound hardware, so
  // sound still paces the pictures.
  auto [status, out] = RunProgram({VANTORO_CLI, "play", ps, "--realtime"}, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(status, 0) << out;
  // The -1 start values show up in the output if parsing fails, but the sscanf check below stops
  // the test before they are used.
  int shown = -1, dropped = -1;
  const size_t counts = out.find("pictures shown ");
  ASSERT_NE(counts, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + counts, "pictures shown %d, dropped %d", &shown, &dropped), 2) << out;
  // Shown plus dropped must cover all 50 pictures that the full decode in the previous test
  // counts.
  EXPECT_EQ(shown + dropped, 50) << out;
  // Up to 10 drops are allowed, to allow for a busy machine.
  EXPECT_GE(shown, 40) << out;
  const size_t at = out.find("picture minus clock ");
  ASSERT_NE(at, std::string::npos) << out;
  // 20 is the length of "picture minus clock ", so stod reads the signed number that follows it;
  // its size must be at most 200.
  EXPECT_LE(std::abs(std::stod(out.substr(at + 20))), 200.0) << out;
  // "no sound" would mean audio output was not used, so sound would not have paced the pictures.
  EXPECT_EQ(out.find("no sound"), std::string::npos) << out;
}

}  // namespace

namespace {

// The service of the capture through the file device into a recording: the
// file equals the capture filtered to the service's PIDs, and ffmpeg reads
// it without a complaint.
TEST(CliTest, RecordAServiceFromTheFileDevice) {
  FileDeviceSetup s;
  const auto folder = s.dir / "rec";
  // --sid 1 picks the service, and the folder must end up holding exactly one recording.
  auto [status, out] = RunProgram({s.program.string(), "record", "--device", "0", "--frequency", "1000", "--sid", "1",
                                   "--fast", "--folder", folder.string()});
  ASSERT_EQ(status, 0) << out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // Named after the service as the SDT calls it.
  EXPECT_NE(files[0].filename().string().find("_Big Buck Bunny, Sunflower version.ts"), std::string::npos) << files[0];
  const std::string capture = ReadText(s.capture);
  std::string expected;
  // The bound i + 188 <= size skips a partial packet at the end of the capture.
  for (size_t i = 0; i + 188 <= capture.size(); i += 188) {
    const int pid = (static_cast<uint8_t>(capture[i + 1]) & 0x1F) << 8 | static_cast<uint8_t>(capture[i + 2]);
    // The expected recording keeps the packets of PID 0 and of the three PIDs 0x1000, 0x100 and
    // 0x101, in capture order.
    if (pid == 0 || pid == 0x1000 || pid == 0x100 || pid == 0x101) expected += capture.substr(i, 188);
  }
  EXPECT_EQ(ReadText(files[0]), expected);
  // The reported byte count must equal the size of the filtered capture.
  EXPECT_NE(out.find("bytes " + std::to_string(expected.size()) + ", packets dropped 0, continuity errors 0"),
            std::string::npos)
      << out;
  // ffmpeg decodes the recording into the null muxer with only errors printed, so status 0 means
  // it read the file without complaint.
  auto [ffStatus, ffOut] = RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", files[0].string(), "-f",
                                       "null", "-"});
  EXPECT_EQ(ffStatus, 0) << ffOut;

  // A service id absent from the capture is a failure with status 1, and the message names the id.
  auto [unknown, says] = RunProgram({s.program.string(), "record", "--device", "0", "--frequency", "1000", "--sid",
                                     "77", "--fast", "--folder", folder.string()});
  EXPECT_EQ(unknown, 1) << says;
  EXPECT_NE(says.find("service 77 was not found"), std::string::npos) << says;
}

}  // namespace

namespace {

// The demo configuration: three channels on the file device, each playing.
TEST(CliTest, DemoConfigurationHasPlayableChannels) {
  TempDir dir;
  const auto demo = dir / "demo";
  // The make-demo script builds the demo folder for the given program; DEMO_SECONDS=2 keeps the
  // generated streams short.
  auto [status, out] = RunProgram({"/bin/bash", std::string(VANTORO_SOURCE_DIR) + "/scripts/make-demo", demo.string(),
                                   VANTORO_CLI},
                                  {"DEMO_SECONDS=2"});
  ASSERT_EQ(status, 0) << out;
  // The program is placed inside the demo folder, so it reads the demo configuration there as its
  // own.
  const auto program = PlaceProgram(VANTORO_CLI, demo);
  auto [listed, channels] = RunProgram({program.string(), "channels"});
  ASSERT_EQ(listed, 0) << channels;
  EXPECT_NE(channels.find("0\tTV\tVantoro SD\t"), std::string::npos) << channels;
  EXPECT_NE(channels.find("1\tTV\tVantoro HD\t"), std::string::npos) << channels;
  EXPECT_NE(channels.find("2\tRadio\tVantoro Radio\t"), std::string::npos) << channels;
  // Two audio languages on the SD channel.
  auto [analysed, streams] = RunProgram({program.string(), "analyze", (demo / "streams/sd.ts").string()});
  ASSERT_EQ(analysed, 0) << streams;
  EXPECT_NE(streams.find("[eng]"), std::string::npos) << streams;
  EXPECT_NE(streams.find("[deu]"), std::string::npos) << streams;
  // The file device plays every channel's frequency.
  for (const char* frequency : {"1000", "1010", "1020"}) {
    auto [dumped, says] = RunProgram({program.string(), "dump", "--device", "0", "--frequency", frequency, "--fast",
                                      (dir / (std::string(frequency) + ".ts")).string()});
    EXPECT_EQ(dumped, 0) << says;
    EXPECT_NE(says.find("dropped 0, continuity errors 0"), std::string::npos) << says;
  }
}

// The guide of a capture, as text, JSON and XMLTV: the XML is well formed
// (read by Python's parser) and holds every event the text lists; the same
// capture played by the file device gives the same guide.
TEST(CliTest, EpgOfACaptureAndOfATunedDevice) {
  FileDeviceSetup s;
  const std::string capture = std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-030-eit.ts";
  // This overwrites the Filedevice.dat written by the constructor, so the file device now plays
  // the guide capture on 1000.
  WriteText(s.dir / "bin/Filedevice.dat", "1000;" + capture + "\r\n");

  auto [status, text] = RunProgram({s.program.string(), "epg", capture});
  ASSERT_EQ(status, 0) << text;
  size_t events = 0;
  // The text lists a count as ", N events" at the end of a line; each count is found by searching
  // back from " events\n" to the ", " before it, and all counts are summed. For example, "..., 12
  // events" adds 12.
  for (size_t at = text.find(" events\n"); at != std::string::npos; at = text.find(" events\n", at + 1)) {
    const size_t from = text.rfind(", ", at) + 2;
    events += std::stoul(text.substr(from, at - from));
  }
  EXPECT_GT(events, 100u);
  EXPECT_NE(text.find("23.08.2017 10:00 (23.08.2017 10:00 UTC)  3:00"), std::string::npos) << text.substr(0, 400);

  const auto xml = s.dir / "guide.xml";
  auto [xmlStatus, xmlOut] = RunProgram({s.program.string(), "epg", capture, "--xmltv"});
  ASSERT_EQ(xmlStatus, 0);
  WriteText(xml, xmlOut);
  // Python's XML parser must read the XMLTV output, and its programme element count must equal the
  // sum from the text.
  auto [pyStatus, count] = RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys, xml.etree.ElementTree as E; print(len(E.parse(sys.argv[1]).findall('programme')))", xml.string()});
  ASSERT_EQ(pyStatus, 0) << count;
  EXPECT_EQ(std::stoul(count), events);

  auto [jsonStatus, json] = RunProgram({s.program.string(), "epg", capture, "--json"});
  EXPECT_EQ(jsonStatus, 0);
  // start_utc uses the XMLTV time form: date and time digits, then the offset +0000.
  EXPECT_NE(json.find("\"start_utc\":\"20170823100000 +0000\""), std::string::npos) << json.substr(0, 300);

  // --seconds 60 is only an upper bound; the capture ends before it, so the output must match the
  // text from the file itself.
  auto [deviceStatus, fromDevice] =
      RunProgram({s.program.string(), "epg", "--device", "0", "--frequency", "1000", "--seconds", "60"});
  EXPECT_EQ(deviceStatus, 0) << fromDevice;
  EXPECT_EQ(fromDevice, text) << "the file device paces by PCR, so the capture must end on its own";
}

TEST(CliTest, EpgRefusals) {
  FileDeviceSetup s;
  // The noGuide capture has no guide, and that is reported as a failure (1), not as a usage error.
  const std::string noGuide = std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "give one of"},
      {{noGuide, "--store"}, 2, "give one of"},
      {{"--device", "0"}, 2, "--frequency is required"},
      {{noGuide}, 1, "no programme guide found"},
      {{(s.dir / "missing.ts").string()}, 1, "cannot be read"},
      {{"--store"}, 1, "no stored guide"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {s.program.string(), "epg"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto [status, out] = RunProgram(argv);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
