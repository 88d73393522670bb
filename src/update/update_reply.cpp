/*
 * Turns the server's datagram into an UpdateReply and builds the request that asks for it. Parsing
 * narrows the text step by step, and each early return before an answer is set leaves the default
 * kMalformed.
 */
#include "update/update_reply.h"

#include <algorithm>

#include "support/text_converter.h"

namespace zelq {
UpdateReply ParseUpdateReply(std::string_view datagram) {
  UpdateReply reply;
  datagram = datagram.substr(0, std::min(datagram.find('\0'), datagram.size()));
  if (datagram.size() > kUpdateReplyMaxBytes) datagram = datagram.substr(0, kUpdateReplyMaxBytes);
  std::u16string text = Utf8ToUtf16(datagram);
  if (text.size() > kUpdateReplyMaxChars) return reply;
  if (text.empty() || text.front() != u'^' || text.back() != u'$') return reply;

  // Strips whole runs of the markers, not just one. For "^$" first is 1 and last is 0, so the body
  // is empty.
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
  // A missing bar carries npos forward, so testing bar3 alone covers all three.
  size_t bar2 = bar1 == std::u16string::npos ? bar1 : body.find(u'|', bar1 + 1);
  size_t bar3 = bar2 == std::u16string::npos ? bar2 : body.find(u'|', bar2 + 1);
  if (bar3 == std::u16string::npos) return reply;

  // "1|x|New#Read##|1" gives the notice "New", line feed, "Read", and the last field "1" makes it
  // forced.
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
  // Added by itself because appending a literal stops before its terminating zero.
  request.push_back('\0');
  return request;
}

}  // namespace zelq
