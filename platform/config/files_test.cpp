/*
 * Tests for the file helpers that the header declares. A write through a symbolic link must
 * replace the link's target, keep the link, leave the target with mode 0600 and leave no temporary
 * file behind. A missing file's error must name the path together with the system's error text.
 */
#include "platform/config/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <gtest/gtest.h>

namespace cvql::config {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesTargetAndFollowsLinks) {
  // The process id keeps runs from sharing a directory, and remove_all clears anything left over
  // from an earlier run with the same id.
  fs::path dir = fs::temp_directory_path() / ("cvql-files-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string target = (dir / "real.yaml").string();
  std::string link = (dir / "link.yaml").string();
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);

  ASSERT_TRUE(WriteFileAtomic(link, "new content").has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  auto text = ReadFile(target);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "new content");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The file was first created by ofstream under the umask, so this checks that the write set
  // owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the two names remain: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

TEST(ReadFile, MissingFileNamesThePath) {
  auto text = ReadFile("/nonexistent/x.yaml");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "open /nonexistent/x.yaml: No such file or directory");
}

}  // namespace
}  // namespace cvql::config
