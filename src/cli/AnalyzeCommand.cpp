/*
 * Implements the analyze verb. It reads the --json switch and the file arguments, and
 * AnalyseMediaFile builds a reader for each file from the kind that FileKindOf derives from the
 * file name. The reader's services and their elementary streams are then printed, either as
 * indented text or as one JSON object per line. A file with no reader or with no services is
 * reported on the error stream, and also as a JSON error object in JSON mode. That file sets the
 * exit status to 1, but the remaining files are still analysed. Both printers take the file-wide
 * duration and byte rate from the first service, so they rely on the caller's ServiceCount check.
 */
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>

#include "cli/CliCommand.h"
#include "core/JsonWriter.h"
#include "ts/MediaFile.h"
#include "ts/TSReader.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::ts;

// Any kind value not listed here, including one that matches no known extension, prints as
// "unknown".
const char* FileKindName(uint8_t kind) {
  switch (kind) {
    case kFileKindTS: return "transport stream";
    case kFileKindPS: return "program stream";
    case kFileKindMPEGAudio: return "MPEG audio";
    case kFileKindAC3: return "AC-3 audio";
    case kFileKindAAC: return "AAC audio";
    default: return "unknown";
  }
}

std::string LanguageOf(const TElement& e) {
  // Zero characters in the language field are skipped rather than ending the text, so a field of
  // 'd','e',0 gives "de" and an all-zero field gives an empty string, which the text form then
  // leaves out.
  std::string lang;
  for (char c : e.Language)
    if (c) lang += c;
  return lang;
}

// "16:9" from the display aspect; empty when unknown.
std::string AspectText(const TElement& e) {
  const uint32_t x = e.Props[kPropAspectX];
  const uint32_t y = e.Props[kPropAspectY];
  // The zero check stops gcd(0, y) from turning an unknown aspect into a text such as "0:1".
  if (x == 0 || y == 0) return {};
  // The aspect is reduced by the greatest common divisor: 32 and 18 have gcd 2 and give "16:9".
  const uint32_t g = std::gcd(x, y);
  return std::to_string(x / g) + ":" + std::to_string(y / g);
}

// The property holds the frame rate in thousandths, so 25000 gives 25.0 and 29970 gives 29.97.
double FrameRateOf(const TElement& e) { return e.Props[kPropFrameRate] / 1000.0; }

std::string Fixed(double v, int decimals) {
  char text[48];
  // The "%.*f" format takes the number of decimals from the argument, so Fixed(3.14159, 2) gives
  // "3.14".
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void PrintText(std::ostream& out, const std::string& file, uint8_t fileKind, const TMPEG2Reader& reader) {
  // front() needs at least one service; the command only calls this after checking that
  // ServiceCount is not zero.
  const TService& main = reader.Services().front();
  out << file << ": " << FileKindName(fileKind) << ", " << Fixed(main.Duration, 2) << " s, "
      << Fixed(main.ByteRate, 0) << " bytes/s\n";
  for (const TService& s : reader.Services()) {
    out << "  service " << s.ServiceID << " \"" << s.Name << "\"";
    if (!s.Provider.empty()) out << " provider \"" << s.Provider << "\"";
    out << ", PMT PID " << s.PMTPID << ", PCR PID " << s.PCRPID << "\n";
    for (const TElement& e : s.Elements) {
      out << "    PID " << e.PID;
      // The sub-stream id is printed in hex after the PID, as in "PID 189/0x80". std::dec switches
      // the stream back so that the later numbers are not printed in hex.
      if (e.SubStreamID) out << "/0x" << std::hex << int{e.SubStreamID} << std::dec;
      out << ": " << StreamClassName(e.Kind) << " " << CodecName(e);
      if (const std::string lang = LanguageOf(e); !lang.empty()) out << " [" << lang << "]";
      if (IsVideoKind(e.Kind)) {
        out << ", " << e.Props[kPropWidth] << "x" << e.Props[kPropHeight] << ", " << Fixed(FrameRateOf(e), 3)
            << " fps";
        if (const std::string aspect = AspectText(e); !aspect.empty()) out << ", " << aspect;
        out << (e.Props[kPropInterlaced] ? ", interlaced" : ", progressive");
      } else if (IsAudioKind(e.Kind)) {
        out << ", " << e.Props[kPropSampleRate] << " Hz";
        // The channel count is printed only when it is not zero, in the singular for exactly one
        // channel.
        if (e.Channels) out << ", " << int{e.Channels} << (e.Channels == 1 ? " channel" : " channels");
        // The text form shows the stored bit rate in kbit/s unchanged. The JSON form multiplies it
        // by 1000.
        out << ", " << e.Props[kPropBitRate] << " kbit/s";
      }
      out << "\n";
    }
  }
}

void PrintJson(std::ostream& out, const std::string& file, uint8_t fileKind, const TMPEG2Reader& reader) {
  const TService& main = reader.Services().front();
  core::JsonWriter j(out);
  j.BeginObject().Member("file", file).Member("kind", FileKindName(fileKind));
  // Only transport stream readers report a packet size; for other readers the packet_size member
  // is left out.
  if (const auto* ts = dynamic_cast<const TTSReader*>(&reader)) j.Member("packet_size", ts->PacketSize());
  // JsonWriter calls are chained and must stay balanced. Each BeginObject or BeginArray here is
  // closed by the matching End call further down.
  j.Member("duration", main.Duration).Member("byte_rate", main.ByteRate).Key("services").BeginArray();
  for (const TService& s : reader.Services()) {
    j.BeginObject()
        .Member("sid", s.ServiceID)
        .Member("name", s.Name)
        .Member("provider", s.Provider)
        .Member("pmt_pid", s.PMTPID)
        .Member("pcr_pid", s.PCRPID)
        .Member("duration", s.Duration)
        .Member("byte_rate", s.ByteRate)
        .Key("streams")
        .BeginArray();
    for (const TElement& e : s.Elements) {
      j.BeginObject().Member("pid", e.PID);
      // sub_stream appears only when it is not zero, while language is always written, even when
      // empty. The same holds for aspect below.
      if (e.SubStreamID) j.Member("sub_stream", e.SubStreamID);
      j.Member("kind", StreamClassName(e.Kind)).Member("codec", CodecName(e)).Member("language", LanguageOf(e));
      if (IsVideoKind(e.Kind)) {
        j.Member("width", e.Props[kPropWidth])
            .Member("height", e.Props[kPropHeight])
            .Member("frame_rate", FrameRateOf(e))
            .Member("aspect", AspectText(e))
            .Member("interlaced", e.Props[kPropInterlaced] != 0);
      } else if (IsAudioKind(e.Kind)) {
        j.Member("sample_rate", e.Props[kPropSampleRate])
            .Member("channels", e.Channels)
            .Member("bit_rate", uint64_t{e.Props[kPropBitRate]} * 1000);
      }
      j.EndObject();
    }
    j.EndArray().EndObject();
  }
  j.EndArray().EndObject();
  // The newline after each object gives the one-object-per-line output that --json promises.
  out << "\n";
}

void PrintJsonError(std::ostream& out, const std::string& file, const std::string& reason) {
  core::JsonWriter j(out);
  // A failed file still gets its own JSON line, so a reader of the output sees one entry for every
  // file given.
  j.BeginObject().Member("file", file).Member("error", reason).EndObject();
  out << "\n";
}

}  // namespace

CliCommand AnalyzeCommand() {
  return {"analyze", "show the services and streams of TS, PS and audio files",
          "Usage: vantoro-cli analyze [--json] FILE...\n\n"
          "Analyses each FILE as file playback does (a window at the start and one at\n"
          "the end) and prints its kind, duration and byte rate, its services (service\n"
          "id, name, provider, PMT and PCR PIDs) and their streams (PID, kind, codec,\n"
          "language; picture size, frame rate and aspect ratio of video; sample rate,\n"
          "channels and bit rate of audio). The kind follows the extension: .ts .m2t\n"
          ".trp .tp .m2ts .mts, .mpg .m2p .mpeg, .mp2 .mpa, .ac3, .aac.\n\n"
          "  --json   one JSON object per file and line\n\n"
          "A file that cannot be analysed is named on standard error with the reason;\n"
          "the exit status is then 1.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            bool json = false;
            std::vector<std::string> files;
            for (const std::string& a : args) {
              if (a == "--json") {
                json = true;
              } else if (a.size() > 1 && a[0] == '-') {
                ctx.err << "vantoro-cli analyze: unknown option " << a << "\n";
                return kExitUsage;
              } else {
                files.push_back(a);
              }
            }
            if (files.empty()) {
              ctx.err << "vantoro-cli analyze: no file given\n";
              return kExitUsage;
            }
            int status = kExitOk;
            for (const std::string& file : files) {
              const uint8_t kind = FileKindOf(file);
              const auto reader = AnalyseMediaFile(file, kind);
              std::string reason;
              // A null reader means no reader exists for the kind derived from the name. Zero
              // services means the analysis failed, and the reader's error code gives the reason
              // text.
              if (!reader)
                reason = "not a transport stream, program stream or audio file (by its extension)";
              else if (reader->ServiceCount() == 0)
                reason = ReaderErrorText(reader->ErrorCode());
              if (!reason.empty()) {
                ctx.err << "vantoro-cli analyze: " << file << ": " << reason << "\n";
                if (json) PrintJsonError(ctx.out, file, reason);
                // Once a file fails, the status stays 1, and the loop goes on with the next file.
                status = kExitFailure;
                continue;
              }
              if (json)
                PrintJson(ctx.out, file, kind, *reader);
              else
                PrintText(ctx.out, file, kind, *reader);
            }
            return status;
          }};
}

}  // namespace vantoro::cli
