// Byte texts in a code page <-> UTF-16, and code page to code page.
//
// UTF-16, UTF-8 and UTF-32 are converted by our own code; every other code page goes through
// glibc iconv under the name IconvNameForCodePage gives. Code page 0 is the system's default
// code page, kAnsiCodePage (CP936). A code page that iconv cannot open is converted as the
// default code page, so a conversion always gives a text.
//
// Replacement rules (never an error, never an exception):
//  - to a code page: a character the code page lacks becomes its default character "?";
//    a lone surrogate becomes "?" too;
//  - from a code page: a byte sequence that is invalid or cut off at the end becomes "?"
//    (one "?" per bad byte for multi-byte code pages; decoding resumes at the next byte).
// Replaced() / the `replaced` out-parameter tell whether any such substitution happened.
//
// Thread-safety: the static functions and separate instances may be used from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelq {

class TextConverter {
 public:
  // Code page ids as in code_page.h (0 = the default code page).
  TextConverter(int from_code_page, int to_code_page);
  // Charset names ("gb2312", "UTF-8", "windows-1252", ...), resolved by CharsetToCodePage;
  // a name that is unknown means the default code page.
  TextConverter(std::string_view from_name, std::string_view to_name);

  // Converts a byte text from the source to the target encoding. UTF-16 targets give
  // little-endian (1200) or big-endian (1201) bytes.
  std::string Convert(std::string_view bytes);
  // Whether the last Convert replaced any character or byte sequence.
  bool Replaced() const { return m_replaced; }

  int FromCodePage() const { return m_from; }
  int ToCodePage() const { return m_to; }

  // Bytes in `code_page` to UTF-16.
  static std::u16string ToUtf16(std::string_view bytes, int code_page, bool* replaced = nullptr);
  // UTF-16 to bytes in `code_page`.
  static std::string FromUtf16(std::u16string_view text, int code_page, bool* replaced = nullptr);

  // The ANSI code page (CP936) shortcuts used by the settings files and the cipher.
  static std::u16string AnsiToUtf16(std::string_view bytes, bool* replaced = nullptr) {
    return ToUtf16(bytes, 0, replaced);
  }
  static std::string Utf16ToAnsi(std::u16string_view text, bool* replaced = nullptr) {
    return FromUtf16(text, 0, replaced);
  }

 private:
  int m_from;
  int m_to;
  bool m_from_utf32_be = false;
  bool m_to_utf32_be = false;
  bool m_replaced = false;
};

// The glibc iconv name of a Windows code page id, or nullptr when we have none for it.
const char* IconvNameForCodePage(int code_page);

// The code page that is really used for `code_page`: 0 and ids iconv cannot serve become
// kAnsiCodePage.
int EffectiveCodePage(int code_page);

// UTF-8 by our own code. A lead byte 0xxxxxxx stands alone; 110xxxxx, 1110xxxx and 11110xxx
// take one, two or three continuation bytes 10xxxxxx. Overlong forms are accepted; a stray
// continuation byte, a lead 11111xxx, a missing continuation or the end of the data make the
// sequence invalid.
bool IsValidUtf8(std::string_view bytes);
std::u16string Utf8ToUtf16(std::string_view bytes, bool* replaced = nullptr);
std::string Utf16ToUtf8(std::u16string_view text, bool* replaced = nullptr);

}  // namespace zelq
