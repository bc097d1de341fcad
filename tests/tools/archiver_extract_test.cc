// Extraction by the built kestle program from hand-made hostile archives:
// planted symbolic links are replaced, not followed; set-user-ID and
// world-writable bits of a member are not given to the file; a member path
// that leaves the directory is reduced to its last component.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kestle = QUARN_FIXTURES "/../bin/kestle";

std::string field(const std::string &text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

// One member: a 60-byte header (name, date, owner, group, mode in octal,
// size, "`\n") and the data padded to an even length.
std::string member(const std::string &name, const std::string &mode, const std::string &data) {
  std::string out = field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field(mode, 8) +
                    field(std::to_string(data.size()), 10) + "`\n" + data;
  if (data.size() % 2) out += "\n";
  return out;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class HostileExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestle-extract-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
  void write(const std::string &name, const std::string &bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  // Runs kestle in the directory; its standard error goes to "err".
  int run(const std::string &arguments) {
    std::string command = "cd '" + dir + "' && '" + kestle + "' " + arguments + " 2>err";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir;
};

TEST_F(HostileExtraction, LinksAreReplacedAndDangerousBitsDropped) {
  write("lib.a", "!<arch>\n" + member("evil.txt/", "104777", "data\n") + member("plain.txt/", "100640", "ok\n"));
  write("victim", "keep");
  ASSERT_EQ(symlink("victim", (dir + "/evil.txt").c_str()), 0);
  ASSERT_EQ(run("x lib.a"), 0) << read_file(dir + "/err");
  EXPECT_EQ(read_file(dir + "/victim"), "keep");
  struct stat status;
  ASSERT_EQ(lstat((dir + "/evil.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0775u);
  EXPECT_EQ(read_file(dir + "/evil.txt"), "data\n");
  ASSERT_EQ(stat((dir + "/plain.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(HostileExtraction, PathsOutOfTheDirectoryAreCut) {
  // A long name from the "//" table ("name/\n", padded to even) may hold "../".
  std::string table = "../escape_from_here.txt/\n";
  table += "\n";
  write("lib.a", "!<arch>\n" + field("//", 16) + std::string(32, ' ') + field(std::to_string(table.size()), 10) +
                     "`\n" + table + member("/0", "100644", "out\n"));
  ASSERT_EQ(run("x lib.a"), 0);
  EXPECT_EQ(read_file(dir + "/err"),
            kestle + ": illegal output pathname for archive member: ../escape_from_here.txt, "
            "using 'escape_from_here.txt' instead\n");
  EXPECT_EQ(read_file(dir + "/escape_from_here.txt"), "out\n");

  // A short name ends at its first "/": "../x/" reads as "..", which names
  // no file that can be written.
  write("dots.a", "!<arch>\n" + member("../x/", "100644", "out\n"));
  EXPECT_EQ(run("x dots.a"), 1);
  EXPECT_EQ(read_file(dir + "/err"),
            kestle + ": illegal output pathname for archive member: .., using '..' instead\n..: Is a directory\n");
}

TEST_F(HostileExtraction, ASizePastTheEndFailsAndLeavesNoPartialFile) {
  write("lib.a", "!<arch>\n" + field("cut.txt/", 16) + field("0", 12) + field("0", 6) + field("0", 6) +
                     field("100644", 8) + field("100000", 10) + "`\nshort");
  EXPECT_EQ(run("x lib.a"), 1);
  EXPECT_NE(access((dir + "/cut.txt").c_str(), F_OK), 0);
  EXPECT_EQ(read_file(dir + "/err"), kestle + ": lib.a: malformed archive\n");
}

}  // namespace
