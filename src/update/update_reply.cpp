#include "update/update_reply.h"

#include <algorithm>

namespace zelq {
namespace {

// UTF-8 to UTF-16, stopping once more than `limit` units are produced (the caller treats that
// as too long, so there is no point decoding a hostile datagram to its end).
std::u16string DecodeUtf8(std::string_view bytes, size_t limit) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size() && out.size() <= limit) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) {
      return i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]) & 0x3F; };
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
      cp = ((b0 & 0x1F) << 6) | at(1);
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
      char32_t v = ((b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      char32_t v = ((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

UpdateReply ParseUpdateReply(std::string_view datagram) {
  UpdateReply reply;
  datagram = datagram.substr(0, std::min(datagram.find('\0'), datagram.size()));
  if (datagram.size() > kUpdateReplyMaxBytes) datagram = datagram.substr(0, kUpdateReplyMaxBytes);
  std::u16string text = DecodeUtf8(datagram, kUpdateReplyMaxChars);
  if (text.size() > kUpdateReplyMaxChars) return reply;
  if (text.empty() || text.front() != u'^' || text.back() != u'$') return reply;

  size_t first = text.find_first_not_of(u'^');
  if (first == std::u16string::npos) first = text.size();
  size_t last = text.find_last_not_of(u'$');
  std::u16string body = (last == std::u16string::npos || last < first)
                            ? std::u16string()
                            : text.substr(first, last - first + 1);

  if (!body.empty() && body.front() == u'0') {
    reply.answer = UpdateAnswer::kNoUpdate;
    return reply;
  }
  size_t bar1 = body.find(u'|');
  size_t bar2 = bar1 == std::u16string::npos ? bar1 : body.find(u'|', bar1 + 1);
  size_t bar3 = bar2 == std::u16string::npos ? bar2 : body.find(u'|', bar2 + 1);
  if (bar3 == std::u16string::npos) return reply;

  std::u16string notice = body.substr(bar2 + 1, bar3 - bar2 - 1);
  std::replace(notice.begin(), notice.end(), u'#', u'\n');
  while (!notice.empty() && notice.back() == u'\n') notice.pop_back();
  reply.notice = std::move(notice);
  // Everything after the third "|" is the last field, extra "|" included.
  reply.answer = body.substr(bar3 + 1) == u"1" ? UpdateAnswer::kForced : UpdateAnswer::kNotice;
  return reply;
}

std::string BuildUpdateRequest(std::string_view version) {
  std::string request = "^001|1#";
  request += version;
  request += "|cn$";
  request.push_back('\0');
  return request;
}

}  // namespace zelq
