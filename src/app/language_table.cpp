#include "app/language_table.h"

#include "app/integer_format.h"

#include "platform/program_paths.h"
#include "support/xml_reader.h"

namespace zelq {

const LanguageTable& LanguageTable::Shared() {
  static const LanguageTable* table = new LanguageTable();
  return *table;
}

LanguageTable::LanguageTable(std::filesystem::path program_folder)
    : m_fixed_folder(true), m_folder(std::move(program_folder)) {}

std::u16string LanguageTable::Lookup(std::u16string_view key) const {
  if (key.empty()) return {};
  const std::filesystem::path folder = m_fixed_folder ? m_folder : ProgramFolder();
  if (folder.empty()) return {};
  // A document of its own for every lookup: lookups on several threads share nothing.
  XmlReader reader;
  // A failed load leaves the document empty; the searches below then find nothing.
  reader.LoadFile((folder / kRelativePath).string());
  if (!reader.SeekElement(u"LANGUAGE")) return {};
  if (!reader.SeekChildElement(key)) return {};
  if (!reader.EnterElement()) return {};
  return reader.ReadData();
}

std::u16string LanguageTable::LoadTimerText(int64_t seconds) const {
  return FormatWithInteger(Lookup(language_key::kWndLoadTimer), seconds);
}

}  // namespace zelq
