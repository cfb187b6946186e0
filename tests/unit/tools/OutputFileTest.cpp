// Output files of the programs (--bin, --flash-out): regular files are
// replaced whole, links are written through, and devices, FIFOs and
// standard output are written where they are, without waiting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/common/OutputFile.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kBytes = {'n', 'e', 'w', 0x00, 0xFF, '\n'};

class OutputFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("outputfile_" + std::to_string(random()));
        fs::create_directories(m_dir / "a");
        fs::create_directories(m_dir / "b");
        m_umask = umask(022);
    }
    void TearDown() override {
        umask(m_umask);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    static void Write(const std::string& path, const std::string& content, mode_t mode) {
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static std::vector<std::uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // The names in a folder: no temporary file is left behind.
    std::vector<std::string> Names(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir / folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool Put(const std::string& path, std::string& error) {
        return WriteFileAtomically(path, kBytes, error);
    }

    fs::path m_dir;
    mode_t m_umask = 022;
};

TEST_F(OutputFileTest, RegularFileIsReplacedAndKeepsItsMode) {
    const std::string path = Path("a/out.bin");
    Write(path, "an older and longer content", 0640);
    std::string error;
    ASSERT_TRUE(Put(path, error)) << error;
    EXPECT_EQ(Read(path), kBytes);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Names("a"), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, NewFileIs0644LessTheUmask) {
    for (const auto& [mask, mode] :
         std::vector<std::pair<mode_t, mode_t>>{{022, 0644}, {077, 0600}, {0, 0644}, {027, 0640}}) {
        const std::string path = Path("a/new" + std::to_string(mask) + ".bin");
        umask(mask);
        std::string error;
        ASSERT_TRUE(Put(path, error)) << error;
        EXPECT_EQ(Read(path), kBytes);
        EXPECT_EQ(ModeOf(path), mode) << "umask " << mask;
    }
    umask(022);
    EXPECT_EQ(Names("a").size(), 4u);
}

// The link stays; what it leads to gets the bytes, replaced in its own
// folder with its mode kept.
TEST_F(OutputFileTest, SymlinksAreWrittenThrough) {
    struct LinkCase {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        bool targetExists;
    };
    const std::string real = Path("b/real.bin");
    const std::vector<LinkCase> cases = {
        {"Relative", {{"a/out.bin", "../b/real.bin"}}, true},
        {"Absolute", {{"a/out.bin", real}}, true},
        {"Chain", {{"a/out.bin", "hop.bin"}, {"a/hop.bin", "../b/real.bin"}}, true},
        {"Dangling", {{"a/out.bin", "../b/real.bin"}}, false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "a");
        fs::remove_all(m_dir / "b");
        fs::create_directories(m_dir / "a");
        fs::create_directories(m_dir / "b");
        if (c.targetExists) {
            Write(real, "old", 0600);
        }
        for (const auto& [link, content] : c.links) {
            ASSERT_EQ(symlink(content.c_str(), Path(link).c_str()), 0);
        }
        std::string error;
        ASSERT_TRUE(Put(Path("a/out.bin"), error)) << error;
        for (const auto& [link, content] : c.links) {
            EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
            EXPECT_EQ(fs::read_symlink(Path(link)).string(), content);
        }
        EXPECT_EQ(Read(real), kBytes);
        EXPECT_EQ(ModeOf(real), c.targetExists ? 0600u : 0644u);
        EXPECT_EQ(Names("b"), std::vector<std::string>{"real.bin"});
        EXPECT_EQ(Names("a").size(), c.links.size());
    }
}

TEST_F(OutputFileTest, LinkLoopAndFolderAreRefused) {
    ASSERT_EQ(symlink("two", Path("a/one").c_str()), 0);
    ASSERT_EQ(symlink("one", Path("a/two").c_str()), 0);
    std::string error;
    EXPECT_FALSE(Put(Path("a/one"), error));
    EXPECT_NE(error.find(Path("a/one")), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(Path("a/one")));
    EXPECT_TRUE(fs::is_symlink(Path("a/two")));

    error.clear();
    EXPECT_FALSE(Put(Path("b"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(Path("b")));
    EXPECT_TRUE(Names("b").empty());
    EXPECT_EQ(Names("a").size(), 2u);
}

// A FIFO is written through when a program reads it, directly or behind a
// link, and refused at once when none does.
TEST_F(OutputFileTest, FifoIsWrittenWhereItIs) {
    const std::string fifo = Path("b/pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("../b/pipe", Path("a/out.bin").c_str()), 0);
    for (const std::string& path : {fifo, Path("a/out.bin")}) {
        SCOPED_TRACE(path);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string error;
        EXPECT_TRUE(Put(path, error)) << error;
        std::vector<std::uint8_t> got(64);
        const ssize_t size = read(reader, got.data(), got.size());
        close(reader);
        ASSERT_GE(size, 0);
        got.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(got, kBytes);
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    }
    // No reader: no waiting for one, and the FIFO stays.
    std::string error;
    EXPECT_FALSE(Put(Path("a/out.bin"), error));
    EXPECT_NE(error.find("no program is reading it"), std::string::npos) << error;
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(Names("b"), std::vector<std::string>{"pipe"});
    EXPECT_EQ(Names("a"), std::vector<std::string>{"out.bin"});
}

// A device is written, never replaced: a null device of the test's own
// where the test may make one (as root), else the system's, which a plain
// user cannot replace anyway.
TEST_F(OutputFileTest, DeviceIsWrittenNotReplaced) {
    std::string device = Path("b/null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        if (geteuid() == 0) {
            GTEST_SKIP() << "no device node can be made here";
        }
        device = "/dev/null";
    }
    ASSERT_EQ(symlink(device.c_str(), Path("a/out.bin").c_str()), 0);
    for (const std::string& path : {device, Path("a/out.bin")}) {
        std::string error;
        EXPECT_TRUE(Put(path, error)) << error;
        EXPECT_EQ(fs::status(device).type(), fs::file_type::character) << path;
    }
    EXPECT_TRUE(fs::is_symlink(Path("a/out.bin")));
    EXPECT_EQ(Names("a"), std::vector<std::string>{"out.bin"});
    if (device != "/dev/null") {
        EXPECT_EQ(Names("b"), std::vector<std::string>{"null"});
    }
}

// Standard output as "-" and as the open file behind /proc/self/fd (what
// /dev/stdout leads to): the bytes go to the open file, and the names stay.
TEST_F(OutputFileTest, StandardOutputIsWrittenWhereItGoes) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string fdLink = Path("a/stdout");
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(), fdLink.c_str()), 0);

    std::fflush(stdout);
    const int savedOutput = dup(STDOUT_FILENO);
    ASSERT_GE(savedOutput, 0);
    ASSERT_GE(dup2(pipeEnds[1], STDOUT_FILENO), 0);
    std::string dashError;
    const bool dash = Put("-", dashError);
    const bool dashIsOutput = IsStandardOutput("-");
    std::string linkError;
    const bool viaLink = Put(fdLink, linkError);
    const bool linkIsOutput = IsStandardOutput(fdLink);
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(pipeEnds[1]);

    std::vector<std::uint8_t> got(64);
    const ssize_t size = read(pipeEnds[0], got.data(), got.size());
    close(pipeEnds[0]);
    EXPECT_TRUE(dash) << dashError;
    EXPECT_TRUE(viaLink) << linkError;
    EXPECT_TRUE(dashIsOutput);
    EXPECT_TRUE(linkIsOutput);
    ASSERT_GE(size, 0);
    got.resize(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> twice = kBytes;
    twice.insert(twice.end(), kBytes.begin(), kBytes.end());
    EXPECT_EQ(got, twice);
    EXPECT_TRUE(fs::is_symlink(fdLink));
    EXPECT_FALSE(IsStandardOutput(Path("b")));
}

// A link in a shared folder (sticky, writable by all) that belongs to
// another user is not followed, as the kernel would not follow it either.
TEST_F(OutputFileTest, ForeignLinkInSharedFolderIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a link to another user";
    }
    const std::string shared = Path("shared");
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = Path("b/victim.bin");
    Write(victim, "keep", 0644);
    const std::string link = shared + "/out.bin";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);

    std::string error;
    EXPECT_FALSE(Put(link, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(victim), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));

    // The folder owner's own link is followed.
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    ASSERT_TRUE(Put(link, error)) << error;
    EXPECT_EQ(Read(victim), kBytes);
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
