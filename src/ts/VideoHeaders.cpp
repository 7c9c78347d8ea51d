/*
 * Reads the picture format from three kinds of video header into a TFormatInfo: an MPEG-2 sequence
 * header with its optional sequence extension, an H.264 SPS and an HEVC SPS. Each Find function
 * scans a buffer for the start-code pattern of its header and runs the matching Parse function at
 * every hit on a copy of info, taking the copy and returning the hit's offset on the first
 * success. The H.264 and HEVC parsers read bit fields through TNalBitReader, skipping what they do
 * not keep, and test r.ok() at set points before trusting what they read. The VUI start and the
 * H.265 short-term reference picture sets are read by shared helpers, which also bound the counts
 * taken from the stream.
 */
#include "ts/VideoHeaders.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ts/NalBitReader.h"

namespace vantoro::ts {

namespace {

constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint8_t kSequenceExtensionId = 1;
constexpr size_t kSequenceExtensionSize = 10;
constexpr size_t kQuantiserMatrixSize = 64;
constexpr uint8_t kLoadIntraQuantiserMatrix = 0x02;     // in byte 11
constexpr uint8_t kLoadNonIntraQuantiserMatrix = 0x01;  // in byte 11, or byte 75 after an intra matrix

constexpr uint8_t kH264NalSPS = 7;
constexpr uint8_t kHEVCNalSPS = 33;

// frame_rate_code 1–8 in thousandths.
constexpr std::array<uint32_t, 9> kMPEG2FrameRates = {0, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};

// Sample aspect ratios of aspect_ratio_idc 1–16 (H.264 Table E-1, H.265 Table E.1).
constexpr std::array<std::array<uint16_t, 2>, 17> kSampleAspectRatios = {{
    {0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3}, {3, 2}, {2, 1},
}};
// The aspect_ratio_idc that is followed by an explicit 16-bit width and height.
constexpr uint8_t kExtendedSAR = 255;

// Both read four bytes, so callers must hold at least four at d.
bool IsStartCode3(const uint8_t* d, uint8_t code) { return d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == code; }
bool IsStartCode4(const uint8_t* d) { return d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1; }

// Clamps to the largest uint32 instead of wrapping; a 30-bit MPEG-2 bit_rate_value times 400 can
// exceed 2^32.
uint32_t Saturate32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// Tries the parser at every offset where `matches` holds, on a copy.
template <typename Matches, typename Parse>
std::ptrdiff_t Search(const uint8_t* data, size_t count, size_t patternLength, TFormatInfo& info,
                      Matches matches, Parse parse) {
  // patternLength is the number of bytes matches reads, so every test stays inside data; the
  // parser gets the rest of the buffer from the hit on.
  if (data == nullptr || count < patternLength) return kHeaderNotFound;
  for (size_t i = 0; i + patternLength <= count; ++i) {
    if (!matches(data + i)) continue;
    // Parsers write fields as they go, so a failing parse spoils only the copy and info keeps its
    // earlier contents while the next hit is tried.
    TFormatInfo candidate = info;
    if (parse(data + i, count - i, candidate)) {
      info = std::move(candidate);
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return kHeaderNotFound;
}

// Reads the sample aspect ratio of a VUI (aspect_ratio_info_present_flag
// already read as set). Unspecified and reserved codes leave sar as it is.
void ReadSampleAspectRatio(TNalBitReader& r, uint32_t& sarWidth, uint32_t& sarHeight) {
  // Example: idc 14 gives 4:3 from the table; idc 0 and 17 to 254 leave the caller's 1:1 in place.
  const uint32_t idc = r.u(8);
  if (idc == kExtendedSAR) {
    sarWidth = r.u(16);
    sarHeight = r.u(16);
  } else if (idc >= 1 && idc < kSampleAspectRatios.size()) {
    sarWidth = kSampleAspectRatios[idc][0];
    sarHeight = kSampleAspectRatios[idc][1];
  }
}

// The start of the VUI, the same in H.264 and HEVC: aspect ratio, overscan,
// video signal type and chroma location.
void ReadVuiStart(TNalBitReader& r, uint32_t& sarWidth, uint32_t& sarHeight) {
  if (r.flag()) ReadSampleAspectRatio(r, sarWidth, sarHeight);  // aspect_ratio_info_present_flag
  if (r.flag()) r.flag();                                       // overscan_info_present_flag
  if (r.flag()) {                                               // video_signal_type_present_flag
    r.u(3);                                                     // video_format
    r.flag();                                                   // video_full_range_flag
    // colour_primaries, transfer_characteristics and matrix_coefficients, eight bits each, are
    // skipped as one 24-bit read.
    if (r.flag()) r.u(24);                                      // colour_description_present_flag
  }
  if (r.flag()) {  // chroma_loc_info_present_flag
    // chroma_sample_loc_type_top_field and chroma_sample_loc_type_bottom_field.
    r.ue();
    r.ue();
  }
}

// --- H.264 ------------------------------------------------------------------

bool IsAcceptedH264Profile(uint32_t profile_idc) {
  // Only these profile_idc values are parsed; any other rejects the SPS.
  switch (profile_idc) {
    case 66: case 77: case 88: case 100: case 110: case 122: case 144: return true;
    default: return false;
  }
}

// scaling_list(): answers false for a delta_scale outside -128..127, which
// only a corrupt header has (the reader gives up to ±2^31).
bool SkipH264ScalingList(TNalBitReader& r, unsigned size) {
  // Follows scaling_list(): nextScale wraps modulo 256, and once it is 0 no further delta_scale is
  // read and lastScale carries on. Example: delta_scale -8 from 8 gives (8 - 8 + 256) % 256 = 0,
  // so the remaining entries read nothing. The loop also stops when the reader fails, leaving that
  // to the caller's r.ok().
  int32_t lastScale = 8, nextScale = 8;
  for (unsigned j = 0; j < size && r.ok(); ++j) {
    if (nextScale != 0) {
      const int32_t delta_scale = r.se();
      if (delta_scale < -128 || delta_scale > 127) return false;
      nextScale = (lastScale + delta_scale + 256) % 256;
    }
    lastScale = nextScale == 0 ? lastScale : nextScale;
  }
  return true;
}

// --- HEVC -------------------------------------------------------------------

void SkipHEVCScalingListData(TNalBitReader& r) {
  // Walks scaling_list_data(): for sizeId 3 only matrices 0 and 3 are coded. coefNum is 16 for
  // sizeId 0 and 64 for the larger sizes, and sizeIds 2 and 3 read a DC value first. A failed read
  // stops the walk, leaving the rejection to the caller's r.ok() test.
  for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
    for (unsigned matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      // scaling_list_pred_mode_flag 0: the list is taken from another one and only its distance is
      // coded.
      if (!r.flag()) {
        r.ue();  // scaling_list_pred_matrix_id_delta
      } else {
        const unsigned coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
        if (sizeId > 1) r.se();  // scaling_list_dc_coef_minus8
        for (unsigned i = 0; i < coefNum && r.ok(); ++i) r.se();
      }
      if (!r.ok()) return;
    }
  }
}

// One short-term reference picture set, as far as later sets need it.
constexpr unsigned kMaxDeltaPocs = 16;
// Only the POC deltas are kept, since a predicted set is built from those of the set before; the
// used flags are read and dropped.
struct TShortTermRPS {
  unsigned NumNegativePics = 0;
  unsigned NumPositivePics = 0;
  std::array<int32_t, kMaxDeltaPocs> DeltaPocS0{};
  std::array<int32_t, kMaxDeltaPocs> DeltaPocS1{};
};
// Bounds from H.265: at most 64 sets in an SPS, and delta_poc values up to 2^15.
constexpr unsigned kMaxShortTermRPS = 64;
constexpr uint32_t kMaxDeltaPocMinus1 = 32767;
// With these bounds a POC delta stays below (16 + 64) · 2^15 in magnitude (16
// steps in a set, one more step for each predicted set), so the int32 sums
// below cannot overflow however corrupt the header.

// st_ref_pic_set(stRpsIdx) of an SPS (H.265 7.3.7 and 7.4.8).
bool ReadShortTermRPS(TNalBitReader& r, unsigned stRpsIdx, std::array<TShortTermRPS, kMaxShortTermRPS>& sets) {
  // Fills sets[stRpsIdx] and reads sets[stRpsIdx - 1], so sets must be read in order from 0, as
  // the SPS loop does.
  TShortTermRPS& rps = sets[stRpsIdx];
  // Set 0 is never predicted and reads no flag.
  const bool inter_ref_pic_set_prediction_flag = stRpsIdx != 0 && r.flag();
  if (inter_ref_pic_set_prediction_flag) {
    // delta_idx_minus1 exists only in slice headers: the reference is the set before.
    const TShortTermRPS& ref = sets[stRpsIdx - 1];
    const bool delta_rps_sign = r.flag();
    const uint32_t abs_delta_rps_minus1 = r.ue();
    if (abs_delta_rps_minus1 > kMaxDeltaPocMinus1) return false;
    // Example: delta_rps_sign 1 and abs_delta_rps_minus1 0 give deltaRps -1.
    const int32_t deltaRps = (delta_rps_sign ? -1 : 1) * static_cast<int32_t>(abs_delta_rps_minus1 + 1);
    const unsigned numDeltaPocs = ref.NumNegativePics + ref.NumPositivePics;
    std::array<bool, kMaxDeltaPocs * 2 + 1> use_delta_flag{};
    // One pair of flags per delta of the reference set, plus one for deltaRps itself;
    // use_delta_flag is coded only when used_by_curr_pic_flag is 0 and is 1 otherwise, which the
    // || gives by not reading.
    for (unsigned j = 0; j <= numDeltaPocs; ++j) {
      const bool used_by_curr_pic_flag = r.flag();
      use_delta_flag[j] = used_by_curr_pic_flag || r.flag();
    }
    if (!r.ok()) return false;
    // (7-61) and (7-62).
    unsigned i = 0;
    auto add = [&](std::array<int32_t, kMaxDeltaPocs>& to, int32_t dPoc) {
      // Stops a set from going past 16 deltas, which also keeps the writes inside the DeltaPoc
      // arrays.
      if (i >= kMaxDeltaPocs) return false;
      to[i++] = dPoc;
      return true;
    };
    for (int j = static_cast<int>(ref.NumPositivePics) - 1; j >= 0; --j) {
      const int32_t dPoc = ref.DeltaPocS1[j] + deltaRps;
      if (dPoc < 0 && use_delta_flag[ref.NumNegativePics + j] && !add(rps.DeltaPocS0, dPoc)) return false;
    }
    if (deltaRps < 0 && use_delta_flag[numDeltaPocs] && !add(rps.DeltaPocS0, deltaRps)) return false;
    for (unsigned j = 0; j < ref.NumNegativePics; ++j) {
      const int32_t dPoc = ref.DeltaPocS0[j] + deltaRps;
      if (dPoc < 0 && use_delta_flag[j] && !add(rps.DeltaPocS0, dPoc)) return false;
    }
    rps.NumNegativePics = i;
    i = 0;
    for (int j = static_cast<int>(ref.NumNegativePics) - 1; j >= 0; --j) {
      const int32_t dPoc = ref.DeltaPocS0[j] + deltaRps;
      if (dPoc > 0 && use_delta_flag[j] && !add(rps.DeltaPocS1, dPoc)) return false;
    }
    if (deltaRps > 0 && use_delta_flag[numDeltaPocs] && !add(rps.DeltaPocS1, deltaRps)) return false;
    for (unsigned j = 0; j < ref.NumPositivePics; ++j) {
      const int32_t dPoc = ref.DeltaPocS1[j] + deltaRps;
      if (dPoc > 0 && use_delta_flag[ref.NumNegativePics + j] && !add(rps.DeltaPocS1, dPoc)) return false;
    }
    rps.NumPositivePics = i;
    // add caps each list at 16 by itself; this caps their sum.
    return rps.NumNegativePics + rps.NumPositivePics <= kMaxDeltaPocs;
  }
  // Explicit set: both counts are bounded before any array entry is written.
  rps.NumNegativePics = r.ue();
  rps.NumPositivePics = r.ue();
  if (!r.ok() || rps.NumNegativePics > kMaxDeltaPocs || rps.NumPositivePics > kMaxDeltaPocs ||
      rps.NumNegativePics + rps.NumPositivePics > kMaxDeltaPocs)
    return false;
  int32_t poc = 0;
  // S0 deltas count down from 0: delta_poc_s0_minus1 values 0 and 1 give -1 and -3.
  for (unsigned i = 0; i < rps.NumNegativePics; ++i) {
    const uint32_t delta_poc_s0_minus1 = r.ue();
    if (delta_poc_s0_minus1 > kMaxDeltaPocMinus1) return false;
    poc -= static_cast<int32_t>(delta_poc_s0_minus1) + 1;
    rps.DeltaPocS0[i] = poc;
    r.flag();  // used_by_curr_pic_s0_flag
  }
  poc = 0;
  // S1 deltas count up from 0 the same way.
  for (unsigned i = 0; i < rps.NumPositivePics; ++i) {
    const uint32_t delta_poc_s1_minus1 = r.ue();
    if (delta_poc_s1_minus1 > kMaxDeltaPocMinus1) return false;
    poc += static_cast<int32_t>(delta_poc_s1_minus1) + 1;
    rps.DeltaPocS1[i] = poc;
    r.flag();  // used_by_curr_pic_s1_flag
  }
  return r.ok();
}

}  // namespace

// --- MPEG-2 video -------------------------------------------------------------

bool ParseMPEG2VideoHeader(const uint8_t* d, size_t count, TFormatInfo& info) {
  // Needs the sequence header code at d and kMPEG2SequenceHeaderSize bytes; a zero size, aspect
  // code 0, a frame_rate_code outside the table or a clear marker bit reject the header.
  if (d == nullptr || count < kMPEG2SequenceHeaderSize || !IsStartCode3(d, kSequenceHeaderCode)) return false;

  // Sizes are 12-bit fields: bytes 2D 02 40 give 0x2D0 = 720 wide and 0x240 = 576 high.
  const uint32_t horizontal_size_value = static_cast<uint32_t>(d[4]) << 4 | d[5] >> 4;
  const uint32_t vertical_size_value = static_cast<uint32_t>(d[5] & 0x0F) << 8 | d[6];
  if (horizontal_size_value == 0 || vertical_size_value == 0) return false;
  info.Width = horizontal_size_value;
  info.Height = vertical_size_value;

  const uint8_t aspect_ratio_information = d[7] >> 4;
  // Code 1 means square samples, so the display ratio is width:height; 2 to 4 are display ratios,
  // and other nonzero codes leave 0:0.
  switch (aspect_ratio_information) {
    case 0: return false;
    case 1: info.AspectX = info.Width, info.AspectY = info.Height; break;
    case 2: info.AspectX = 4, info.AspectY = 3; break;
    case 3: info.AspectX = 16, info.AspectY = 9; break;
    case 4: info.AspectX = 221, info.AspectY = 100; break;
    default: info.AspectX = 0, info.AspectY = 0; break;
  }

  const uint8_t frame_rate_code = d[7] & 0x0F;
  // frame_rate_code 1 to 8 index the table; 0 and 9 and above reject the header.
  if (frame_rate_code == 0 || frame_rate_code >= kMPEG2FrameRates.size()) return false;
  info.FrameRate = kMPEG2FrameRates[frame_rate_code];
  info.FrameRateStated = true;

  // bit_rate_value is 18 bits in units of 400 bit/s; the sequence extension can add 12 more bits
  // above them.
  uint64_t bit_rate_value = static_cast<uint64_t>(d[8]) << 10 | d[9] << 2 | d[10] >> 6;
  const bool marker_bit = (d[10] & 0x20) != 0;
  if (!marker_bit) return false;

  // These stand unless a sequence extension below says otherwise, so a header without one reads as
  // Profile 2, Level 2, interlaced.
  info.Profile = 2;
  info.Level = 2;
  info.Interlaced = true;
  info.FrameRateExtN = 0;
  info.FrameRateExtD = 0;

  // Only in-depth parsing copies the header bytes and looks for the sequence extension; otherwise
  // size, aspect, frame rate and bit rate come from the header alone.
  if (info.Options & kOptionInDepth) {
    size_t length = kMPEG2SequenceHeaderSize;
    bool matricesInside = true;
    // A matrix counts only when all 64 of its bytes are in the buffer; if one is cut off, length
    // falls back to the bare header and the non-intra check is not made.
    if (d[11] & kLoadIntraQuantiserMatrix) {
      if (count < length + kQuantiserMatrixSize)
        matricesInside = false;
      else
        length += kQuantiserMatrixSize;
    }
    // load_non_intra_quantiser_matrix is the last bit before the matrix.
    if (matricesInside && (d[length - 1] & kLoadNonIntraQuantiserMatrix)) {
      if (count < length + kQuantiserMatrixSize)
        matricesInside = false;
      else
        length += kQuantiserMatrixSize;
    }
    if (!matricesInside) length = kMPEG2SequenceHeaderSize;

    const uint8_t* e = d + length;
    // The extension is looked for right after the header and any matrices, only when those fit and
    // ten more bytes are there.
    const bool extension = matricesInside && count >= length + kSequenceExtensionSize &&
                           IsStartCode3(e, kExtensionStartCode) && (e[4] >> 4) == kSequenceExtensionId;
    if (extension) {
      switch (e[4] & 0x0F) {  // profile nibble (with the escape bit)
        case 1: info.Profile = 5; break;  // High
        case 2: info.Profile = 4; break;  // Spatially scalable
        case 3: info.Profile = 3; break;  // SNR scalable
        case 4: info.Profile = 2; break;  // Main
        case 5: info.Profile = 1; break;  // Simple
        default: break;
      }
      switch (e[5] >> 4) {  // level nibble
        case 4: info.Level = 4; break;   // High
        case 6: info.Level = 3; break;   // High 1440
        case 10: info.Level = 1; break;  // Low
        default: info.Level = 2; break;  // Main and the rest
      }
      const bool progressive_sequence = (e[5] & 0x08) != 0;
      info.Interlaced = !progressive_sequence;
      // Two extension bits each go above the 12-bit sizes: horizontal_size_extension 1 adds 4096
      // to the width.
      const uint32_t horizontal_size_extension = (e[5] & 0x01) << 1 | e[6] >> 7;
      const uint32_t vertical_size_extension = (e[6] >> 5) & 0x03;
      const uint32_t bit_rate_extension = static_cast<uint32_t>(e[6] & 0x1F) << 7 | e[7] >> 1;
      info.Width |= horizontal_size_extension << 12;
      info.Height |= vertical_size_extension << 12;
      bit_rate_value |= static_cast<uint64_t>(bit_rate_extension) << 18;
      info.FrameRateExtN = (e[9] >> 5) & 0x03;
      info.FrameRateExtD = e[9] & 0x1F;
      // The extension scales the table rate by (n + 1) / (d + 1): 30000 with n 1 and d 0 gives
      // 60000.
      info.FrameRate = info.FrameRate * (info.FrameRateExtN + 1u) / (info.FrameRateExtD + 1u);
    }

    // SequenceData holds the header with the matrices that fit, then the ten extension bytes if
    // one was found.
    info.SequenceData.assign(d, d + length);
    // A matrix cut off by the buffer end is dropped from the copy only: the
    // stream's bytes stay as they came.
    if (!matricesInside) info.SequenceData[11] &= ~(kLoadIntraQuantiserMatrix | kLoadNonIntraQuantiserMatrix);
    if (extension) info.SequenceData.insert(info.SequenceData.end(), e, e + kSequenceExtensionSize);
  }

  // Example: bit_rate_value 25000 gives 10,000,000 bit/s.
  info.BitRate = Saturate32(bit_rate_value * 400);
  info.FormatCode = kFormatMPEG2Video;
  ClassifyAspect(info);
  return true;
}

std::ptrdiff_t FindMPEG2VideoHeader(const uint8_t* data, size_t count, TFormatInfo& info) {
  return Search(data, count, 4, info, [](const uint8_t* p) { return IsStartCode3(p, kSequenceHeaderCode); },
                ParseMPEG2VideoHeader);
}

// --- H.264 ----------------------------------------------------------------------

bool ParseH264SPS(const uint8_t* d, size_t count, TFormatInfo& info) {
  // d must begin with a four-byte start code, and the NAL header must be an SPS with
  // forbidden_zero_bit clear and nal_ref_idc nonzero.
  if (d == nullptr || count < 5 || !IsStartCode4(d)) return false;
  const uint8_t forbidden_zero_bit = d[4] >> 7;
  const uint8_t nal_ref_idc = (d[4] >> 5) & 0x03;
  const uint8_t nal_unit_type = d[4] & 0x1F;
  if (forbidden_zero_bit != 0 || nal_ref_idc == 0 || nal_unit_type != kH264NalSPS) return false;

  TNalBitReader r(d + 5, count - 5);
  const uint32_t profile_idc = r.u(8);
  const uint32_t constraint_flags = r.u(8);
  const uint32_t level_idc = r.u(8);
  if (!r.ok() || !IsAcceptedH264Profile(profile_idc) || (constraint_flags & 0x0F) != 0) return false;
  // Profile and level are written before the rest is read; through Search a later failure discards
  // them with the copy.
  info.Profile = static_cast<uint8_t>(profile_idc);
  info.Level = static_cast<uint8_t>(level_idc);

  r.ue();  // seq_parameter_set_id
  // High profiles carry chroma and bit-depth fields and an optional scaling matrix before
  // log2_max_frame_num_minus4.
  if (profile_idc >= 100) {
    const uint32_t chroma_format_idc = r.ue();
    if (chroma_format_idc == 3) r.flag();  // separate_colour_plane_flag
    r.ue();                                // bit_depth_luma_minus8
    r.ue();                                // bit_depth_chroma_minus8
    r.flag();                              // qpprime_y_zero_transform_bypass_flag
    const bool seq_scaling_matrix_present_flag = r.flag();
    if (seq_scaling_matrix_present_flag) {
      // Six 4x4 lists of 16 and two 8x8 lists of 64, or six 8x8 lists with 4:4:4 chroma.
      const unsigned lists = chroma_format_idc != 3 ? 8 : 12;
      for (unsigned i = 0; i < lists && r.ok(); ++i)
        if (r.flag() && !SkipH264ScalingList(r, i < 6 ? 16 : 64)) return false;
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const uint32_t pic_order_cnt_type = r.ue();
  if (pic_order_cnt_type == 0) {
    r.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    r.flag();  // delta_pic_order_always_zero_flag
    r.se();    // offset_for_non_ref_pic
    r.se();    // offset_for_top_to_bottom_field
    const uint32_t num_ref_frames_in_pic_order_cnt_cycle = r.ue();
    // H.264 allows at most 255 cycle entries; the bound also limits the loop below.
    if (num_ref_frames_in_pic_order_cnt_cycle > 255) return false;
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && r.ok(); ++i) r.se();
  } else if (pic_order_cnt_type > 2) {
    return false;
  }
  r.ue();    // max_num_ref_frames
  r.flag();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t pic_width_in_mbs_minus1 = r.ue();
  const uint32_t pic_height_in_map_units_minus1 = r.ue();
  const bool frame_mbs_only_flag = r.flag();
  if (!frame_mbs_only_flag) r.flag();  // mb_adaptive_frame_field_flag
  r.flag();                            // direct_8x8_inference_flag
  if (r.flag()) {                      // frame_cropping_flag: read, not applied
    for (int i = 0; i < 4; ++i) r.ue();
  }
  if (!r.ok()) return false;

  const uint64_t width = (uint64_t{pic_width_in_mbs_minus1} + 1) * 16;
  // Sizes are in macroblocks of 16, and without frame_mbs_only_flag a map unit is a field pair, so
  // the height doubles. Example: 119 and 67 with frame_mbs_only_flag give 1920x1088; cropping is
  // not applied, so 1088 stays.
  const uint64_t height = (uint64_t{pic_height_in_map_units_minus1} + 1) * 16 * (frame_mbs_only_flag ? 1 : 2);
  // Computed in 64 bits so that a huge ue() value cannot wrap before this check.
  if (width > kMaxPictureSide || height > kMaxPictureSide) return false;
  info.Width = static_cast<uint32_t>(width);
  info.Height = static_cast<uint32_t>(height);
  info.Interlaced = !frame_mbs_only_flag;

  uint32_t sarWidth = 1, sarHeight = 1;
  // 25000 with FrameRateStated false is the result whenever the VUI gives no fixed timing.
  info.FrameRate = 25000;
  info.FrameRateStated = false;
  const bool vui_parameters_present_flag = r.flag();
  if (vui_parameters_present_flag) {
    ReadVuiStart(r, sarWidth, sarHeight);
    if (r.flag()) {  // timing_info_present_flag
      const uint32_t num_units_in_tick = r.u(32);
      const uint32_t time_scale = r.u(32);
      const bool fixed_frame_rate_flag = r.flag();
      // Without fixed_frame_rate_flag the timing is only the highest rate.
      if (num_units_in_tick != 0 && time_scale != 0 && fixed_frame_rate_flag) {
        // A frame is two ticks, so the rate is time_scale / (2 · num_units_in_tick) in
        // thousandths, rounded by adding half the divisor: 60000 and 1001 give (60,000,000 + 1001)
        // / 2002 = 29970.
        info.FrameRate = Saturate32((uint64_t{time_scale} * 1000 + num_units_in_tick) / (uint64_t{num_units_in_tick} * 2));
        info.FrameRateStated = true;
      }
    }
  }
  if (!r.ok()) return false;

  // The display aspect is the picture size times the sample aspect: 1440x1080 with SAR 4:3 gives
  // 5760:3240.
  info.AspectX = info.Width * sarWidth;
  info.AspectY = info.Height * sarHeight;
  info.FormatCode = kFormatH264Video;
  ClassifyAspect(info);
  return true;
}

std::ptrdiff_t FindH264SPS(const uint8_t* data, size_t count, TFormatInfo& info) {
  return Search(data, count, 5, info,
                [](const uint8_t* p) { return IsStartCode4(p) && (p[4] & 0x1F) == kH264NalSPS; }, ParseH264SPS);
}

// --- HEVC -------------------------------------------------------------------------

bool ParseHEVCSPS(const uint8_t* d, size_t count, TFormatInfo& info) {
  // The two-byte NAL header must be an SPS of layer 0 with nuh_temporal_id_plus1 nonzero.
  if (d == nullptr || count < 6 || !IsStartCode4(d)) return false;
  const uint8_t forbidden_zero_bit = d[4] >> 7;
  const uint8_t nal_unit_type = (d[4] >> 1) & 0x3F;
  const uint8_t nuh_layer_id = static_cast<uint8_t>((d[4] & 0x01) << 5 | d[5] >> 3);
  const uint8_t nuh_temporal_id_plus1 = d[5] & 0x07;
  if (forbidden_zero_bit != 0 || nal_unit_type != kHEVCNalSPS || nuh_layer_id != 0 || nuh_temporal_id_plus1 == 0)
    return false;

  TNalBitReader r(d + 6, count - 6);
  r.u(4);  // sps_video_parameter_set_id
  const uint32_t sps_max_sub_layers_minus1 = r.u(3);
  r.flag();  // sps_temporal_id_nesting_flag

  // profile_tier_level(1, sps_max_sub_layers_minus1)
  r.u(2);  // general_profile_space
  r.flag();  // general_tier_flag
  const uint32_t general_profile_idc = r.u(5);
  r.skip(32);  // general_profile_compatibility_flag[32]
  r.skip(48);  // source, packing and constraint flags
  const uint32_t general_level_idc = r.u(8);
  if (!r.ok() || general_profile_idc < 1 || general_profile_idc > 3) return false;
  info.Profile = static_cast<uint8_t>(general_profile_idc);
  info.Level = static_cast<uint8_t>(general_level_idc);
  // sps_max_sub_layers_minus1 is three bits, so at most seven entries are used.
  std::array<bool, 8> sub_layer_profile_present_flag{}, sub_layer_level_present_flag{};
  for (uint32_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
    sub_layer_profile_present_flag[i] = r.flag();
    sub_layer_level_present_flag[i] = r.flag();
  }
  if (sps_max_sub_layers_minus1 > 0) {
    // When there are sub-layers, profile_tier_level pads the flag pairs to eight entries with two
    // bits each.
    for (uint32_t i = sps_max_sub_layers_minus1; i < 8; ++i) r.u(2);  // reserved_zero_2bits
  }
  for (uint32_t i = 0; i < sps_max_sub_layers_minus1; ++i) {
    // A sub-layer profile is 88 bits and its level 8 bits; neither is kept.
    if (sub_layer_profile_present_flag[i]) r.skip(88);
    if (sub_layer_level_present_flag[i]) r.u(8);
  }

  r.ue();  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = r.ue();
  if (chroma_format_idc == 3) r.flag();  // separate_colour_plane_flag
  const uint32_t pic_width_in_luma_samples = r.ue();
  const uint32_t pic_height_in_luma_samples = r.ue();
  if (r.flag()) {  // conformance_window_flag: read, not applied
    for (int i = 0; i < 4; ++i) r.ue();
  }
  r.ue();  // bit_depth_luma_minus8
  r.ue();  // bit_depth_chroma_minus8
  const uint32_t log2_max_pic_order_cnt_lsb_minus4 = r.ue();
  // H.265 limits log2_max_pic_order_cnt_lsb_minus4 to 12; the bound keeps the later
  // lt_ref_pic_poc_lsb_sps read at 16 bits or fewer.
  if (!r.ok() || log2_max_pic_order_cnt_lsb_minus4 > 12) return false;
  const bool sps_sub_layer_ordering_info_present_flag = r.flag();
  // Without sps_sub_layer_ordering_info_present_flag only the highest sub-layer's three values are
  // coded.
  for (uint32_t i = sps_sub_layer_ordering_info_present_flag ? 0 : sps_max_sub_layers_minus1;
       i <= sps_max_sub_layers_minus1; ++i) {
    r.ue();  // sps_max_dec_pic_buffering_minus1
    r.ue();  // sps_max_num_reorder_pics
    r.ue();  // sps_max_latency_increase_plus1
  }
  for (int i = 0; i < 6; ++i) r.ue();  // coding-block and transform-block sizes and depths
  if (r.flag()) {                      // scaling_list_enabled_flag
    if (r.flag()) SkipHEVCScalingListData(r);  // sps_scaling_list_data_present_flag
  }
  r.flag();        // amp_enabled_flag
  r.flag();        // sample_adaptive_offset_enabled_flag
  if (r.flag()) {  // pcm_enabled_flag
    r.u(4);        // pcm_sample_bit_depth_luma_minus1
    r.u(4);        // pcm_sample_bit_depth_chroma_minus1
    r.ue();        // log2_min_pcm_luma_coding_block_size_minus3
    r.ue();        // log2_diff_max_min_pcm_luma_coding_block_size
    r.flag();      // pcm_loop_filter_disabled_flag
  }
  const uint32_t num_short_term_ref_pic_sets = r.ue();
  // More than 64 sets rejects the SPS; the bound also keeps every index into sets in range.
  if (!r.ok() || num_short_term_ref_pic_sets > kMaxShortTermRPS) return false;
  std::array<TShortTermRPS, kMaxShortTermRPS> sets{};
  for (unsigned i = 0; i < num_short_term_ref_pic_sets; ++i)
    if (!ReadShortTermRPS(r, i, sets)) return false;
  if (r.flag()) {  // long_term_ref_pics_present_flag
    const uint32_t num_long_term_ref_pics_sps = r.ue();
    // More than 32 long-term pictures rejects the SPS.
    if (num_long_term_ref_pics_sps > 32) return false;
    for (uint32_t i = 0; i < num_long_term_ref_pics_sps && r.ok(); ++i) {
      r.u(log2_max_pic_order_cnt_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
      r.flag();                                    // used_by_curr_pic_lt_sps_flag
    }
  }
  r.flag();  // sps_temporal_mvp_enabled_flag
  r.flag();  // strong_intra_smoothing_enabled_flag

  uint32_t sarWidth = 1, sarHeight = 1;
  bool field_seq_flag = false;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  const bool vui_parameters_present_flag = r.flag();
  if (vui_parameters_present_flag) {
    ReadVuiStart(r, sarWidth, sarHeight);
    r.flag();  // neutral_chroma_indication_flag
    // With field_seq_flag each coded picture is a field, so below the height doubles and the frame
    // rate halves.
    field_seq_flag = r.flag();
    r.flag();        // frame_field_info_present_flag
    if (r.flag()) {  // default_display_window_flag
      for (int i = 0; i < 4; ++i) r.ue();
    }
    if (r.flag()) {  // vui_timing_info_present_flag
      num_units_in_tick = r.u(32);
      time_scale = r.u(32);
    }
  }
  if (!r.ok()) return false;

  // Example: 1920x540 with field_seq_flag gives 1920x1080, interlaced.
  const uint64_t height = uint64_t{pic_height_in_luma_samples} * (field_seq_flag ? 2 : 1);
  if (pic_width_in_luma_samples == 0 || height == 0 || pic_width_in_luma_samples > kMaxPictureSide ||
      height > kMaxPictureSide)
    return false;
  info.Width = pic_width_in_luma_samples;
  info.Height = static_cast<uint32_t>(height);
  info.Interlaced = field_seq_flag;
  if (num_units_in_tick != 0 && time_scale != 0) {
    const uint64_t divisor = uint64_t{num_units_in_tick} * (field_seq_flag ? 2 : 1);
    // The rate is time_scale / divisor in thousandths, rounded by adding half the divisor: 50000
    // and 1000 give 50000, or 25000 with field_seq_flag, where the divisor doubles to 2000.
    info.FrameRate = Saturate32((uint64_t{time_scale} * 2000 + divisor) / (divisor * 2));
    info.FrameRateStated = true;
  } else {
    info.FrameRate = 25000;
    info.FrameRateStated = false;
  }
  info.AspectX = info.Width * sarWidth;
  info.AspectY = info.Height * sarHeight;
  info.FormatCode = kFormatHEVCVideo;
  ClassifyAspect(info);
  return true;
}

std::ptrdiff_t FindHEVCSPS(const uint8_t* data, size_t count, TFormatInfo& info) {
  return Search(data, count, 5, info,
                [](const uint8_t* p) { return IsStartCode4(p) && ((p[4] >> 1) & 0x3F) == kHEVCNalSPS; },
                ParseHEVCSPS);
}

}  // namespace vantoro::ts
