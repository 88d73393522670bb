// Profile (INI) files: "[section]" lines and "key=value" lines.
//
// Rules, the same as the Windows profile functions that wrote the files we read:
//  - section and key names compare without regard to case; the first matching section and, in
//    it, the first matching key count;
//  - spaces and tabs around names and values are not part of them; a value enclosed in a
//    matching pair of double or single quotes is read without them (a write quotes a value that
//    would otherwise lose blanks or quotes, so every value reads back as written);
//  - lines break at LF, CRLF or a lone CR; a line that is neither a section nor holds "=" is a
//    key with an empty value; lines before the first section belong to no section;
//  - a missing file, section or key reads as the caller's default;
//  - a write replaces the value of the first matching key in place, appends the key to the end
//    of the first matching section, or appends the section at the end of the file; every other
//    line keeps its bytes, including its line break. New lines use the file's first line break
//    (CRLF in a new file).
//
// Encoding: a file that starts with the UTF-16LE byte-order mark is UTF-16LE and is written back
// as such; a file that starts with the UTF-8 byte-order mark is UTF-8 and keeps its mark; any
// other file is in the 8-bit code page of the supplied ProfileCodec (CP936 in the product). A write whose text the code page cannot hold exactly turns the file into UTF-16LE
// rather than storing replacement characters.
//
// This layer handles the bytes and the line structure; converting names and values between
// UTF-16 and the code page is the caller's ProfileCodec, so the platform layer does not depend
// on the code-page library.
//
// Limits: files larger than kMaxProfileFileBytes are not read (reads give the default, writes
// fail). Section names may not hold "]", key names may not hold "=", and no name or value may
// hold a line break; such writes fail instead of breaking the file's structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

inline constexpr std::size_t kMaxProfileFileBytes = 16u << 20;

// Converts between UTF-16 and the 8-bit code page of profile files. Implementations must be
// usable from any thread at the same time (no mutable state).
class ProfileCodec {
 public:
  virtual ~ProfileCodec() = default;
  // Code-page bytes to UTF-16; never fails (bad bytes become replacement characters).
  virtual std::u16string Decode(std::string_view bytes) const = 0;
  // UTF-16 to the code page; std::nullopt when some character has no exact form there.
  virtual std::optional<std::string> Encode(std::u16string_view text) const = 0;
  // Whether `byte` starts a two-byte character whose second byte may look like "]".
  // The default is the rule of CP936 (GBK): lead bytes 0x81-0xFE.
  virtual bool IsLeadByte(unsigned char byte) const { return byte >= 0x81 && byte <= 0xFE; }
};

enum class ProfileEncoding { kCodePage, kUtf16Le, kUtf8 };

// The content of one profile file in memory: parsing and editing without file access.
// Accepts any bytes. Not thread-safe; `codec` must outlive the object.
class ProfileText {
 public:
  explicit ProfileText(const ProfileCodec& codec);  // an empty code-page file
  ProfileText(std::string_view bytes, const ProfileCodec& codec);

  ProfileEncoding Encoding() const { return m_encoding; }

  // The value of the first `key` in the first `section`, or std::nullopt when either is missing.
  std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;

  // Stores `value` under `key` in `section` (rules above). False, with nothing changed, when a
  // name is empty or holds a character it may not hold.
  bool Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // The file's bytes (with the byte-order mark for UTF-16LE).
  std::string ToBytes() const;

 private:
  enum class LineKind { kBlank, kSection, kKey };
  // Unit offsets; 32 bits hold every file up to kMaxProfileFileBytes and keep a file of a
  // million short lines small in memory.
  struct Line {
    std::uint32_t begin = 0;     // first unit
    std::uint32_t end = 0;       // end of content (before the line break)
    std::uint32_t next = 0;      // start of the next line
    LineKind kind = LineKind::kBlank;
    std::uint32_t name_begin = 0, name_end = 0;
    std::uint32_t value_begin = 0, value_end = 0;
  };

  void Parse();
  std::u16string Decode(std::size_t begin, std::size_t end) const;
  bool NameEquals(std::size_t begin, std::size_t end, std::u16string_view name) const;
  // Index into m_lines of the first section named `section`, or std::nullopt.
  std::optional<std::size_t> FindSection(std::u16string_view section) const;
  std::optional<std::size_t> FindKey(std::size_t section_line, std::u16string_view key) const;
  // The file's own form of `text`, or std::nullopt when the code page cannot hold it.
  std::optional<std::u16string> ToUnits(std::u16string_view text) const;
  void ConvertToUtf16();
  std::u16string LineBreak() const;

  const ProfileCodec* m_codec;
  ProfileEncoding m_encoding = ProfileEncoding::kCodePage;
  // Code-page and UTF-8 files: one unit per byte (0-255), after the mark. UTF-16LE files: the
  // 16-bit units after the mark.
  std::u16string m_units;
  // A UTF-16LE file of odd length keeps its last byte, unread, at the end.
  std::optional<char> m_odd_byte;
  std::vector<Line> m_lines;
};

// One profile file read once and kept. Each Get asks the file system whether the file changed
// (device, inode, size, modification time) and parses it again only then; a value once decoded
// is kept until the file changes. So a read costs a stat while the file stays the same, and a
// file replaced by anyone (a write here is a rename: a new inode) is read afresh on the next Get.
// Not thread-safe: the owner serialises; `codec` must outlive the object.
class ProfileFileCache {
 public:
  // Files above `max_bytes` (at most kMaxProfileFileBytes) read as missing.
  ProfileFileCache(std::filesystem::path path, const ProfileCodec& codec,
                   std::size_t max_bytes = kMaxProfileFileBytes);

  // The value of `key` in `section` (as ProfileText::Get), or std::nullopt when the file (or one
  // that cannot be read, or a larger one than the cap), the section or the key is
  // missing.
  std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key);

  // Forgets what was read; the next Get reads the file.
  void Invalidate();

  const std::filesystem::path& Path() const { return m_path; }

 private:
  struct Identity {
    unsigned long long device = 0, inode = 0, size = 0;
    long long mtime_ns = 0;
    bool exists = false;
    bool operator==(const Identity&) const = default;
  };
  Identity CurrentIdentity() const;

  std::filesystem::path m_path;
  const ProfileCodec* m_codec;
  std::size_t m_max_bytes;
  std::optional<Identity> m_identity;
  std::optional<ProfileText> m_text;
  // "section\nkey" -> value, as asked for.
  std::map<std::u16string, std::optional<std::u16string>> m_values;
};

// Reads `key` of `section` from the file at `path`; `default_value` when the file, the section
// or the key is missing, or the file cannot be read. Any thread.
std::u16string ReadProfileString(const std::filesystem::path& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view default_value,
                                 const ProfileCodec& codec);

// Writes `value` under `key` of `section` into the file at `path`, creating the file, the
// section or the key when missing. The file is replaced atomically (WriteFileAtomically). False
// when nothing was written: invalid names, an existing file that cannot be read, or a folder
// that cannot be written. Any thread; callers serialise writers of one file themselves.
bool WriteProfileString(const std::filesystem::path& path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value,
                        const ProfileCodec& codec);

}  // namespace zelq
