#pragma once

#include <filesystem>
#include <memory>

#include "ts/MPEG2Reader.h"

// Analyses an MPEG-2 program-stream file (".mpg", ".m2p", ".mpeg"): the first
// window from the file start finds the streams and their formats, the last
// window the last PTS of each. The result is one service "Program Stream"
// whose streams carry their PES stream_id as PID.

namespace vantoro::ts {

class TPSReader : public TSingleServiceReader {
 public:
  explicit TPSReader(const std::filesystem::path& fileName);
  TPSReader(ReadFn read, uint64_t size);
  ~TPSReader() override;

 private:
  class TWalker;
  struct TStream;

  void Analyse();
  // Answers false when the first pass found the stream not to be an MPEG-2
  // program stream.
  bool FirstPass();
  void TailPass();
  TStream* StreamFor(TWalker& walker, uint8_t streamId, size_t length, bool create);

  size_t expectedStreams_ = 2;
  bool subStreamsPossible_ = false;
  size_t recognised_ = 0;
  std::vector<std::unique_ptr<TStream>> streams_;
};

}  // namespace vantoro::ts
