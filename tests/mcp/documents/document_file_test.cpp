// Which files are documents and how they load: canonical, byte-exact containment in
// the chosen folders (links and ".." that lead out are outside), the supported
// extensions, the size limit checked before any read, and the pid of a document.

#include "mcp/documents/document_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_hash.h"
#include "support/temp_dir.h"

namespace korvane::mcp::documents {
namespace {

namespace fs = std::filesystem;

// Checks the path rules on plain strings first, then loads real files below a temporary folder,
// and ends with the document hashes. The DocumentFileTest fixture makes a chosen folder, a light
// folder nested in it and one outside; its tests write files with this helper and load them
// through folders_, where the first entry holding the file decides whether it is light. PDF
// loading depends on an extractor function passed to load. Binary mode keeps the bytes on disk
// equal to the string, which the size checks rely on.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(ChosenFoldersTest, SupportedExtensionsAndNoteWords) {
  // Case is ignored and the whole extension must match, so "x.mdx" fails. A name that is just
  // ".md" counts as having no extension, and "md" has no dot.
  const std::pair<std::string_view, bool> files[] = {
      {"notes.MD", true},   {"notes.Markdown", true}, {"a.md", true},   {".md", false},
      {".txt", false},      {"x.rst", true},          {"x.org", true},  {"x.adoc", true},
      {"x.TeX", true},      {"x.pdf", false},         {"x.mdx", false}, {"md", false},
      {"a.markdown", true}, {"x.docx", false},
  };
  for (const auto& [path, supported] : files) {
    EXPECT_EQ(isSupportedDocumentFile(path, false), supported) << path;
  }
  // The second argument admits PDF files; with false, as in the table above, "x.pdf" is refused.
  EXPECT_TRUE(isSupportedDocumentFile("report.PDF", true));

  const std::vector<std::string> words = {"plan"};
  // A word must stand whole between separators such as '-', '.', '_' or a space, in any case.
  // "planning" and "plans" merely begin with it and do not match.
  const std::pair<std::string_view, bool> notes[] = {
      {"project-plan", true}, {"Plan.2025", true}, {"my_PLAN notes", true}, {"planning", false},
      {"plans", false},       {"", false},         {"--plan--", true},
  };
  for (const auto& [name, matches] : notes) {
    EXPECT_EQ(noteNameMatchesWords(words, name), matches) << name;
  }
  // An empty word list matches nothing, not everything.
  EXPECT_FALSE(noteNameMatchesWords({}, "plan"));
}

TEST(ChosenFoldersTest, ContainmentIsByteExactBelowTheFolder) {
  EXPECT_TRUE(pathIsBelow("/docs/a.md", "/docs"));
  // A shared prefix is not enough: the byte after the folder must be a slash.
  EXPECT_FALSE(pathIsBelow("/docsx/a.md", "/docs"));
  EXPECT_FALSE(pathIsBelow("/docs", "/docs"));
  EXPECT_FALSE(pathIsBelow("/Docs/a.md", "/docs"));
  // A backslash is a byte of a file name here, not a separator.
  EXPECT_FALSE(pathIsBelow("/docs\\a.md", "/docs"));
  // The root already ends in its slash, so asking for another one after it would put every file
  // outside.
  EXPECT_TRUE(pathIsBelow("/a.md", "/"));
  EXPECT_FALSE(pathIsBelow("/", "/"));

  // An entry is a plain path or "light", a tab and the path; the prefix is stripped before the
  // path is used.
  EXPECT_EQ(parseFolderEntry("light\t/x").path, "/x");
  EXPECT_TRUE(parseFolderEntry("light\t/x").light);
  // A prefix with no path after it does not count as a light entry.
  EXPECT_FALSE(parseFolderEntry("light\t").light);
  EXPECT_FALSE(parseFolderEntry("/light").light);
}

class DocumentFileTest : public ::testing::Test {
 protected:
  DocumentFileTest() {
    fs::create_directories(root_ / "full" / "light");
    fs::create_directories(root_ / "outside");
    // Loaded files are compared by canonical path, byte for byte. If the temporary folder is
    // reached through a link, the uncanonical form would not match.
    full_ = fs::canonical(root_ / "full").string();
    // The parent stands before its nested light folder on purpose; the test on the light flag
    // swaps the two.
    folders_ = {full_, "light\t" + full_ + "/light"};
  }

  // Without an extractor the default null pointer applies, and PDF files are refused as
  // unsupported.
  Result<DocumentFile> load(const std::string& path, PdfTextExtractor pdf = nullptr) {
    return loadDocumentFile(folders_, path, pdf);
  }

  korvane::testing::TempDir root_;
  std::string full_;
  std::vector<std::string> folders_;
};

TEST_F(DocumentFileTest, LoadsAFileWithItsMetadata) {
  writeFile(root_ / "full" / "a.md", "# A\nbody\n");
  struct stat info{};
  ASSERT_EQ(::stat((root_ / "full" / "a.md").c_str(), &info), 0);

  // A relative route through ".." that stays inside loads under the canonical path.
  auto loaded = load((root_ / "full" / "light" / ".." / "a.md").string());
  ASSERT_TRUE(loaded) << errorName(loaded.error());
  EXPECT_EQ(loaded->path, full_ + "/a.md");
  EXPECT_EQ(loaded->text, "# A\nbody\n");
  // Four bytes for "# A\n" and five for "body\n".
  EXPECT_EQ(loaded->size, 9);
  // The modification time is kept in whole seconds.
  EXPECT_EQ(loaded->modified, info.st_mtim.tv_sec);
  EXPECT_FALSE(loaded->light);
  EXPECT_FALSE(loaded->pdf);

  // The pid of a listed path (folder + '/' + name) is the pid of the loaded one.
  EXPECT_EQ(documentPid(full_ + "/" + "a.md"), documentPid(loaded->path));
}

TEST_F(DocumentFileTest, TheFirstFolderThatHoldsTheFileDecidesLight) {
  writeFile(root_ / "full" / "light" / "b.txt", "text");
  auto loaded = load((root_ / "full" / "light" / "b.txt").string());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->light);  // the full parent is listed first

  // With the order reversed, the same unchanged file becomes light.
  folders_ = {"light\t" + full_ + "/light", full_};
  loaded = load((root_ / "full" / "light" / "b.txt").string());
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->light);
}

TEST_F(DocumentFileTest, RefusesWhatIsNotADocumentOfAChosenFolder) {
  writeFile(root_ / "outside" / "secret.md", "secret");
  writeFile(root_ / "full" / "image.png", "png");
  // The supported extension makes sure the refusal comes from this being a directory and not from
  // its name.
  fs::create_directories(root_ / "full" / "dir.md");
  fs::create_symlink(root_ / "outside" / "secret.md", root_ / "full" / "link.md");
  fs::create_symlink(root_ / "outside", root_ / "full" / "linkdir");
  // Shares the prefix "full" with the chosen folder, so a comparison without the separator would
  // let its file in.
  fs::create_directories(root_ / "fullx");
  writeFile(root_ / "fullx" / "n.md", "n");
  // Opening a pipe for reading blocks until something writes to it, so the loader has to look at
  // the file type before it opens the file.
  ASSERT_EQ(::mkfifo((root_ / "full" / "pipe.md").c_str(), 0600), 0);

  // Containment is judged on the resolved target, so links and ".." routes to the outside folder
  // give the same error as the direct path. A path that does not exist, or an empty one, is
  // reported as not found, and the chosen folder itself does not count as lying inside.
  const std::pair<std::string, Error> cases[] = {
      {(root_ / "full" / "missing.md").string(), Error::FileNotFound},
      {(root_ / "outside" / "secret.md").string(), Error::NotInAChosenFolder},
      {(root_ / "full" / ".." / "outside" / "secret.md").string(), Error::NotInAChosenFolder},
      {(root_ / "full" / "link.md").string(), Error::NotInAChosenFolder},
      {(root_ / "full" / "linkdir" / "secret.md").string(), Error::NotInAChosenFolder},
      {(root_ / "fullx" / "n.md").string(), Error::NotInAChosenFolder},
      {full_, Error::NotInAChosenFolder},
      {(root_ / "full" / "dir.md").string(), Error::NotAFile},
      {(root_ / "full" / "pipe.md").string(), Error::NotAFile},
      {(root_ / "full" / "image.png").string(), Error::UnsupportedFileType},
      {"", Error::FileNotFound},
  };
  for (const auto& [path, error] : cases) {
    auto loaded = load(path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error(), error) << path << ": " << errorName(loaded.error());
  }
}

TEST_F(DocumentFileTest, SizeLimitAndBytesAsTheyAre) {
  // The limit is exclusive: one byte less loads, exactly the limit is refused.
  writeFile(root_ / "full" / "under.md", std::string(kDocumentFileLimit - 1, 'x'));
  writeFile(root_ / "full" / "at.md", std::string(kDocumentFileLimit, 'x'));
  // Invalid UTF-8 in a text file is no reason to refuse it; the bytes must arrive unchanged.
  writeFile(root_ / "full" / "bad.md", "\xFF\xFE\x80 not UTF-8");
  EXPECT_TRUE(load((root_ / "full" / "under.md").string()));
  auto at = load((root_ / "full" / "at.md").string());
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error(), Error::FileTooLarge);
  auto bad = load((root_ / "full" / "bad.md").string());
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->text, "\xFF\xFE\x80 not UTF-8");

  // A sparse file far beyond the limit is refused before any read.
  {
    // The inner block closes the stream, so the empty file exists and is no longer open when it is
    // resized.
    std::ofstream huge(root_ / "full" / "huge.md", std::ios::binary);
  }
  // 3 << 30 is 3 GiB, which does not fit a 32-bit int, hence the wider type. Resizing extends the
  // file without writing the data.
  fs::resize_file(root_ / "full" / "huge.md", std::uintmax_t{3} << 30);
  auto huge = load((root_ / "full" / "huge.md").string());
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), Error::FileTooLarge);
}

// Stands in for a PDF extractor and picks its result by file name. The text comes back in a malloc
// buffer without a terminating zero, so its length travels separately; null means failure.
char* extractText(const char* path, std::uint64_t* length) {
  const std::string_view p(path);
  // The byte C3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so "bad.pdf" yields
  // invalid text.
  const char* text = p.ends_with("broken.pdf") ? nullptr
                     : p.ends_with("bad.pdf")  ? "\xC3("
                                               : "extracted";
  if (text == nullptr) return nullptr;
  *length = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(*length));
  std::memcpy(out, text, *length);
  return out;
}

TEST_F(DocumentFileTest, PdfFilesLoadOnlyThroughAnExtractor) {
  for (const char* name : {"report.pdf", "broken.pdf", "bad.pdf"}) {
    writeFile(root_ / "full" / name, "%PDF-1.4 binary");
  }
  const std::string report = (root_ / "full" / "report.pdf").string();
  auto without = load(report);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), Error::UnsupportedFileType);

  auto with = load(report, &extractText);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->text, "extracted");
  // The size is that of the PDF on disk, 15 bytes, not of the nine extracted characters.
  EXPECT_EQ(with->size, 15);
  EXPECT_TRUE(with->pdf);
  // No text and invalid text end in the same error. Unlike a plain text file, extracted text has
  // to be valid UTF-8.
  for (const char* name : {"broken.pdf", "bad.pdf"}) {
    auto failed = load((root_ / "full" / name).string(), &extractText);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::FileNotReadable) << name;
  }
}

TEST(DocumentHashTest, PidAndTextHash) {
  // SHA-256("memory:Plans"), first 16 bytes.
  const std::string pid = documentPid("memory:Plans");
  // Sixteen bytes written as two hex digits each.
  EXPECT_EQ(pid.size(), 32u);
  EXPECT_TRUE(isPidText(pid));
  EXPECT_EQ(textHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The pid is the first 32 of the 64 digits that textHash gives for the same text.
  EXPECT_EQ(documentPid(""), "e3b0c44298fc1c149afbf4c8996fb924");
  // Refused in turn: nothing, upper-case digits, 31 digits, and the right length with a quote as
  // the last character.
  for (std::string_view bad :
       {"", "E3B0C44298FC1C149AFBF4C8996FB924", "e3b0c44298fc1c149afbf4c8996fb92",
        "e3b0c44298fc1c149afbf4c8996fb92'"}) {
    EXPECT_FALSE(isPidText(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvane::mcp::documents
