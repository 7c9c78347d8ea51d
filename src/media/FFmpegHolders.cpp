/*
 * Turns an FFmpeg return code into its text through av_strerror.
 */
#include "media/FFmpegHolders.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vantoro::media {

std::string AVErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace vantoro::media
