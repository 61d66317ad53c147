// The OCR engine's error value. Every failing operation of the engine returns
// an `OcrError`: a chain of links, outermost first, each with its own text.
// Context is added by wrapping ("context M over E"): the new message becomes
// the outermost link and the wrapped error's links follow it. `OcrResult<T>`
// carries a value or an `OcrError`; nothing in the engine throws across its
// interface.
//
// Used by every module of ocr_engine and by the callers of the engine, which
// show `plain()` (the outermost message) to the user.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ocr_engine {

// The text of the cancellation marker.
inline constexpr std::string_view kCancelledText = "OCR operation was cancelled";

class OcrError {
 public:
  enum class Kind : unsigned char {
    Message,    // a fixed or filled-in text, no cause
    Context,    // a text naming the failed operation; the next link is its cause
    Runtime,    // ONNX Runtime's own error text
    Shape,      // an array-shape error
    Cancelled,  // the OcrCancelled marker
    Io,         // a file-system error (only ever beneath a context link)
    Http,       // an HTTP client error (only ever beneath a context link)
  };
  struct Link {
    Kind kind;
    std::string text;
  };

  static OcrError message(std::string text);
  static OcrError runtime(std::string text);
  static OcrError shape(std::string text);
  static OcrError cancelled();
  // Context M over E.
  static OcrError context(std::string text, OcrError cause);
  // Context M over a file-system error.
  static OcrError io_context(std::string text, const std::error_code& cause);
  static OcrError io_context(std::string text, std::string cause_text);
  // Context M over an HTTP client error and that error's own causes,
  // outermost first.
  static OcrError http_context(std::string text, std::vector<std::string> cause_chain);

  // Wraps this error: returns context M over *this.
  OcrError with_context(std::string text) &&;

  // The outermost link's text.
  const std::string& plain() const { return links_.front().text; }
  // Every link's text, outermost first, joined by ": ".
  std::string alternate() const;
  // True only for the OcrCancelled marker (by kind, never by text).
  bool is_cancelled() const { return links_.size() == 1 && links_.front().kind == Kind::Cancelled; }
  Kind kind() const { return links_.front().kind; }
  const std::vector<Link>& chain() const { return links_; }

 private:
  explicit OcrError(std::vector<Link> links) : links_(std::move(links)) {}
  std::vector<Link> links_;  // never empty
};

// A value or an OcrError.
template <class T>
class [[nodiscard]] OcrResult {
 public:
  OcrResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  OcrResult(OcrError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const OcrError& error() const& { assert(!ok()); return std::get<1>(data_); }
  OcrError&& take_error() { assert(!ok()); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, OcrError> data_;
};

// Success, or an OcrError.
template <>
class [[nodiscard]] OcrResult<void> {
 public:
  OcrResult() = default;
  OcrResult(OcrError error) : error_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return error_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const OcrError& error() const& { assert(!ok()); return std::get<1>(error_); }
  OcrError&& take_error() { assert(!ok()); return std::get<1>(std::move(error_)); }

 private:
  std::variant<std::monostate, OcrError> error_;
};

using OcrStatus = OcrResult<void>;

}  // namespace ocr_engine
