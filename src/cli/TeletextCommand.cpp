/*
 * Implements the teletext command. It finds a service with teletext and passes every packet of
 * that service's first teletext PID to a TTeleParser over the whole file. It then walks the stored
 * pages in the parser's key order, optionally keeping only one page number. Each page is rendered
 * by TVTRenderer, either into a text painter and printed, or into a reused bitmap of the chosen
 * size and saved as a PNG. The command fails if nothing was shown.
 */
#include <filesystem>
#include <ostream>
#include <string>

#include "cli/CliCommand.h"
#include "cli/PacketFile.h"
#include "core/Text.h"
#include "core/ArgbImage.h"
#include "subtitles/TeleParser.h"
#include "subtitles/TeletextBitmap.h"
#include "subtitles/VTRenderer.h"
#include "ts/TSPacket.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::subtitles;


// Reads "WxH", for example "960x500", with the width from 40 to 4096 and the height from 25 to
// 4096. Text without an 'x' fails.
bool ParseSize(const std::string& text, int& w, int& h) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseNumber(text.substr(0, x), 40, 4096, w) && ParseNumber(text.substr(x + 1), 25, 4096, h);
}

// "641" or "641.02" for a sub-page.
std::string PageName(const TPageClass& page) {
  // A sub-code of 0 gives just the number. Otherwise the sub-code is added as two hex digits, so
  // 641 with sub-code 0x10 becomes "641.10".
  std::string name = std::to_string(page.PageNumber());
  if (page.SubCode()) {
    char sub[8];
    std::snprintf(sub, sizeof sub, ".%02X", page.SubCode());
    name += sub;
  }
  return name;
}

}  // namespace

CliCommand TeletextCommand() {
  return {"teletext", "print or draw the teletext pages of a transport stream file",
          "Usage: vantoro-cli teletext FILE.ts [--service SID] [--page P] [--png DIR] [--size WxH]\n\n"
          "Decodes the teletext of a service (the first with teletext unless --service\n"
          "names one) over the whole file and prints every page received, or only page\n"
          "P (100-899) with all its sub-pages, as UTF-8 text with the national\n"
          "characters of its language; mosaics appear as block characters.\n\n"
          "  --png DIR    write each page as DIR/P.png (sub-pages DIR/P.SS.png) instead,\n"
          "               drawn at --size (default 480x250), and list the files\n\n"
          "The exit status is 1 when the file cannot be read, the service has no\n"
          "teletext, or no page (or not page P) was received.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            std::string file, pngDir;
            // The default drawing size is 480x250, and pageNumber 0 means every page.
            int service = -1, pageNumber = 0, width = 480, height = 250;
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              const bool hasValue = i + 1 < args.size();
              if (a == "--service" && hasValue) {
                if (!ParseNumber(args[++i], 0, 65535, service)) {
                  ctx.err << "vantoro-cli teletext: bad service id " << args[i] << "\n";
                  return kExitUsage;
                }
              } else if (a == "--page" && hasValue) {
                if (!ParseNumber(args[++i], 100, 899, pageNumber)) {
                  ctx.err << "vantoro-cli teletext: a page is a number from 100 to 899, not " << args[i] << "\n";
                  return kExitUsage;
                }
              } else if (a == "--png" && hasValue) {
                pngDir = args[++i];
              } else if (a == "--size" && hasValue) {
                if (!ParseSize(args[++i], width, height)) {
                  ctx.err << "vantoro-cli teletext: bad size " << args[i] << " (WxH)\n";
                  return kExitUsage;
                }
              } else if (a.size() > 1 && a[0] == '-') {
                ctx.err << "vantoro-cli teletext: unknown option " << a << "\n";
                return kExitUsage;
              } else if (file.empty()) {
                file = a;
              } else {
                ctx.err << "vantoro-cli teletext: one file only\n";
                return kExitUsage;
              }
            }
            if (file.empty()) {
              ctx.err << "vantoro-cli teletext: no file given\n";
              return kExitUsage;
            }
            ts::TService svc;
            std::string error;
            if (!FindService(file, service, ts::kKindTeletext, svc, error)) {
              ctx.err << "vantoro-cli teletext: " << file << ": " << error << "\n";
              return kExitFailure;
            }
            uint16_t pid = 0;
            // The first teletext element of the service gives the PID; later ones are ignored.
            for (const ts::TElement& e : svc.Elements)
              if (e.Kind == ts::kKindTeletext && !pid) pid = e.PID;

            TTeleParser parser;
            if (!ForEachPacket(file, [&](const uint8_t* p) {
                  // Filtering on the PID before parsing keeps other streams out of the parser.
                  if (ts::PacketPID(p) == pid) parser.PushPacket(std::span<const uint8_t>(p, ts::kTSPacketSize));
                }, error)) {
              ctx.err << "vantoro-cli teletext: " << file << ": " << error << "\n";
              return kExitFailure;
            }
            // Flush stores any page still being received when the file ends.
            parser.Flush();

            if (!pngDir.empty()) {
              std::error_code ec;
              // The directory is made only after a successful parse.
              std::filesystem::create_directories(pngDir, ec);
              if (ec) {
                ctx.err << "vantoro-cli teletext: " << pngDir << ": " << ec.message() << "\n";
                return kExitFailure;
              }
            }
            TVTRenderer renderer;
            // One bitmap is reused for every page drawn.
            TTeletextBitmap bitmap(width, height);
            int shown = 0;
            for (uint32_t key : parser.Keys()) {
              const int number = PageNumberOfKey(key);
              // Keys whose page number is 0 are skipped, as are pages other than the one asked
              // for.
              if (number == 0 || (pageNumber && number != pageNumber)) continue;
              const auto page = parser.GetPage(key);
              // A key can map to no page, and such keys do not count as shown.
              if (!page) continue;
              ++shown;
              if (!pngDir.empty()) {
                renderer.Render(*page, bitmap, false);
                const std::string path = (std::filesystem::path(pngDir) / (PageName(*page) + ".png")).string();
                // Unlike the subtitles export, the first failed write ends the command with a
                // failure.
                if (!core::WritePng(bitmap.Image(), path, &error)) {
                  ctx.err << "vantoro-cli teletext: " << path << ": " << error << "\n";
                  return kExitFailure;
                }
                ctx.out << path << "\n";
                continue;
              }
              // A fresh painter for each page keeps lines from one page out of the next.
              TVTTextPainter text;
              renderer.Render(*page, text, false);
              ctx.out << "page " << PageName(*page) << (page->IsSubtitle() ? " (subtitles)" : "") << "\n";
              for (const std::string& line : text.Lines()) ctx.out << line << "\n";
              ctx.out << "\n";
            }
            // shown counts the pages printed or written, so a --page that never arrived ends here.
            if (shown == 0) {
              ctx.err << "vantoro-cli teletext: " << file << ": "
                      << (pageNumber ? "page " + std::to_string(pageNumber) + " was not received" : "no teletext page received")
                      << " (PID " << pid << ")\n";
              return kExitFailure;
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
