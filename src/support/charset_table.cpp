/*
 * Translates charset names, as text labels spell them, into Windows code page numbers. The
 * constant table is the single source: CharsetTable hands it out as it stands, while lookups go
 * through a hash index built from it on first use. The UTF-16 overload narrows its input and
 * passes it to the byte overload, which folds case and searches the index. A name that cannot be
 * resolved gives kCodePageSystemDefault instead of an error, so callers get a code page value in
 * every case.
 */
#include "support/charset_table.h"

#include <string>
#include <unordered_map>

#include "support/code_page.h"

namespace zelq {
namespace {

// The names and aliases registered for the Windows code pages. A name that two code pages
// claim appears once, with the code page it usually means.
constexpr CharsetName kCharsets[] = {
    // Unicode
    {"utf-8", 65001}, {"utf8", 65001}, {"unicode-2-0-utf-8", 65001}, {"unicode-1-1-utf-8", 65001},
    {"x-unicode20utf8", 65001}, {"x-unicode2-0-utf-8", 65001}, {"x-unicode-2-0-utf-8", 65001},
    {"utf-7", 65000}, {"utf7", 65000}, {"unicode-2-0-utf-7", 65000}, {"unicode-1-1-utf-7", 65000},
    {"csunicode11utf7", 65000}, {"x-unicode2-0-utf-7", 65000}, {"x-unicode-2-0-utf-7", 65000},
    {"utf-16", 1200}, {"utf-16le", 1200}, {"utf16", 1200}, {"unicode", 1200}, {"ucs-2", 1200},
    {"iso-10646-ucs-2", 1200}, {"csunicode", 1200}, {"unicodelittleunmarked", 1200},
    {"utf-16be", 1201}, {"unicodefffe", 1201}, {"unicodebigunmarked", 1201},
    {"utf-32", 12000}, {"utf-32le", 12000}, {"utf32", 12000}, {"utf-32be", 12001},
    // Chinese
    {"gb2312", 936}, {"gbk", 936}, {"cp936", 936}, {"chinese", 936}, {"csgb2312", 936},
    {"csgb231280", 936}, {"csiso58gb231280", 936}, {"gb2312-80", 936}, {"gb231280", 936},
    {"gb_2312-80", 936}, {"iso-ir-58", 936}, {"x-gbk", 936}, {"ms936", 936}, {"windows-936", 936},
    {"gb18030", 54936}, {"hz-gb-2312", 52936}, {"euc-cn", 51936}, {"x-euc-cn", 51936},
    {"x-cp20936", 20936}, {"x-cp50227", 50227}, {"iso-2022-cn", 50227},
    {"big5", 950}, {"big5-hkscs", 950}, {"cn-big5", 950}, {"csbig5", 950}, {"x-x-big5", 950},
    {"x-big5", 950}, {"cp950", 950}, {"ms950", 950}, {"windows-950", 950},
    {"x-chinese-cns", 20000}, {"x-chinese_cns", 20000}, {"x-cp20001", 20001},
    {"x-chinese-eten", 20002}, {"x_chinese-eten", 20002}, {"x-cp20003", 20003},
    {"x-cp20004", 20004}, {"x-cp20005", 20005}, {"x-mac-chinesetrad", 10002},
    {"x-mac-chinesesimp", 10008},
    // Japanese
    {"shift_jis", 932}, {"sjis", 932}, {"shift-jis", 932}, {"csshiftjis", 932},
    {"cswindows31j", 932}, {"ms_kanji", 932}, {"x-ms-cp932", 932}, {"x-sjis", 932},
    {"windows-31j", 932}, {"cp932", 932}, {"ms932", 932},
    {"euc-jp", 51932}, {"x-euc-jp", 51932}, {"cseucpkdfmtjapanese", 51932}, {"x-euc", 51932},
    {"extended_unix_code_packed_format_for_japanese", 51932},
    {"iso-2022-jp", 50220}, {"csiso2022jp", 50221}, {"_iso-2022-jp$sio", 50222},
    {"x-mac-japanese", 10001}, {"ibm290", 20290}, {"cp290", 20290}, {"ebcdic-jp-kana", 20290},
    {"csibm290", 20290},
    // Korean
    {"ks_c_5601-1987", 949}, {"korean", 949}, {"ks_c_5601", 949}, {"ks_c_5601_1987", 949},
    {"ks_c_5601-1989", 949}, {"ksc_5601", 949}, {"ksc5601", 949}, {"csksc56011987", 949},
    {"iso-ir-149", 949}, {"cp949", 949}, {"windows-949", 949}, {"uhc", 949},
    {"euc-kr", 51949}, {"cseuckr", 51949}, {"iso-2022-kr", 50225}, {"csiso2022kr", 50225},
    {"johab", 1361}, {"x-mac-korean", 10003}, {"x-cp20949", 20949},
    {"x-ebcdic-koreanextended", 20833},
    // Windows code pages
    {"windows-1250", 1250}, {"x-cp1250", 1250}, {"cp1250", 1250},
    {"windows-1251", 1251}, {"x-cp1251", 1251}, {"cp1251", 1251},
    {"windows-1252", 1252}, {"x-ansi", 1252}, {"cp1252", 1252},
    {"windows-1253", 1253}, {"cp1253", 1253}, {"windows-1254", 1254}, {"cp1254", 1254},
    {"windows-1255", 1255}, {"cp1255", 1255}, {"windows-1256", 1256}, {"cp1256", 1256},
    {"windows-1257", 1257}, {"cp1257", 1257}, {"windows-1258", 1258}, {"cp1258", 1258},
    {"windows-874", 874}, {"dos-874", 874}, {"iso-8859-11", 874}, {"tis-620", 874},
    // ISO 8859
    {"iso-8859-1", 28591}, {"iso_8859-1", 28591}, {"iso_8859-1:1987", 28591},
    {"iso-ir-100", 28591}, {"l1", 28591}, {"latin1", 28591}, {"cp819", 28591}, {"ibm819", 28591},
    {"csisolatin1", 28591}, {"iso8859-1", 28591},
    {"iso-8859-2", 28592}, {"iso_8859-2", 28592}, {"iso_8859-2:1987", 28592},
    {"iso-ir-101", 28592}, {"l2", 28592}, {"latin2", 28592}, {"csisolatin2", 28592},
    {"iso-8859-3", 28593}, {"iso_8859-3", 28593}, {"iso_8859-3:1988", 28593},
    {"iso-ir-109", 28593}, {"l3", 28593}, {"latin3", 28593}, {"csisolatin3", 28593},
    {"iso-8859-4", 28594}, {"iso_8859-4", 28594}, {"iso_8859-4:1988", 28594},
    {"iso-ir-110", 28594}, {"l4", 28594}, {"latin4", 28594}, {"csisolatin4", 28594},
    {"iso-8859-5", 28595}, {"iso_8859-5", 28595}, {"iso_8859-5:1988", 28595},
    {"iso-ir-144", 28595}, {"cyrillic", 28595}, {"csisolatincyrillic", 28595},
    {"iso-8859-6", 28596}, {"iso_8859-6", 28596}, {"iso_8859-6:1987", 28596},
    {"iso-ir-127", 28596}, {"arabic", 28596}, {"csisolatinarabic", 28596}, {"ecma-114", 28596},
    {"asmo-708", 708},
    {"iso-8859-7", 28597}, {"iso_8859-7", 28597}, {"iso_8859-7:1987", 28597},
    {"iso-ir-126", 28597}, {"greek", 28597}, {"greek8", 28597}, {"csisolatingreek", 28597},
    {"ecma-118", 28597}, {"elot_928", 28597},
    {"iso-8859-8", 28598}, {"iso_8859-8", 28598}, {"iso_8859-8:1988", 28598},
    {"iso-ir-138", 28598}, {"hebrew", 28598}, {"csisolatinhebrew", 28598},
    {"iso-8859-8 visual", 28598}, {"visual", 28598},
    {"iso-8859-8-i", 38598}, {"iso_8859-8-i", 38598}, {"csiso88598i", 38598}, {"logical", 38598},
    {"iso-8859-9", 28599}, {"iso_8859-9", 28599}, {"iso_8859-9:1989", 28599},
    {"iso-ir-148", 28599}, {"l5", 28599}, {"latin5", 28599}, {"csisolatin5", 28599},
    {"iso-8859-13", 28603}, {"iso_8859-13", 28603},
    {"iso-8859-15", 28605}, {"iso_8859-15", 28605}, {"l9", 28605}, {"latin9", 28605},
    {"latin-9", 28605}, {"csisolatin9", 28605},
    // ASCII and IA5
    {"us-ascii", 20127}, {"ascii", 20127}, {"us", 20127}, {"iso646-us", 20127},
    {"iso-ir-6", 20127}, {"cp367", 20127}, {"ibm367", 20127}, {"csascii", 20127},
    {"ansi_x3.4-1968", 20127}, {"ansi_x3.4-1986", 20127}, {"iso_646.irv:1991", 20127},
    {"x-ia5", 20105}, {"x-ia5-german", 20106}, {"x-ia5-swedish", 20107},
    {"x-ia5-norwegian", 20108}, {"x-europa", 29001},
    // Cyrillic
    {"koi8-r", 20866}, {"koi", 20866}, {"koi8", 20866}, {"koi8r", 20866}, {"cskoi8r", 20866},
    {"koi8-u", 21866}, {"koi8-ru", 21866}, {"cp866", 866}, {"ibm866", 866},
    {"x-mac-cyrillic", 10007}, {"x-mac-ukrainian", 10017},
    // DOS code pages
    {"ibm437", 437}, {"cp437", 437}, {"437", 437}, {"cspc8codepage437", 437},
    {"dos-720", 720}, {"ibm737", 737}, {"ibm775", 775}, {"ibm850", 850}, {"cp850", 850},
    {"ibm852", 852}, {"cp852", 852}, {"ibm855", 855}, {"cp855", 855}, {"ibm857", 857},
    {"cp857", 857}, {"ibm00858", 858}, {"ibm860", 860}, {"cp860", 860}, {"ibm861", 861},
    {"cp861", 861}, {"dos-862", 862}, {"cp862", 862}, {"ibm863", 863}, {"cp863", 863},
    {"ibm864", 864}, {"cp864", 864}, {"ibm865", 865}, {"cp865", 865}, {"ibm869", 869},
    {"cp869", 869},
    // EBCDIC
    {"ibm037", 37}, {"cp037", 37}, {"csibm037", 37}, {"ebcdic-cp-us", 37}, {"ebcdic-cp-ca", 37},
    {"ebcdic-cp-wt", 37}, {"ebcdic-cp-nl", 37},
    {"ibm500", 500}, {"cp500", 500}, {"csibm500", 500}, {"ebcdic-cp-be", 500},
    {"ebcdic-cp-ch", 500}, {"ibm870", 870}, {"cp870", 870}, {"ebcdic-cp-roece", 870},
    {"ebcdic-cp-yu", 870}, {"csibm870", 870}, {"cp875", 875}, {"x-ebcdic-greekmodern", 875},
    {"ibm1026", 1026}, {"cp1026", 1026}, {"csibm1026", 1026}, {"ibm01047", 1047},
    {"ibm01140", 1140}, {"ibm01141", 1141}, {"ibm01142", 1142}, {"ibm01143", 1143},
    {"ibm01144", 1144}, {"ibm01145", 1145}, {"ibm01146", 1146}, {"ibm01147", 1147},
    {"ibm01148", 1148}, {"ibm01149", 1149},
    {"ibm273", 20273}, {"cp273", 20273}, {"csibm273", 20273},
    {"ibm277", 20277}, {"ebcdic-cp-dk", 20277}, {"ebcdic-cp-no", 20277}, {"csibm277", 20277},
    {"ibm278", 20278}, {"cp278", 20278}, {"ebcdic-cp-fi", 20278}, {"ebcdic-cp-se", 20278},
    {"csibm278", 20278}, {"ibm280", 20280}, {"cp280", 20280}, {"ebcdic-cp-it", 20280},
    {"csibm280", 20280}, {"ibm284", 20284}, {"cp284", 20284}, {"ebcdic-cp-es", 20284},
    {"csibm284", 20284}, {"ibm285", 20285}, {"cp285", 20285}, {"ebcdic-cp-gb", 20285},
    {"csibm285", 20285}, {"ibm297", 20297}, {"cp297", 20297}, {"ebcdic-cp-fr", 20297},
    {"csibm297", 20297}, {"ibm420", 20420}, {"cp420", 20420}, {"ebcdic-cp-ar1", 20420},
    {"csibm420", 20420}, {"ibm423", 20423}, {"cp423", 20423}, {"ebcdic-cp-gr", 20423},
    {"csibm423", 20423}, {"ibm424", 20424}, {"cp424", 20424}, {"ebcdic-cp-he", 20424},
    {"csibm424", 20424}, {"ibm-thai", 20838}, {"csibmthai", 20838},
    {"ibm871", 20871}, {"cp871", 20871}, {"ebcdic-cp-is", 20871}, {"csibm871", 20871},
    {"ibm880", 20880}, {"cp880", 20880}, {"ebcdic-cyrillic", 20880}, {"csibm880", 20880},
    {"ibm905", 20905}, {"cp905", 20905}, {"ebcdic-cp-tr", 20905}, {"csibm905", 20905},
    {"ibm00924", 20924}, {"cp1025", 21025}, {"x-cp20261", 20261}, {"x-cp20269", 20269},
    // Macintosh
    {"macintosh", 10000}, {"x-mac-roman", 10000}, {"x-mac-arabic", 10004},
    {"x-mac-hebrew", 10005}, {"x-mac-greek", 10006}, {"x-mac-romanian", 10010},
    {"x-mac-thai", 10021}, {"x-mac-ce", 10029}, {"x-mac-icelandic", 10079},
    {"x-mac-turkish", 10081}, {"x-mac-croatian", 10082},
    // Indian scripts
    {"x-iscii-de", 57002}, {"x-iscii-be", 57003}, {"x-iscii-ta", 57004}, {"x-iscii-te", 57005},
    {"x-iscii-as", 57006}, {"x-iscii-or", 57007}, {"x-iscii-ka", 57008}, {"x-iscii-ma", 57009},
    {"x-iscii-gu", 57010}, {"x-iscii-pa", 57011},
};

// Names of this length or more are turned away before they are copied, so 99 characters is the
// longest that reaches the index. The longest name in the table has 45, which leaves ample room; a
// new row must stay below the limit to be found.
constexpr std::size_t kMaxNameLength = 100;

// The lookup index over kCharsets, built once on the first call. Initialization of a
// function-local static is thread-safe in C++, and the map is const afterwards, so concurrent
// lookups need no lock. Keys are stored exactly as the rows spell them while the lookup folds just
// the requested name, so a row written with a capital letter could never be found.
const std::unordered_map<std::string, int>& Index() {
  static const std::unordered_map<std::string, int> index = [] {
    std::unordered_map<std::string, int> map;
    // emplace leaves an existing key alone, so adding a name a second time further down changes no
    // lookup, although CharsetTable would still list both rows. To change what a name means, edit
    // its row.
    for (const auto& row : kCharsets) map.emplace(row.name, row.code_page);  // first row wins
    return map;
  }();
  return index;
}

}  // namespace

// Gives direct access to the static rows, which stay valid for the whole run and must not be
// freed. There is no end marker, so a caller that walks them needs the count; passing null for it
// is allowed. Rows are grouped by script and system, not sorted by name, so a binary search over
// them would not work.
const CharsetName* CharsetTable(std::size_t* count) {
  if (count != nullptr) *count = std::size(kCharsets);
  return kCharsets;
}

// Resolves a name in stages: empty, the UTF-32 prefix, the length limit, then the folded lookup.
// Empty, overlong and unlisted names share one result, so the caller cannot tell them apart. The
// name is compared whole, without trimming: " utf-8" with a leading space is not found.
int CharsetToCodePage(std::string_view name) {
  if (name.empty()) return kCodePageSystemDefault;
  // This test is case-sensitive and looks at the first six characters alone, before the length
  // limit and the folding. "UTF-32BE" therefore ends here, while "utf-32be" goes on to the index
  // and gives 12001.
  if (name.substr(0, 6) == "UTF-32") return kCodePageUtf32;
  if (name.size() >= kMaxNameLength) return kCodePageSystemDefault;
  std::string key(name);
  for (char& c : key) {
    // Folds ASCII letters by range, so the result does not depend on the process locale, as it
    // could with tolower. Digits and punctuation stay as they are: "Shift_JIS" becomes "shift_jis"
    // and gives 932.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = Index().find(key);
  // Both calls return the same static map, which is what makes comparing the iterator with this
  // end() valid.
  return it == Index().end() ? kCodePageSystemDefault : it->second;
}

// Accepts the name as UTF-16 and gives the same answers as the byte overload for ASCII text. The
// copy is made unit by unit, so that a unit outside ASCII is caught before its upper bits are
// lost.
int CharsetToCodePage(std::u16string_view name) {
  // Charset names are ASCII; any other code unit cannot match a row.
  std::string narrow;
  narrow.reserve(name.size());
  for (char16_t u : name) {
    // Without the upper bound, the cast below would cut U+0175 down to 0x75, the letter 'u', and a
    // name that merely resembles "utf-8" would be accepted as it. Zero is refused as well, since
    // no row contains one.
    if (u == 0 || u > 0x7F) {
      // Repeats the prefix rule of the byte overload, because this path returns without calling
      // it. u"UTF-32" followed by a non-ASCII unit thus still gives kCodePageUtf32, while a bad
      // unit among the first six makes the comparison fail and leads to the default.
      if (name.substr(0, 6) == u"UTF-32") return kCodePageUtf32;
      return kCodePageSystemDefault;
    }
    narrow.push_back(static_cast<char>(u));
  }
  // The explicit string_view picks the byte overload. An empty name skips the loop and gets its
  // default there, as do names that are too long.
  return CharsetToCodePage(std::string_view(narrow));
}

}  // namespace zelq
