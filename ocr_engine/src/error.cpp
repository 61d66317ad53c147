/*
 * Represents an error as a chain of links, each with a kind and a text, ordered from the outermost
 * context to the root cause. The factories start a chain, context and with_context put a link in
 * front of an existing one, and alternate joins the texts for display. Each factory yields at
 * least one link, which alternate relies on when it reads the first.
 */
#include "ocr_engine/error.h"

namespace ocr_engine {

OcrError OcrError::message(std::string text) { return OcrError({{Kind::Message, std::move(text)}}); }

OcrError OcrError::runtime(std::string text) { return OcrError({{Kind::Runtime, std::move(text)}}); }

OcrError OcrError::shape(std::string text) { return OcrError({{Kind::Shape, std::move(text)}}); }

OcrError OcrError::cancelled() { return OcrError({{Kind::Cancelled, std::string(kCancelledText)}}); }

OcrError OcrError::context(std::string text, OcrError cause) {
  std::vector<Link> links;
  links.reserve(cause.links_.size() + 1);
  links.push_back({Kind::Context, std::move(text)});
  for (auto& link : cause.links_) links.push_back(std::move(link));
  return OcrError(std::move(links));
}

OcrError OcrError::io_context(std::string text, const std::error_code& cause) {
  return io_context(std::move(text), cause.message());
}

OcrError OcrError::io_context(std::string text, std::string cause_text) {
  return OcrError({{Kind::Context, std::move(text)}, {Kind::Io, std::move(cause_text)}});
}

OcrError OcrError::http_context(std::string text, std::vector<std::string> cause_chain) {
  std::vector<Link> links;
  links.push_back({Kind::Context, std::move(text)});
  for (auto& cause : cause_chain) links.push_back({Kind::Http, std::move(cause)});
  return OcrError(std::move(links));
}

OcrError OcrError::with_context(std::string text) && { return context(std::move(text), std::move(*this)); }

// The links "load model" and "no such file" come out as "load model: no such file".
std::string OcrError::alternate() const {
  std::string out = links_.front().text;
  for (std::size_t i = 1; i < links_.size(); ++i) {
    out += ": ";
    out += links_[i].text;
  }
  return out;
}

}  // namespace ocr_engine
