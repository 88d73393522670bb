// Loading a whole text file as UTF-16 with encoding detection, for XmlReader::LoadFile and
// anything else that reads text files of unknown encoding.
//
// Detection, in this order: a byte-order mark (UTF-8 EF BB BF, UTF-16LE FF FE, UTF-16BE FE FF);
// without one, an encoding declared in the first 1024 bytes (an <?xml ... encoding="..."?> at
// offset 0, or the charset of the first Content-Type <meta> inside a leading <html>); without a
// declaration a text starting with "<" is UTF-8; otherwise the bytes are tested as UTF-8 and, if
// they are not, read in the system's default code page (CP936). Zero units are dropped.
//
// What happened is written to the report as empty-element entries (XmlReader's report format):
//   file_error msg n | bom | read encoding length | nulls_removed count | endian_swap |
//   utf8_detection | converted_to encoding length
//
// Limits: files that are not regular files are refused without waiting (EISDIR for a folder;
// pipes and devices as missing files, ENOENT) and so are files above kMaxTextFileBytes (EFBIG),
// so a load never blocks or grows without bound. A UTF-16 body with an odd number of bytes loses its last, half unit.
//
// Thread: the caller's; no shared mutable state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelq {

// Largest file LoadFileText reads.
inline constexpr std::size_t kMaxTextFileBytes = 256u * 1024 * 1024;
// Encoding detection looks at no more than this many leading bytes.
inline constexpr std::size_t kEncodingSampleBytes = 1024;

// Reads the whole file at `path` and stores its content as UTF-16 in `text`. `report` is
// replaced by the load's entries. `flags` (XmlReader DocumentFlags) gains the byte-order-mark
// bit of the file (0x1, 0x4 or 0x80); bits 0x10, 0x20 and 0x40 are clear on return.
// Returns false only when the file cannot be opened or read (entry "file_error" with the
// system's message and error number; `text` empty). A failure to close adds "file_error" but
// keeps the result.
bool LoadFileText(const std::string& path, std::u16string& text, std::u16string& report,
                  uint32_t& flags);

// The decoding part of LoadFileText on bytes already read: the whole file content, mark
// included. Replaces `text` and `report`, ORs the mark bit into `flags`.
void DecodeTextBytes(std::string_view bytes, std::u16string& text, std::u16string& report,
                     uint32_t& flags);

// The encoding declared in the start of a document (already decoded to UTF-16), or empty.
// The xml declaration's value is returned raw; a meta charset is taken from the decoded
// "content" attribute.
std::u16string FindDeclaredEncoding(std::u16string_view sample);

}  // namespace zelq
