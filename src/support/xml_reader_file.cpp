// XmlReader::LoadFile: the file side of the reader, kept beside the text file loader it uses.
#include "support/text_file.h"
#include "support/xml_reader.h"

namespace zelq {

bool XmlReader::LoadFile(const std::string& path) {
  if (m_flags & (kFlagFileRead | kFlagFileWrite)) return false;
  std::u16string text;
  const bool loaded = LoadFileText(path, text, m_report, m_flags);
  // Index() leaves the report as it is, so the parse entries follow the file entries. An empty
  // text (a failed load, an empty file) clears the index without adding anything.
  m_text = loaded ? std::move(text) : std::u16string();
  Index();
  return loaded;
}

}  // namespace zelq
