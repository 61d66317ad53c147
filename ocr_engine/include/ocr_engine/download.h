// Download of one model file into the model cache folder. A file that is
// already there is only verified; a missing one is fetched with one blocking
// HTTP GET (libcurl), its body written to "<name>.part" beside its final name
// as it arrives, at most the asset's `size_limit` bytes, then verified; it
// takes the final name only once whole and verified (file_write.h). Any
// failure removes the partial file, so the next call downloads again.
// Redirects are followed at most `max_redirects` times and only to https
// (or to plain http on a loopback host). Called by `ensure_model_assets`
// (catalogue.h) for each asset of a bundle.
#pragma once

#include <chrono>
#include <filesystem>

#include "ocr_engine/error.h"

namespace ocr_engine {

struct ModelAsset;

struct DownloadOptions {
  // Wait for the response head, and again for the complete body.
  std::chrono::milliseconds head_timeout{30000};
  std::chrono::milliseconds body_timeout{30000};
  int max_redirects = 10;
};

inline constexpr const char* kModelDownloadUserAgent = "Mozilla/5.0 quillocr-dl";

OcrStatus fetch_model_asset(const std::filesystem::path& model_dir, const ModelAsset& asset, bool offline,
                            const DownloadOptions& options = {});

}  // namespace ocr_engine
