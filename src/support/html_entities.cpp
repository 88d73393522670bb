/*
 * Answers which code point a named character reference stands for, ignoring ASCII letter case. The
 * compiler sorts the table's entries into hash buckets, so a lookup hashes the name, walks one
 * bucket and compares folded names, with no set-up at run time and no locking. Where two spellings
 * differ only in case, a lookup sees just the all-lower-case one, while the full table given to
 * callers keeps both. Hashing, comparing and bucket building share one folding rule, and the
 * lookup depends on their agreement.
 */
#include "support/html_entities.h"

#include <array>

namespace zelq {
namespace {

// A new entry changes the asserted count, and a new pair of spellings the asserted 64 as well. A
// name longer than 8 characters would never be found unless the limit in LookupHtmlEntity grew
// too.
constexpr HtmlEntity kEntities[] = {
    // Latin-1 (160-255)
    {u"nbsp", 160}, {u"iexcl", 161}, {u"cent", 162}, {u"pound", 163}, {u"curren", 164},
    {u"yen", 165}, {u"brvbar", 166}, {u"sect", 167}, {u"uml", 168}, {u"copy", 169}, {u"ordf", 170},
    {u"laquo", 171}, {u"not", 172}, {u"shy", 173}, {u"reg", 174}, {u"macr", 175}, {u"deg", 176},
    {u"plusmn", 177}, {u"sup2", 178}, {u"sup3", 179}, {u"acute", 180}, {u"micro", 181},
    {u"para", 182}, {u"middot", 183}, {u"cedil", 184}, {u"sup1", 185}, {u"ordm", 186},
    {u"raquo", 187}, {u"frac14", 188}, {u"frac12", 189}, {u"frac34", 190}, {u"iquest", 191},
    {u"Agrave", 192}, {u"Aacute", 193}, {u"Acirc", 194}, {u"Atilde", 195}, {u"Auml", 196},
    {u"Aring", 197}, {u"AElig", 198}, {u"Ccedil", 199}, {u"Egrave", 200}, {u"Eacute", 201},
    {u"Ecirc", 202}, {u"Euml", 203}, {u"Igrave", 204}, {u"Iacute", 205}, {u"Icirc", 206},
    {u"Iuml", 207}, {u"ETH", 208}, {u"Ntilde", 209}, {u"Ograve", 210}, {u"Oacute", 211},
    {u"Ocirc", 212}, {u"Otilde", 213}, {u"Ouml", 214}, {u"times", 215}, {u"Oslash", 216},
    {u"Ugrave", 217}, {u"Uacute", 218}, {u"Ucirc", 219}, {u"Uuml", 220}, {u"Yacute", 221},
    {u"THORN", 222}, {u"szlig", 223}, {u"agrave", 224}, {u"aacute", 225}, {u"acirc", 226},
    {u"atilde", 227}, {u"auml", 228}, {u"aring", 229}, {u"aelig", 230}, {u"ccedil", 231},
    {u"egrave", 232}, {u"eacute", 233}, {u"ecirc", 234}, {u"euml", 235}, {u"igrave", 236},
    {u"iacute", 237}, {u"icirc", 238}, {u"iuml", 239}, {u"eth", 240}, {u"ntilde", 241},
    {u"ograve", 242}, {u"oacute", 243}, {u"ocirc", 244}, {u"otilde", 245}, {u"ouml", 246},
    {u"divide", 247}, {u"oslash", 248}, {u"ugrave", 249}, {u"uacute", 250}, {u"ucirc", 251},
    {u"uuml", 252}, {u"yacute", 253}, {u"thorn", 254}, {u"yuml", 255},
    // Symbols, mathematical symbols and Greek letters
    {u"fnof", 402}, {u"Alpha", 913}, {u"Beta", 914}, {u"Gamma", 915}, {u"Delta", 916},
    {u"Epsilon", 917}, {u"Zeta", 918}, {u"Eta", 919}, {u"Theta", 920}, {u"Iota", 921},
    {u"Kappa", 922}, {u"Lambda", 923}, {u"Mu", 924}, {u"Nu", 925}, {u"Xi", 926}, {u"Omicron", 927},
    {u"Pi", 928}, {u"Rho", 929}, {u"Sigma", 931}, {u"Tau", 932}, {u"Upsilon", 933}, {u"Phi", 934},
    {u"Chi", 935}, {u"Psi", 936}, {u"Omega", 937}, {u"alpha", 945}, {u"beta", 946}, {u"gamma", 947},
    {u"delta", 948}, {u"epsilon", 949}, {u"zeta", 950}, {u"eta", 951}, {u"theta", 952},
    {u"iota", 953}, {u"kappa", 954}, {u"lambda", 955}, {u"mu", 956}, {u"nu", 957}, {u"xi", 958},
    {u"omicron", 959}, {u"pi", 960}, {u"rho", 961}, {u"sigmaf", 962}, {u"sigma", 963},
    {u"tau", 964}, {u"upsilon", 965}, {u"phi", 966}, {u"chi", 967}, {u"psi", 968}, {u"omega", 969},
    {u"thetasym", 977}, {u"upsih", 978}, {u"piv", 982}, {u"bull", 8226}, {u"hellip", 8230},
    {u"prime", 8242}, {u"Prime", 8243}, {u"oline", 8254}, {u"frasl", 8260}, {u"weierp", 8472},
    {u"image", 8465}, {u"real", 8476}, {u"trade", 8482}, {u"alefsym", 8501}, {u"larr", 8592},
    {u"uarr", 8593}, {u"rarr", 8594}, {u"darr", 8595}, {u"harr", 8596}, {u"crarr", 8629},
    {u"lArr", 8656}, {u"uArr", 8657}, {u"rArr", 8658}, {u"dArr", 8659}, {u"hArr", 8660},
    {u"forall", 8704}, {u"part", 8706}, {u"exist", 8707}, {u"empty", 8709}, {u"nabla", 8711},
    {u"isin", 8712}, {u"notin", 8713}, {u"ni", 8715}, {u"prod", 8719}, {u"sum", 8721},
    {u"minus", 8722}, {u"lowast", 8727}, {u"radic", 8730}, {u"prop", 8733}, {u"infin", 8734},
    {u"ang", 8736}, {u"and", 8743}, {u"or", 8744}, {u"cap", 8745}, {u"cup", 8746}, {u"int", 8747},
    {u"there4", 8756}, {u"sim", 8764}, {u"cong", 8773}, {u"asymp", 8776}, {u"ne", 8800},
    {u"equiv", 8801}, {u"le", 8804}, {u"ge", 8805}, {u"sub", 8834}, {u"sup", 8835}, {u"nsub", 8836},
    {u"sube", 8838}, {u"supe", 8839}, {u"oplus", 8853}, {u"otimes", 8855}, {u"perp", 8869},
    {u"sdot", 8901}, {u"lceil", 8968}, {u"rceil", 8969}, {u"lfloor", 8970}, {u"rfloor", 8971},
    {u"lang", 9001}, {u"rang", 9002}, {u"loz", 9674}, {u"spades", 9824}, {u"clubs", 9827},
    {u"hearts", 9829}, {u"diams", 9830},
    // Markup-significant and internationalisation characters
    {u"quot", 34}, {u"amp", 38}, {u"lt", 60}, {u"gt", 62}, {u"OElig", 338}, {u"oelig", 339},
    {u"Scaron", 352}, {u"scaron", 353}, {u"Yuml", 376}, {u"circ", 710}, {u"tilde", 732},
    {u"ensp", 8194}, {u"emsp", 8195}, {u"thinsp", 8201}, {u"zwnj", 8204}, {u"zwj", 8205},
    {u"lrm", 8206}, {u"rlm", 8207}, {u"ndash", 8211}, {u"mdash", 8212}, {u"lsquo", 8216},
    {u"rsquo", 8217}, {u"sbquo", 8218}, {u"ldquo", 8220}, {u"rdquo", 8221}, {u"bdquo", 8222},
    {u"dagger", 8224}, {u"Dagger", 8225}, {u"permil", 8240}, {u"lsaquo", 8249}, {u"rsaquo", 8250},
    {u"euro", 8364},
    // XML's own
    {u"apos", 39},
};

constexpr size_t kEntityCount = sizeof(kEntities) / sizeof(kEntities[0]);
static_assert(kEntityCount == 253);

// Only A-Z change (65 becomes 97); other characters, accented capitals included, stay as they are.
constexpr char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// References are looked up by the sum of the folded name's code units, modulo 130.
constexpr int kBucketCount = 130;

// Folding inside the sum puts both spellings in one bucket: "lt" and "LT" both give 108 + 116 =
// 224, bucket 94. Letter order does not count, so names in the same bucket must still be compared
// with EqualFolded.
constexpr unsigned Hash(std::u16string_view name) {
  unsigned sum = 0;
  for (char16_t c : name) sum += Fold(c);
  return sum % kBucketCount;
}

// Digits pass, so "frac14" counts as lower case.
constexpr bool IsLowerCase(std::u16string_view name) {
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') return false;
  }
  return true;
}

constexpr bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Hash buckets over the table: bucket b holds the entries order[first[b]] .. order[first[b+1]-1].
// A name with an all-lower-case twin is left out, so each folded name appears once.
struct Buckets {
  // One element more than there are buckets, so that first[b + 1] also exists for the last bucket,
  // 129.
  std::array<uint16_t, kBucketCount + 1> first{};
  // Indexes into kEntities; only the first `size` elements are used, the rest stay 0.
  std::array<uint16_t, kEntityCount> order{};
  size_t size = 0;
};

constexpr Buckets MakeBuckets() {
  std::array<unsigned, kEntityCount> hash{};
  std::array<bool, kEntityCount> kept{};
  for (size_t i = 0; i < kEntityCount; ++i) hash[i] = Hash(kEntities[i].name);
  for (size_t i = 0; i < kEntityCount; ++i) {
    kept[i] = true;
    if (IsLowerCase(kEntities[i].name)) continue;
    for (size_t j = 0; j < kEntityCount; ++j) {
      // Equal folded names have equal hashes, so comparing hashes first saves string comparisons
      // without missing a twin. "Eacute" (201) gives way to "eacute" (233) here.
      if (j != i && hash[j] == hash[i] && IsLowerCase(kEntities[j].name) &&
          EqualFolded(kEntities[i].name, kEntities[j].name)) {
        kept[i] = false;
      }
    }
  }
  // Counting sort of the kept entries by bucket.
  Buckets b;
  std::array<uint16_t, kBucketCount + 1> count{};
  for (size_t i = 0; i < kEntityCount; ++i) {
    // Counting one place to the right lets the running sum below turn counts into start positions:
    // bucket sizes 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
    if (kept[i]) ++count[hash[i] + 1];
  }
  for (int k = 0; k < kBucketCount; ++k) count[k + 1] = static_cast<uint16_t>(count[k + 1] + count[k]);
  // Saved before the next loop, which uses count as write positions and moves each start forward.
  b.first = count;
  for (size_t i = 0; i < kEntityCount; ++i) {
    if (kept[i]) b.order[count[hash[i]]++] = static_cast<uint16_t>(i);
  }
  b.size = b.first[kBucketCount];
  return b;
}

constexpr Buckets kBuckets = MakeBuckets();
static_assert(kBuckets.size == kEntityCount - 64, "64 names differ from a twin only in letter case");

}  // namespace

// The span views a constant array, so it stays valid for the whole run of the program.
std::span<const HtmlEntity> HtmlEntityTable() { return kEntities; }

char32_t LookupHtmlEntity(std::u16string_view name) {
  if (name.empty() || name.size() > 8) return 0;  // no reference name is longer
  unsigned bucket = Hash(name);
  // An empty bucket has equal bounds and the loop does not run. At most one entry can match,
  // because folded names are unique within the buckets: "Eacute" finds 233.
  for (unsigned k = kBuckets.first[bucket]; k < kBuckets.first[bucket + 1]; ++k) {
    const HtmlEntity& e = kEntities[kBuckets.order[k]];
    if (EqualFolded(e.name, name)) return e.code_point;
  }
  // This 0 cannot be mistaken for a result, as no entry in the table has code point 0.
  return 0;
}

}  // namespace zelq
