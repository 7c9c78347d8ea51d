/*
 * Implements the play verb: it parses the options into media::TPlayOptions, runs media::PlayFile
 * on one file without a window, and prints the TPlayReport it returns. Fixed and PrintStream
 * format the per-stream lines. NothingDecoded turns the report into the failure reason that
 * decides the exit status, after everything has been printed. The interrupt flag is in place only
 * while PlayFile runs, so Ctrl-C ends playback and the report of what was decoded so far is still
 * printed.
 */
#include <cstdio>
#include <ostream>

#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "core/Text.h"
#include "media/FilePlayback.h"

namespace vantoro::cli {

namespace {

// Formats v with the given number of decimals, e.g. Fixed(-3.14159, 2) gives "-3.14"; snprintf
// cuts the text to the buffer instead of running past it.
std::string Fixed(double v, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void PrintStream(std::ostream& out, const char* name, const media::TStreamReport& s) {
  // An absent stream prints nothing, so a file without sound shows only the video line.
  if (!s.present) return;
  out << name << ": " << (s.format.empty() ? "format not detected" : s.format) << ", " << s.decoded
      << " frames decoded";
  // firstPTS == INT64_MIN marks a stream without any time stamp. Time stamps count at 90 kHz, so a
  // span of 450000 prints as 5.00 s.
  if (s.firstPTS != INT64_MIN) out << ", " << Fixed(static_cast<double>(s.lastPTS - s.firstPTS) / 90000.0, 2) << " s";
  out << "\n";
}

// Why the playback did not do its job, or empty: a stream that was played
// and gave no frame. A run cut short (--frames, --seconds) may stop before
// the sound's first frame, so there only a run without any frame fails.
std::string NothingDecoded(const media::TPlayReport& r, bool cutShort) {
  // video and audio here mean the stream exists but gave no frame.
  const bool video = r.video.present && r.video.decoded == 0;
  const bool audio = r.audio.present && r.audio.decoded == 0;
  const bool anyFrame = r.video.decoded > 0 || r.audio.decoded > 0;
  // A cut-short run succeeds as soon as either stream gave a frame; any other run succeeds only
  // when no present stream is without frames. For example, with 250 video frames and audio present
  // with 0, a cut-short run passes, while an uncut run fails naming the audio.
  if (cutShort ? anyFrame : !(video || audio)) return {};
  // This is reached only in a cut-short run where no stream gave a frame and neither counts as
  // present-but-empty, which means no stream was present.
  if (!video && !audio) return "nothing was decoded";
  const char* what = video && audio ? "the video and the audio" : video ? "the video" : "the audio";
  // The format shown is the video's whenever the video is among the streams that failed.
  const auto& s = video ? r.video : r.audio;
  return std::string("no frame of ") + what + " was decoded (" + (s.format.empty() ? "format not detected" : s.format) +
         ")";
}

}  // namespace

CliCommand PlayCommand() {
  return {"play", "decode a TS, PS or audio file without a window",
          "Usage: vantoro-cli play FILE [--service SID] [--seconds S] [--frames N [--dump DIR]]\n"
          "                        [--no-audio] [--realtime]\n\n"
          "Plays FILE through the demultiplexer and the decoders as file playback does,\n"
          "as fast as they go, and prints per stream the format detected, the frames\n"
          "decoded and the stream time covered, then the gaps met and the offset between\n"
          "the last audio and video time stamps.\n\n"
          "  --service SID   the service to play (default: the first)\n"
          "  --seconds S     stop after S seconds of stream time\n"
          "  --frames N      stop after N pictures; with --dump DIR they are written\n"
          "                  there as frame00001.png, …\n"
          "  --no-audio      decode the picture only\n"
          "  --realtime      play in real time: the sound goes to the sound device (SDL;\n"
          "                  SDL_AUDIODRIVER=dummy plays it nowhere) and paces the pictures;\n"
          "                  prints the pictures shown and dropped and the final offset of\n"
          "                  the picture against the sound\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            media::TPlayOptions o;
            std::string file;
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              // The lambda consumes the following argument even when it is not a valid number and
              // prints the message itself; checks beyond positivity are left to each caller.
              auto number = [&](const char* what) -> std::optional<int64_t> {
                const auto n = i + 1 < args.size() ? core::ParseInt64(args[++i]) : std::nullopt;
                if (!n || *n <= 0) ctx.err << "vantoro-cli play: " << what << " needs a positive number\n";
                return n && *n > 0 ? n : std::nullopt;
              };
              if (a == "--service") {
                const auto n = number("--service");
                // Service IDs are 16 bits, so the value must not exceed 0xFFFF.
                if (!n || *n > 0xFFFF) return kExitUsage;
                o.serviceId = static_cast<uint16_t>(*n);
              } else if (a == "--seconds") {
                const auto n = number("--seconds");
                if (!n) return kExitUsage;
                o.seconds = static_cast<double>(*n);
              } else if (a == "--frames") {
                const auto n = number("--frames");
                // --frames is capped at one million.
                if (!n || *n > 1000000) return kExitUsage;
                o.frames = static_cast<int>(*n);
              } else if (a == "--dump") {
                if (i + 1 >= args.size()) {
                  ctx.err << "vantoro-cli play: --dump needs a folder\n";
                  return kExitUsage;
                }
                o.dumpFolder = args[++i];
              } else if (a == "--no-audio") {
                o.audio = false;
              } else if (a == "--realtime") {
                o.realtime = true;
              } else if (!a.empty() && a[0] == '-') {
                ctx.err << "vantoro-cli play: unknown option " << a << "\n";
                return kExitUsage;
              } else if (file.empty()) {
                file = a;
              } else {
                ctx.err << "vantoro-cli play: unexpected argument '" << a << "'\n";
                return kExitUsage;
              }
            }
            if (file.empty()) {
              ctx.err << "vantoro-cli play: no file given\n";
              return kExitUsage;
            }
            // The dump folder is created before playback, so a folder that cannot be made fails
            // before any decoding.
            if (!o.dumpFolder.empty()) {
              std::error_code ec;
              std::filesystem::create_directories(o.dumpFolder, ec);
              if (ec) {
                ctx.err << "vantoro-cli play: " << o.dumpFolder.string() << ": " << ec.message() << "\n";
                return kExitFailure;
              }
            }
            media::SilenceLibraryLog();
            media::TPlayReport r;
            {
              InterruptScope interrupt;
              o.interrupt = &InterruptScope::Flag();
              r = media::PlayFile(file, o);
            }
            // A failed run prints only its error and no stream lines.
            if (!r.ok) {
              ctx.err << "vantoro-cli play: " << file << ": " << r.error << "\n";
              return kExitFailure;
            }
            ctx.out << file << ": service " << r.serviceId << " \"" << r.serviceName << "\"\n";
            PrintStream(ctx.out, "video", r.video);
            PrintStream(ctx.out, "audio", r.audio);
            if (!o.dumpFolder.empty()) ctx.out << r.picturesWritten << " pictures written to " << o.dumpFolder.string() << "\n";
            // With --realtime, the offset is the picture against the playback clock. Otherwise it
            // is audio minus video, printed only when both streams exist.
            if (o.realtime) {
              if (!r.soundError.empty()) ctx.out << "no sound: " << r.soundError << "\n";
              ctx.out << "pictures shown " << r.shown << ", dropped " << r.dropped << ", sound underruns "
                      << r.underruns << "\n";
              ctx.out << "gaps " << r.discontinuities << ", picture minus clock " << Fixed(r.avOffsetMs, 1) << " ms\n";
            } else {
              ctx.out << "gaps " << r.discontinuities;
              if (r.video.present && r.audio.present)
                ctx.out << ", audio minus video " << Fixed(r.avOffsetMs, 1) << " ms";
              ctx.out << "\n";
            }
            // cutShort is true when --frames or --seconds limited the run. The reason goes to
            // standard error after the report and turns the exit status into a failure.
            if (const std::string why = NothingDecoded(r, o.frames > 0 || o.seconds > 0); !why.empty()) {
              ctx.err << "vantoro-cli play: " << file << ": " << why << "\n";
              return kExitFailure;
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
