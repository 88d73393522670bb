/*
 * Feeds archives to UnpackPackage and compares the folder tree before and after. Well-formed
 * archives come from WriteZip; RawZip lays out bytes for odd methods, flags and archive shapes,
 * and some tests then alter bytes by hand. Layout supplies a package folder with neighbours that
 * must not change, plus the views of the disk that the checks compare. Two rules run through the
 * tests: a bad name is cleaned or skipped while the rest unpacks, but a bad archive fails whole,
 * keeping the previous package and leaving no work folder.
 */
#include "ads/package_unpacker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "ads/zip_builder.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;
using testing::UnixEntry;
using testing::ZipEntry;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces an existing file but does not create parent folders. The temporary stream closes at the
// end of the statement, so the unpacker sees the complete file.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The attributes are DOS bits: 0x20 archive, 0x01 read-only, 0x10 folder. A read-only file is
// therefore 0x21, and folder entries pass 0x10 with a name ending in a slash.
ZipEntry DosEntry(std::string name, std::string data, uint32_t attributes = 0x20) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.external_attributes = attributes;
  return entry;
}

// A program folder with the package folder, a sibling whose name extends the package folder's,
// and a folder outside both; each non-package folder holds a sentinel file.
struct Layout {
  // Comes first because the paths below are initialised from it in declaration order.
  testing::TempFolder temp;
  fs::path root = temp.Path();
  fs::path package = root / "prog" / "Advertise" / "Fix";
  // "Fix2" begins with "Fix", so a containment check that merely compared path text by prefix
  // would take this folder for a part of the package.
  fs::path sibling = root / "prog" / "Advertise" / "Fix2";
  fs::path outside = root / "outside";
  fs::path zip = root / "prog" / "Advertise" / "Fix.zip";

  Layout() {
    for (const auto& dir : {package, sibling, outside}) fs::create_directories(dir);
    WriteFile(sibling / "sentinel.txt", "sibling");
    WriteFile(outside / "sentinel.txt", "outside");
  }

  // Every path outside the package folder with its kind and content.
  std::map<std::string, std::string> OutsideSnapshot() const {
    std::map<std::string, std::string> snapshot;
    // The iterator is kept by hand, not hidden in a range-for, because the body has to tell it not
    // to descend.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      // The first component decides the side. The package folder itself gives "." and is skipped
      // with all it holds; the sibling gives "../Fix2" and is recorded.
      auto rel = fs::relative(p, package);
      if (!rel.empty() && *rel.begin() != "..") {
        // Needed for links inside the package. fs::relative resolves them, so "Fix/out" pointing
        // to Fix2 would come out as "../Fix2", be recorded as outside, and then differ once the
        // unpacking removes the link.
        it.disable_recursion_pending();
        continue;
      }
      if (p == package) continue;
      // The link test must come first, since is_directory follows links and would report a link to
      // a folder as "dir".
      std::string kind = it->is_symlink() ? "link" : it->is_directory() ? "dir" : "file:" + ReadFile(p);
      snapshot[p.string()] = kind;
    }
    return snapshot;
  }

  // Names beside the package folder that belong to no package (work folders of an unpacking).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    // Looks at one level only, which is where the unpacker's work folders appear.
    for (const auto& entry : fs::directory_iterator(package.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name != "Fix" && name != "Fix2" && name != "Fix.zip") names.push_back(name);
    }
    return names;
  }

  // Every regular file inside the package folder, relative name -> content.
  std::map<std::string, std::string> PackageFiles() const {
    std::map<std::string, std::string> files;
    // Throws if the package folder is missing, so a check for an empty result also proves that the
    // folder itself still exists. Empty subfolders do not show up in the result.
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
      // is_regular_file follows links, so a link to a file has to be ruled out separately.
      if (entry.is_regular_file() && !entry.is_symlink()) {
        files[fs::relative(entry.path(), package).string()] = ReadFile(entry.path());
      }
    }
    return files;
  }
};

struct HostileCase {
  std::string title;
  std::vector<ZipEntry> entries;
  std::map<std::string, std::string> expected_files;  // what lands inside the package folder
  // Success is the default because a bad name does not fail a package; the cases that hit a limit
  // set their own status.
  UnpackStatus status = UnpackStatus::kOk;
  // Runs once the folders exist and before the archive is written; used to plant links in the old
  // package.
  std::function<void(const Layout&)> prepare = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.title; }

// Total inflated bytes, here 4 MiB, then the number of entries. Small values let the limit cases
// run quickly.
const UnpackLimits kTestLimits{4ull * 1024 * 1024, 100};

class HostileZipTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileZipTest, NothingLeavesThePackageFolder) {
  Layout layout;
  if (GetParam().prepare) GetParam().prepare(layout);
  ASSERT_TRUE(testing::WriteZip(layout.zip, GetParam().entries));
  // Taken after the archive is written, because Fix.zip lies outside the package folder and
  // belongs to both snapshots.
  auto before = layout.OutsideSnapshot();

  UnpackReport report = UnpackPackage(layout.zip, layout.package, kTestLimits);

  EXPECT_EQ(report.status, GetParam().status);
  EXPECT_EQ(layout.OutsideSnapshot(), before);
  EXPECT_EQ(layout.PackageFiles(), GetParam().expected_files);
}

// The expected result is this name without its leading slash: with a temp directory of /tmp, the
// file lands in the package as "tmp/zelq-absolute-target.txt".
std::string AbsoluteOutsideName() {
  return (fs::temp_directory_path() / "zelq-absolute-target.txt").string();
}

// A name of exactly `chars` characters made of `unit`, with a "/" after every 50 characters so
// no single component exceeds a file system's name limit.
std::string LongName(const std::string& unit, size_t chars) {
  std::string name;
  // Positions 51, 102 and so on become slashes and count towards the length. A unit may be several
  // bytes long: 50 three-byte characters make a component of 150 bytes. A length divisible by 51
  // would end in a slash and so name a folder.
  for (size_t i = 1; i <= chars; ++i) name += (i % 51 == 0) ? std::string("/") : unit;
  return name;
}

// Four times the cap in kTestLimits once inflated, yet far below it when packed, so a check on the
// archive's size would let it through.
ZipEntry Bomb() {
  ZipEntry entry = DosEntry("bomb.bin", std::string(64 * 1024, '\0'));
  entry.repeat = 256;  // 16 MiB of zeros, a few KiB packed
  return entry;
}

// The same folder name repeats, so the limit is shown to count entries and not distinct paths: 100
// pass and 101 fail. No file results either way.
std::vector<ZipEntry> ManyFolders(size_t count) {
  return std::vector<ZipEntry>(count, DosEntry("d/", "", 0x10));
}

// Names are cleaned, not refused: drive prefixes and leading slashes go, and so does everything up
// to the last parent step. A name that ends in ".." is skipped, and the package still succeeds. In
// LinkEntrySkipped the link is not created, so "link/sentinel.txt" lands in a real folder called
// "link". The length limit applies after cleaning and counts characters, not bytes, which is why
// "../" in front of a name of exactly the maximum length is accepted.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileZipTest,
    ::testing::Values(
        HostileCase{"DriveBackslash", {DosEntry("C:\\evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"DriveSlash", {DosEntry("D:/dir/evil.txt", "x")}, {{"dir/evil.txt", "x"}}},
        HostileCase{"DriveOfAnyCharacter", {DosEntry("\xe4\xb8\xad:evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"LeadingBackslash", {DosEntry("\\evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"LeadingSlashes", {DosEntry("///evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"UncName", {DosEntry("\\\\server\\share\\evil.txt", "x")},
                    {{"server/share/evil.txt", "x"}}},
        HostileCase{"AbsolutePath", {DosEntry(AbsoluteOutsideName(), "x")},
                    {{AbsoluteOutsideName().substr(1), "x"}}},
        HostileCase{"ParentChain", {DosEntry("../../../evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"ParentChainBackslash", {DosEntry("..\\..\\evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"DriveThenParents", {DosEntry("C:..\\..\\evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"InnerParentSteps", {DosEntry("a/b/../../../evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"InnerBackslashStep", {DosEntry("a\\..\\evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"MixedSeparatorStep", {DosEntry("a\\../evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"DotThenParent", {DosEntry("a/./../evil.txt", "x")}, {{"evil.txt", "x"}}},
        HostileCase{"TrailingParentSkipped", {DosEntry("a/..", "x"), DosEntry("ok.txt", "y")},
                    {{"ok.txt", "y"}}},
        HostileCase{"BareParentSkipped", {DosEntry("..", "x")}, {}},
        HostileCase{"ThreeDotsIsAName", {DosEntry(".../evil.txt", "x")}, {{".../evil.txt", "x"}}},
        HostileCase{"SiblingNamedLikeTheFolder", {DosEntry("../Fix2/sentinel.txt", "x")},
                    {{"Fix2/sentinel.txt", "x"}}},
        HostileCase{"LinkEntrySkipped",
                    {UnixEntry("link", "../Fix2", S_IFLNK | 0777),
                     UnixEntry("link/sentinel.txt", "x", S_IFREG | 0644)},
                    {{"link/sentinel.txt", "x"}}},
        HostileCase{"LinkEntryToAbsolutePathSkipped",
                    {UnixEntry("abs", "/etc/passwd", S_IFLNK | 0777)}, {}},
        // The link goes with the old package; the new one is unpacked into a folder of its own.
        HostileCase{"ExistingFolderLinkNotFollowed",
                    {DosEntry("out/sentinel.txt", "x"), DosEntry("ok.txt", "y")},
                    {{"ok.txt", "y"}, {"out/sentinel.txt", "x"}},
                    UnpackStatus::kOk,
                    [](const Layout& l) { fs::create_directory_symlink(l.sibling, l.package / "out"); }},
        HostileCase{"ExistingFileLinkReplaced",
                    {DosEntry("index.html", "new page")},
                    {{"index.html", "new page"}},
                    UnpackStatus::kOk,
                    [](const Layout& l) {
                      // Writing through this link would turn the outside sentinel's text into "new
                      // page", which the snapshot comparison would catch.
                      fs::create_symlink(l.outside / "sentinel.txt", l.package / "index.html");
                    }},
        HostileCase{"OverlongNameSkipped",
                    {DosEntry(LongName("a", kMaxEntryNameChars + 1), "x"),
                     DosEntry(LongName("b", kMaxEntryNameChars), "y")},
                    {{LongName("b", kMaxEntryNameChars), "y"}}},
        HostileCase{"OverlongAfterCleaningCountsCharacters",
                    {DosEntry("../" + LongName("\xe4\xb8\xad", kMaxEntryNameChars), "y"),
                     DosEntry(LongName("\xe4\xb8\xad", kMaxEntryNameChars + 1), "z")},
                    {{LongName("\xe4\xb8\xad", kMaxEntryNameChars), "y"}}},
        HostileCase{"BombStopsAtTheCapAndLeavesNothing",
                    {DosEntry("first.txt", "a"), Bomb(), DosEntry("after.txt", "b")},
                    {},
                    UnpackStatus::kLimitReached},
        HostileCase{"TooManyEntries", ManyFolders(kTestLimits.max_entries + 1), {},
                    UnpackStatus::kLimitReached},
        HostileCase{"EntryCapIsInclusive", ManyFolders(kTestLimits.max_entries), {}}),
    [](const auto& info) { return info.param.title; });

TEST(PackageUnpacker, BombIsCountedOnInflatedBytes) {
  Layout layout;
  ASSERT_TRUE(testing::WriteZip(layout.zip, {Bomb()}));
  UnpackReport report = UnpackPackage(layout.zip, layout.package, kTestLimits);
  EXPECT_EQ(report.status, UnpackStatus::kLimitReached);
  EXPECT_GT(report.bytes_inflated, kTestLimits.max_total_bytes);
  // The unpacker may run past the cap by at most 16384 bytes, so the count must lie above 4194304
  // and not exceed 4210688, although the entry would inflate to 16777216.
  EXPECT_LE(report.bytes_inflated, kTestLimits.max_total_bytes + 16384);
  EXPECT_FALSE(fs::exists(layout.package / "bomb.bin"));
}

// The return type needs the word "struct", because the function stat hides the type of the same
// name. The call's result is not looked at: a missing path gives a zeroed structure, with no mode
// bits and time 0.
struct stat StatOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST(PackageUnpacker, SubFoldersTimesAndAttributes) {
  Layout layout;
  ZipEntry unix_timed = UnixEntry("js/app.js", "var a = 1;", S_IFREG | 0644);
  // The modification time comes first, then the access time. This extra field takes the place of
  // the entry's DOS time.
  unix_timed.extra = testing::UnixTimeExtra(1600000000, 1600000100);
  std::vector<ZipEntry> entries = {
      DosEntry("index.html", "<html></html>"),
      DosEntry("img/", "", 0x10),
      DosEntry("img\\logo.png", "PNG", 0x21),
      DosEntry("css/deep/style.css", "body{}"),
      unix_timed,
      UnixEntry("js/ro.js", "ro", S_IFREG | 0444),
      UnixEntry("run.sh", "#!/bin/sh", S_IFREG | 0755),
      UnixEntry("empty/", "", S_IFDIR | 0755),
  };
  ASSERT_TRUE(testing::WriteZip(layout.zip, entries));
  UnpackReport report = UnpackPackage(layout.zip, layout.package);
  EXPECT_EQ(report.status, UnpackStatus::kOk);
  // Folders count only when they have an entry of their own: "img/" and "empty/" make 2, while
  // "js" and "css/deep" are created for their files and not counted. The other six entries are
  // files.
  EXPECT_EQ(report.files, 6u);
  EXPECT_EQ(report.folders, 2u);

  const fs::path& p = layout.package;
  EXPECT_EQ(ReadFile(p / "css/deep/style.css"), "body{}");
  EXPECT_EQ(ReadFile(p / "img/logo.png"), "PNG");
  EXPECT_TRUE(fs::is_directory(p / "empty"));

  // A DOS time carries no zone and is read as local time, so the expected value goes through
  // mktime. Months count from 0 and years from 1900; -1 lets mktime work out whether daylight
  // saving applies.
  std::tm local{};
  local.tm_hour = 12;
  local.tm_mday = 15;
  local.tm_mon = 5;
  local.tm_year = 2023 - 1900;
  local.tm_isdst = -1;
  EXPECT_EQ(StatOf(p / "index.html").st_mtime, std::mktime(&local));
  EXPECT_EQ(StatOf(p / "js/app.js").st_mtime, 1600000000);
  // Checked before anything here opens app.js, since reading a file can move its access time.
  EXPECT_EQ(StatOf(p / "js/app.js").st_atime, 1600000100);

  // Masks for owner, group and others together, so 0 means that nobody has the permission.
  auto write_bits = [&](const char* name) { return StatOf(p / name).st_mode & 0222; };
  auto exec_bits = [&](const char* name) { return StatOf(p / name).st_mode & 0111; };
  // Read-only comes from the DOS attribute here and from the Unix mode 0444 on the next line; both
  // have to clear the write bits.
  EXPECT_EQ(write_bits("img/logo.png"), 0u);
  EXPECT_EQ(write_bits("js/ro.js"), 0u);
  EXPECT_NE(write_bits("index.html"), 0u);
  EXPECT_NE(write_bits("js/app.js"), 0u);
  // The entry's mode is 0755, but execute permission is not carried over to the unpacked file.
  EXPECT_EQ(exec_bits("run.sh"), 0u);
}

// The first version has a read-only page and a file that the second version lacks. The second must
// replace the one despite its attribute and drop the other.
TEST(PackageUnpacker, NewPackageReplacesTheOldOneWhole) {
  Layout layout;
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "v1", 0x21), DosEntry("old/old.txt", "old")}));
  ASSERT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "v2", 0x21)}));
  ASSERT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  EXPECT_EQ(layout.PackageFiles(), (std::map<std::string, std::string>{{"index.html", "v2"}}));
  // PackageFiles lists files only, so an "old" folder left behind empty would escape the
  // comparison above.
  EXPECT_FALSE(fs::exists(layout.package / "old"));
  EXPECT_TRUE(layout.Leftovers().empty());
}

// Whatever makes a package fail, the folder keeps the package before it and nothing of the
// failed one stays anywhere, however often it is tried.
TEST(PackageUnpacker, FailedPackageLeavesNothingOfItself) {
  Layout layout;
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "v1")}));
  ASSERT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  // The small files come before the bomb, so they are already finished when the cap is reached and
  // must still be discarded.
  std::vector<ZipEntry> bomb_after_files;
  for (int i = 0; i < 3; ++i) bomb_after_files.push_back(DosEntry("part" + std::to_string(i) + ".txt", "finished before the cap"));
  bomb_after_files.push_back(Bomb());
  ASSERT_TRUE(testing::WriteZip(layout.zip, bomb_after_files));
  // Three rounds, because remains that pile up or disturb the next attempt would not show in a
  // single one.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(UnpackPackage(layout.zip, layout.package, kTestLimits).status, UnpackStatus::kLimitReached);
    EXPECT_EQ(layout.PackageFiles(), (std::map<std::string, std::string>{{"index.html", "v1"}}));
    EXPECT_TRUE(layout.Leftovers().empty());
  }
}

TEST(PackageUnpacker, WorkFolderOfAKilledRunIsRemoved) {
  Layout layout;
  // The name follows the pattern of the unpacker's work folders with a made-up ending. A change of
  // that pattern has to be made here too.
  const fs::path stale = layout.package.parent_path() / ".Fix.unpacking-abc123";
  // A nested folder with a file in it, so removing the stale folder takes a recursive delete.
  fs::create_directories(stale / "sub");
  WriteFile(stale / "sub" / "big.bin", std::string(1000, 'x'));
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "v1")}));
  ASSERT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  EXPECT_TRUE(layout.Leftovers().empty());
}

// Sets the plain data and the method only; packed bytes and flags keep their defaults. The callers
// use method 0, stored, and 8, deflate.
testing::RawEntry Packed(std::string name, std::string plain, std::uint16_t method) {
  testing::RawEntry entry;
  entry.name = std::move(name);
  entry.plain = std::move(plain);
  entry.method = method;
  return entry;
}

// The comment follows the end record and the prefix stands in front of the first entry. The last
// flag matters only with a prefix: it decides whether the recorded offsets count those bytes.
testing::RawZipOptions Shape(bool zip64, std::string comment = {}, std::string prefix = {},
                             bool offsets_from_file_start = false) {
  testing::RawZipOptions options;
  options.zip64 = zip64;
  options.comment = std::move(comment);
  options.prefix = std::move(prefix);
  options.offsets_from_file_start = offsets_from_file_start;
  return options;
}

// Entries of methods other than stored and deflate, and enciphered ones, fail the package with
// their own reason instead of being written out still packed.
struct MethodCase {
  std::string title;
  std::uint16_t method;
  // The general purpose flags of the ZIP format; bit 0 marks an enciphered entry.
  std::uint16_t flags;
  // The bytes placed in the archive as they are, so no compressor for the method is needed.
  std::string packed;
  UnpackStatus status;
};
void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.title; }
class UnpackableMethodTest : public ::testing::TestWithParam<MethodCase> {};

// An older package is unpacked first, so the test can tell "kept the old one" from "wrote nothing
// at all".
TEST_P(UnpackableMethodTest, FailsThePackageAndLeavesNothing) {
  Layout layout;
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "v1")}));
  ASSERT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  const MethodCase& c = GetParam();
  testing::RawEntry odd{"odd.bin", "what the entry holds unpacked", c.method, c.packed, c.flags};
  // The odd entry sits between two ordinary ones: a page "v2" that could already have been
  // written, and a file that could wrongly be unpacked after the failure.
  testing::WriteBytes(layout.zip, testing::RawZip({Packed("index.html", "v2", 0), odd, Packed("after.txt", "after", 8)}));

  UnpackReport report = UnpackPackage(layout.zip, layout.package);

  EXPECT_EQ(report.status, c.status);
  // The method number is reported only when the method is the reason; for an enciphered entry it
  // is not checked.
  if (c.status == UnpackStatus::kUnsupportedMethod) {
    EXPECT_EQ(report.method, c.method);
  }
  EXPECT_EQ(layout.PackageFiles(), (std::map<std::string, std::string>{{"index.html", "v1"}}));
  EXPECT_TRUE(layout.Leftovers().empty());
}

// Lengths are given explicitly because the Lzma bytes contain zeros, which would end a plain C
// string early. The enciphered cases use methods 8 and 0, which unpack otherwise, so the flag
// alone must fail them.
INSTANTIATE_TEST_SUITE_P(
    Methods, UnpackableMethodTest,
    ::testing::Values(
        MethodCase{"Bzip2", 12, 0, std::string("BZh91AY&SY\x12\x34\x56\x78 packed", 22), UnpackStatus::kUnsupportedMethod},
        MethodCase{"Lzma", 14, 2, std::string("\x10\x02\x05\x00\x5d\x00\x00\x10\x00 packed", 16), UnpackStatus::kUnsupportedMethod},
        MethodCase{"Zstd", 93, 0, std::string("\x28\xb5\x2f\xfd packed", 11), UnpackStatus::kUnsupportedMethod},
        MethodCase{"Imploded", 6, 0, "imploded bytes", UnpackStatus::kUnsupportedMethod},
        MethodCase{"EncipheredDeflate", 8, 1, std::string(40, '\x5a'), UnpackStatus::kEnciphered},
        MethodCase{"EncipheredStored", 0, 1, std::string(41, '\x5a'), UnpackStatus::kEnciphered}),
    [](const auto& info) { return info.param.title; });

// Archives of every shape the format allows for the same two files.
struct ShapeCase {
  std::string title;
  testing::RawZipOptions options;
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.title; }
class ArchiveShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ArchiveShapeTest, Unpacks) {
  Layout layout;
  // A long run of one letter for the deflated entry; the picture beside it is stored, so both ways
  // of packing are read in each archive shape.
  const std::string page = "<html>" + std::string(3000, 'w') + "</html>";
  testing::WriteBytes(layout.zip, testing::RawZip({Packed("index.html", page, 8), Packed("img/logo.png", "PNG", 0)},
                                                  GetParam().options));
  UnpackReport report = UnpackPackage(layout.zip, layout.package);
  EXPECT_EQ(report.status, UnpackStatus::kOk);
  EXPECT_EQ(layout.PackageFiles(), (std::map<std::string, std::string>{{"index.html", page}, {"img/logo.png", "PNG"}}));
}

std::string Comment(std::size_t size) {
  // Holds the end record's signature, as a hostile or careless comment may.
  std::string comment(size, 'c');
  // Swaps four bytes for four, so the length stays as asked. The fixed part of the end record is
  // 22 bytes, which puts this false signature 72 bytes after the true one: a search backwards from
  // the end of the file meets the false one first and has to reject it.
  if (size >= 100) comment.replace(50, 4, "PK\x05\x06");
  return comment;
}

// 65535 is the longest comment a 16-bit length field can express. With a stub of 4096 bytes in
// front, offsets may or may not include it, so the unpacker has to find out where the archive
// begins before it can trust them.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ArchiveShapeTest,
    ::testing::Values(ShapeCase{"Plain", Shape(false)},
                      ShapeCase{"Zip64", Shape(true)},
                      ShapeCase{"LongestComment", Shape(false, Comment(65535))},
                      ShapeCase{"Zip64WithLongestComment", Shape(true, Comment(65535))},
                      ShapeCase{"StubInFront", Shape(false, "", std::string(4096, 's'))},
                      ShapeCase{"Zip64StubInFront", Shape(true, "", std::string(4096, 's'))},
                      ShapeCase{"StubCountedInOffsets", Shape(false, "", std::string(4096, 's'), true)},
                      ShapeCase{"Zip64StubCountedInOffsets", Shape(true, "", std::string(4096, 's'), true)}),
    [](const auto& info) { return info.param.title; });

TEST(PackageUnpacker, MissingPackageFolderIsCreated) {
  Layout layout;
  // Layout creates the folder, so it is removed again to match a slot that has never been
  // unpacked.
  fs::remove_all(layout.package);
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", "x")}));
  EXPECT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  EXPECT_EQ(ReadFile(layout.package / "index.html"), "x");
}

TEST(PackageUnpacker, NotAZip) {
  Layout layout;
  WriteFile(layout.zip, "<html>an error page, not a package</html>");
  EXPECT_EQ(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kNotAZip);
  // An archive that is absent gets the same status as one with the wrong content.
  EXPECT_EQ(UnpackPackage(layout.root / "missing.zip", layout.package).status, UnpackStatus::kNotAZip);
  EXPECT_TRUE(layout.PackageFiles().empty());
}

TEST(PackageUnpacker, DamagedEntryFailsTheWholePackage) {
  Layout layout;
  std::mt19937 random(7);
  std::string payload(20000, 'z');
  // Random letters hold about 4.7 bits each, so the packed data stays above 11000 bytes and the
  // range altered below lies well inside it. A run of equal letters would shrink to a few dozen
  // bytes. The fixed seed gives the same text on each run.
  for (char& c : payload) c = static_cast<char>('a' + random() % 26);
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("bad.txt", payload), DosEntry("good.txt", "fine")}));
  // Flip bytes in the middle of the first entry's packed data.
  std::string bytes = ReadFile(layout.zip);
  // XOR with a value other than zero is certain to change each of the 60 bytes.
  for (size_t i = 200; i < 260; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteFile(layout.zip, bytes);
  UnpackReport report = UnpackPackage(layout.zip, layout.package);
  EXPECT_EQ(report.status, UnpackStatus::kEntryFailed);
  // The undamaged "good.txt" is not kept either.
  EXPECT_TRUE(layout.PackageFiles().empty());
  EXPECT_TRUE(layout.Leftovers().empty());
}

// An entry whose data does not agree with the size or the CRC-32 the directory gives fails the
// package: data longer than said stops at the size, shorter or altered data at its end.
struct DisagreementCase {
  std::string title;
  int entry;                   // 0 deflated, 1 stored
  std::size_t field;           // offset of the changed value in the entry's directory record
  std::int64_t add;            // added to the value
};
void PrintTo(const DisagreementCase& c, std::ostream* out) { *out << c.title; }
class DirectoryDisagreesTest : public ::testing::TestWithParam<DisagreementCase> {};

TEST_P(DirectoryDisagreesTest, FailsThePackage) {
  Layout layout;
  const DisagreementCase& c = GetParam();
  std::string bytes = testing::RawZip({Packed("index.html", "<html>" + std::string(3000, 'w') + "</html>", 8),
                                       Packed("logo.png", std::string(100, 'p'), 0)});
  // This signature starts a record of the central directory, and the loop below moves on to the
  // second record when the stored entry is wanted. Only the directory is altered; the local
  // headers keep the true values.
  std::size_t record = bytes.find("PK\x01\x02");
  for (int i = 0; i < c.entry; ++i) record = bytes.find("PK\x01\x02", record + 1);
  ASSERT_NE(record, std::string::npos);
  std::uint32_t value = 0;
  // ZIP numbers are little-endian, so the bytes are taken from the last to the first.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[record + c.field + i]);
  // The cast wraps modulo 2^32, so adding 1 to a CRC of 0xFFFFFFFF gives 0. Four bytes replace
  // four, which keeps the rest of the archive at its offsets.
  bytes.replace(record + c.field, 4, testing::Le(static_cast<std::uint32_t>(value + c.add), 4));
  testing::WriteBytes(layout.zip, bytes);

  UnpackReport report = UnpackPackage(layout.zip, layout.package);

  EXPECT_EQ(report.status, UnpackStatus::kEntryFailed);
  EXPECT_TRUE(layout.PackageFiles().empty());
  EXPECT_TRUE(layout.Leftovers().empty());
}

// In a directory record the CRC-32 is at offset 16 and the unpacked size at 24. The stored entry
// holds 100 bytes, so -1 declares 99 and 1 declares 101; for the deflated page of 3013 bytes it is
// 3012 and 3014.
INSTANTIATE_TEST_SUITE_P(
    Fields, DirectoryDisagreesTest,
    ::testing::Values(DisagreementCase{"DeflatedLongerThanSaid", 0, 24, -1},
                      DisagreementCase{"DeflatedShorterThanSaid", 0, 24, 1},
                      DisagreementCase{"DeflatedWrongCrc", 0, 16, 1},
                      DisagreementCase{"StoredLongerThanSaid", 1, 24, -1},
                      DisagreementCase{"StoredShorterThanSaid", 1, 24, 1},
                      DisagreementCase{"StoredWrongCrc", 1, 16, 1}),
    [](const auto& info) { return info.param.title; });

TEST(PackageUnpacker, TruncatedZipFails) {
  Layout layout;
  ASSERT_TRUE(testing::WriteZip(layout.zip, {DosEntry("index.html", std::string(5000, 'x'))}));
  std::string bytes = ReadFile(layout.zip);
  // The end record stands at the end of the file, so the first half has lost it. The test asks
  // only for a failure, not for a particular status.
  WriteFile(layout.zip, bytes.substr(0, bytes.size() / 2));
  EXPECT_NE(UnpackPackage(layout.zip, layout.package).status, UnpackStatus::kOk);
  EXPECT_TRUE(layout.PackageFiles().empty());
}

struct CleanCase {
  std::string raw;
  // No value means that the entry has no usable name and is skipped.
  std::optional<std::string> cleaned;
};
// PrintToString quotes the name and escapes bytes that cannot be shown, such as 0xFF.
std::ostream& operator<<(std::ostream& out, const CleanCase& c) { return out << ::testing::PrintToString(c.raw); }
class CleanEntryNameTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanEntryNameTest, Cleans) { EXPECT_EQ(CleanEntryName(GetParam().raw), GetParam().cleaned); }

// Parent steps are not resolved: "a/b\\../c" becomes "c", not "a/c", since all before the step is
// dropped. Drive prefixes are removed repeatedly, so "C:\\D:\\x" leaves "x". A byte that is not
// valid UTF-8 turns into "?", and a closing slash is kept because it marks a folder.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanEntryNameTest,
    ::testing::Values(CleanCase{"index.html", "index.html"}, CleanCase{"css\\a.css", "css/a.css"},
                      CleanCase{"C:\\D:\\x", "x"}, CleanCase{"/..\\x", "x"},
                      CleanCase{"a/b\\../c", "c"}, CleanCase{"a/..", std::nullopt},
                      CleanCase{"..", std::nullopt}, CleanCase{"a/../", "" },
                      CleanCase{"\xff.txt", "?.txt"}, CleanCase{"dir/", "dir/"}));

}  // namespace
}  // namespace zelq
