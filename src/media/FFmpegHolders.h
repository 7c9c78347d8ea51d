/*
 * Deleters let std::unique_ptr free each FFmpeg object with the library's matching call when the
 * holder is reset or destroyed.
 */
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

// Owning holders for the FFmpeg objects the playback engine keeps.

namespace vantoro::media {

struct CodecContextFree {
  // The free functions that take a pointer's address null only the deleter's own copy, so the
  // holder itself is unaffected.
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserFree {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FilterGraphFree {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

// FFmpeg's error text for a return code.
std::string AVErrorText(int code);

}  // namespace vantoro::media
