// Minimal JSON string quoting for the stand-in's port line and request log.
#pragma once

#include <string>
#include <string_view>

namespace zelq::opsim {

// `text` as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are written
// as \u00XX so every log line stays valid JSON whatever a client sent.
std::string JsonQuote(std::string_view text);

}  // namespace zelq::opsim
