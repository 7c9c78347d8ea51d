/*
 * Runs decoded video through a libavfilter graph of buffer, bwdif and buffersink, built for one
 * picture size, pixel format and sample aspect at a time. Push compares each frame with the format
 * the graph was built for. On a change it drains the old graph into the output, then builds a new
 * one. When a graph cannot be built, frames of that format go straight to the output. Pull hands
 * on filtered frames with their time stamps in 90 kHz. Drain ends the input, and Reset forgets the
 * format so the next Push builds afresh.
 */
#include "media/Deinterlacer.h"

#include <string>

#include "core/Log.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

namespace vantoro::media {

namespace {

// The buffer source is declared with this time base, and Pull rescales the sink's output back to
// it, because the sink's time base can differ from the source's.
constexpr AVRational kTimeBase90k{1, 90000};

void LogFailure(std::string_view what, int code) {
  core::AppLog().LogText(0, "TDeinterlacer", what, AVErrorText(code));
}

}  // namespace

TDeinterlacer::TDeinterlacer(TRate rate) : rate_(rate), out_(av_frame_alloc()) {}

TDeinterlacer::~TDeinterlacer() = default;

// The format is stored and unusable_ is set before building, so after a failure Push passes frames
// of this format through without trying again until the format changes.
bool TDeinterlacer::Configure(const AVFrame* frame) {
  graph_.reset();
  source_ = sink_ = nullptr;
  width_ = frame->width;
  height_ = frame->height;
  format_ = frame->format;
  aspect_ = frame->sample_aspect_ratio;
  unusable_ = true;

  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return false;
  // A format bwdif does not take is shown as it is rather than converted.
  avfilter_graph_set_auto_convert(graph.get(), AVFILTER_AUTO_CONVERT_NONE);

  // An unknown aspect (numerator 0) is given to the filter as 1/1. aspect_ keeps the frame's own
  // value, so Push's comparison still matches later frames.
  const AVRational aspect = aspect_.num > 0 ? aspect_ : AVRational{1, 1};
  const std::string sourceArgs = "video_size=" + std::to_string(width_) + "x" + std::to_string(height_) +
                                 ":pix_fmt=" + std::to_string(format_) + ":time_base=1/90000" +
                                 ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
  // Only frames flagged interlaced are filtered, so a stream that switches
  // between progressive and interlaced keeps its progressive pictures intact.
  const std::string bwdifArgs =
      std::string("mode=") + (rate_ == TRate::Field ? "send_field" : "send_frame") + ":parity=auto:deint=interlaced";

  AVFilterContext* source = nullptr;
  AVFilterContext* bwdif = nullptr;
  AVFilterContext* sink = nullptr;
  // Each step runs only while the previous one succeeded, so r holds the first error. On failure
  // the filters go with the local graph when it is destroyed.
  int r = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", sourceArgs.c_str(), nullptr,
                                       graph.get());
  if (r >= 0)
    r = avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "deinterlace", bwdifArgs.c_str(), nullptr,
                                     graph.get());
  if (r >= 0)
    r = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  if (r >= 0) r = avfilter_link(source, 0, bwdif, 0);
  if (r >= 0) r = avfilter_link(bwdif, 0, sink, 0);
  if (r >= 0) r = avfilter_graph_config(graph.get(), nullptr);
  if (r < 0) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format_));
    LogFailure(std::string("bwdif for ") + (name ? name : "?"), r);
    return false;
  }
  graph_ = std::move(graph);
  source_ = source;
  sink_ = sink;
  unusable_ = false;
  return true;
}

void TDeinterlacer::Push(const AVFrame* frame, const Output& out) {
  // Reset leaves width 0 and format -1, so the first frame after it never matches and always
  // builds a graph.
  const bool sameFormat = frame->width == width_ && frame->height == height_ && frame->format == format_ &&
                          av_cmp_q(frame->sample_aspect_ratio, aspect_) == 0;
  if (!sameFormat) {
    Drain(out);
    Configure(frame);
  } else if (!graph_ && !unusable_) {
    Configure(frame);
  }
  if (unusable_) {
    // Passing through by reference keeps the Output contract: the frame belongs to the
    // deinterlacer and is valid only during the call. Its pts is already 90 kHz.
    if (av_frame_ref(out_.get(), frame) >= 0) {
      out(out_.get());
      av_frame_unref(out_.get());
    }
    return;
  }
  // KEEP_REF makes the source take its own reference, so the caller's frame is not consumed. On an
  // error the frame is only logged and is not passed on.
  const int r = av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF);
  if (r < 0) {
    LogFailure("add frame", r);
    return;
  }
  Pull(out);
}

void TDeinterlacer::Pull(const Output& out) {
  const AVRational timeBase = av_buffersink_get_time_base(sink_);
  // Stops when the sink has nothing more ready without further input. out_ is unreferenced after
  // each call so it can be filled again.
  while (av_buffersink_get_frame(sink_, out_.get()) >= 0) {
    if (out_->pts != AV_NOPTS_VALUE) out_->pts = av_rescale_q(out_->pts, timeBase, kTimeBase90k);
    out(out_.get());
    av_frame_unref(out_.get());
  }
}

void TDeinterlacer::Drain(const Output& out) {
  if (graph_) {
    // End of input makes bwdif finish the frame it holds back.
    if (av_buffersrc_add_frame_flags(source_, nullptr, 0) >= 0) Pull(out);
  }
  // The graph is reset even when ending the input failed.
  Reset();
}

// Dropping the graph drops bwdif's held frame. Clearing unusable_ lets a previously rejected
// format be tried again.
void TDeinterlacer::Reset() {
  graph_.reset();
  source_ = sink_ = nullptr;
  width_ = height_ = 0;
  format_ = -1;
  aspect_ = {0, 1};
  unusable_ = false;
}

}  // namespace vantoro::media
