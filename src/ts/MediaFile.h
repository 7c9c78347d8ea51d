#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "channels/TuningRecord.h"
#include "ts/MPEG2Reader.h"

// Which reader analyses a media file, and how a found service becomes the
// tuning record that file playback plays.

namespace vantoro::ts {

// File kinds by extension.
inline constexpr uint8_t kFileKindNone = 0;
inline constexpr uint8_t kFileKindTS = 1;
inline constexpr uint8_t kFileKindPS = 2;
inline constexpr uint8_t kFileKindMPEGAudio = 3;
inline constexpr uint8_t kFileKindAC3 = 4;
inline constexpr uint8_t kFileKindAAC = 5;

// By the lower-cased extension: ".ts", ".m2t", ".trp", ".tp", ".m2ts", ".mts"
// transport stream; ".mpg", ".m2p", ".mpeg" program stream; ".mp2", ".mpa"
// MPEG audio; ".ac3" AC-3; ".aac" AAC; anything else none.
uint8_t FileKindOf(const std::filesystem::path& fileName);

// Runs the reader of the file kind; nullptr for kind none.
std::unique_ptr<TMPEG2Reader> AnalyseMediaFile(const std::filesystem::path& fileName, uint8_t fileKind);

// Service id and PIDs of the service, and of its streams the selected one
// (else the first) of each class: video, teletext, audio.
channels::TTuningRecord ServiceToTuningRecord(const TService& service);

}  // namespace vantoro::ts
