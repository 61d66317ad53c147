// The built-in model catalogue and the model cache folder.
//
// The catalogue names the four files of the OCR engine (detection,
// direction-classifier and recognition models and the recognition
// dictionary), where to download them and their expected SHA-256 digests,
// and carries the stage parameters recommended for them. The hub's base URL
// and the four digests are build settings (CMake cache entries); a digest
// left empty counts as absent, and such a file is used unverified.
//
// `ensure_model_assets` makes a model cache folder hold all four files of a
// bundle, each verified where a digest is given; the engine loader calls it
// under its build lock before it builds the engine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/download.h"
#include "ocr_engine/error.h"

namespace ocr_engine {

enum class ModelAssetKind : std::uint8_t { Det = 0, Cls = 1, Rec = 2, Dict = 3 };

// The most bytes a download of each kind of file may bring, far above the
// real sizes (a detection or recognition model of about 5 or 11 MB, a
// classifier under 1 MB, a dictionary of tens of KB); a larger body is
// refused as it arrives.
inline constexpr std::uint64_t kModelFileLimit = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kClassifierFileLimit = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kDictionaryFileLimit = 4ull * 1024 * 1024;

struct ModelAsset {
  std::string display_name;
  std::string file_name;  // plain file name inside the model cache folder
  std::string url;
  std::optional<std::string> sha256;  // 64 lower-case hex characters
  ModelAssetKind kind = ModelAssetKind::Det;
  std::uint64_t size_limit = kModelFileLimit;  // of its download
};

struct DetModelEntry {
  ModelAsset asset;
  std::array<float, 3> mean{};
  std::array<float, 3> std{};
  float thresh = 0;
  float box_thresh = 0;
  float unclip_ratio = 0;
  std::uint32_t limit_side_len = 0;
  std::uint64_t max_candidates = 0;
  std::uint32_t min_size = 0;
};

struct ClsModelEntry {
  ModelAsset asset;
  std::vector<std::string> labels;
  std::array<std::uint64_t, 3> image_shape{};
  std::uint64_t batch_size = 0;
  float thresh = 0;
};

struct RecModelEntry {
  ModelAsset asset;
  ModelAsset dict;
  std::array<std::uint64_t, 3> image_shape{};
  std::uint64_t batch_size = 0;
};

struct ModelBundle {
  std::string id;
  std::string family;
  DetModelEntry det;
  ClsModelEntry cls;
  RecModelEntry rec;

  // det.asset, cls.asset, rec.asset, rec.dict.
  std::array<const ModelAsset*, 4> assets() const { return {&det.asset, &cls.asset, &rec.asset, &rec.dict}; }
};

// Where the catalogue's files come from: the hub's base URL (scheme and host,
// "https://" + the PELU_MODEL_HUB_HOST build setting by default) and the
// expected digests of det, cls, rec and dict in that order ("" = none).
struct CatalogueSettings {
  std::string hub_base_url;
  std::array<std::string, 4> sha256;
};

// The settings this build was configured with.
const CatalogueSettings& built_in_catalogue_settings();

// The bundle "ppocrv6-small" with URLs and digests from `settings`.
ModelBundle make_ppocrv6_small(const CatalogueSettings& settings);

// The built-in bundle, made once from the build's settings.
const ModelBundle& ppocrv6_small();

// Creates `model_dir` (with its parents) and makes each asset present and
// verified in it, in the asset order, stopping at the first failure
// ("failed to prepare {display name}" over its cause).
OcrStatus ensure_model_assets(const std::filesystem::path& model_dir, const ModelBundle& bundle, bool offline,
                              const DownloadOptions& options = {});

// Reads the whole file and compares its SHA-256 (64 lower-case hex
// characters) with `expected` byte for byte.
OcrStatus verify_model_sha256(const std::filesystem::path& path, std::string_view expected);
// The same for bytes in memory; the mismatch error names `shown`, the path
// the bytes are meant for, as it is displayed.
OcrStatus verify_sha256_of(std::string_view bytes, std::string_view expected, const std::string& shown);

// The lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace ocr_engine
