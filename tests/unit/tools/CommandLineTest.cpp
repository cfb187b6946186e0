/*
 * Checks how a mistyped option becomes a message for the user. EditDistance counts the edits
 * between two words, NearestName picks a known name that is close enough, and UnknownOptionMessage
 * checks a command line against a CLI11 program. The fixture builds a program of two commands, and
 * its Message method turns a list of words into the argc and argv that UnknownOptionMessage takes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/CommandLine.h"

namespace {

TEST(EditDistanceTest, CountsEachEditOnce) {
    // Swapping two neighbouring letters is one edit, so prot and port are 1 apart, not 2. For
    // --reset and --run the shared --r costs nothing; turning eset into un takes two replacements
    // and two removals, 4 in all.
    const struct {
        const char* a;
        const char* b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},
        {"port", "port", 0},
        {"", "port", 4},
        {"prot", "port", 1},
        {"--bad", "--baud", 1},
        {"--erse", "--erase", 1},
        {"--ports", "--port", 1},
        {"--json", "--jsno", 1},
        {"--reset", "--run", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(NearestNameTest, SuggestsOnlyWhatIsNearEnough) {
    const std::vector<std::string> names = {"--port", "--baud", "--erase", "--progress", "--run"};
    EXPECT_EQ(NearestName("--prot", names), "--port");
    EXPECT_EQ(NearestName("--bad", names), "--baud");
    EXPECT_EQ(NearestName("--progres", names), "--progress");
    EXPECT_EQ(NearestName("--rn", names), "--run");
    EXPECT_EQ(NearestName("--frobnicate", names), "");
    // The nearest name is --run, but at 3 edits it is too far from so short a word to be
    // suggested.
    EXPECT_EQ(NearestName("--x", names), "");
    EXPECT_EQ(NearestName("--prot", {}), "");
}

// A program of two commands, as the programmers are built: flags of its
// own that fall through to the commands.
class UnknownOptionTest : public testing::Test {
  protected:
    UnknownOptionTest() {
        // CLI11 copies this setting into a subcommand when it is added, so it has to be set before
        // the two commands are made.
        m_app.fallthrough();
        m_app.add_flag("--trace,-v,--verbose", m_flag);
        m_app.add_flag("-q,--quiet", m_flag);
        CLI::App& program = *m_app.add_subcommand("program");
        program.add_option("FILE", m_text);
        program.add_option("--port,-p", m_text);
        program.add_flag("--erase", m_flag);
        program.add_option("--progress", m_text);
        CLI::App& info = *m_app.add_subcommand("info");
        info.add_option("--port,-p", m_text);
    }

    std::string Message(std::vector<std::string> words) {
        // The program name goes in before any pointer is taken, since inserting moves the strings
        // and would leave earlier pointers stale.
        words.insert(words.begin(), "tool");
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        return UnknownOptionMessage(m_app, static_cast<int>(argv.size()), argv.data());
    }

    CLI::App m_app{"", "tool"};
    bool m_flag = false;
    std::string m_text;
};

TEST_F(UnknownOptionTest, NamesTheOptionAndWhatWasMeant) {
    // In a group of short flags only the unknown letter is named: -qz gives -z, because -q is
    // known.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"program", "f.hex", "--prot", "ttyS0"},
         "unknown option '--prot' for 'tool program'; did you mean --port?"},
        {{"program", "f.hex", "--eras"},
         "unknown option '--eras' for 'tool program'; did you mean --erase?"},
        {{"program", "f.hex", "--port=a", "--bogus=1"},
         "unknown option '--bogus=1' for 'tool program'"},
        {{"info", "-p", "a", "--erase"},
         "unknown option '--erase' for 'tool info' (--erase is an option of program)"},
        {{"--erase", "program", "f.hex"},
         "unknown option '--erase' (--erase is an option of program: put it after the command)"},
        {{"--frob", "info"}, "unknown option '--frob'"},
        {{"program", "f.hex", "-qz"}, "unknown option '-z' for 'tool program'"},
        {{"info", "-x"}, "unknown option '-x' for 'tool info'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Message(c.words), c.message) << c.words.back();
    }
}

TEST_F(UnknownOptionTest, KnownOptionsValuesAndPositionalsPass) {
    const std::vector<std::vector<std::string>> cases = {
        {"program", "f.hex", "--port", "a", "--erase", "-qv"},
        {"-v", "program", "f.hex", "-pa", "--progress", "-"},
        {"program", "f.hex", "--progress", "-not-an-option"},  // a value, whatever it looks like
        {"info", "--port=a", "--trace", "--quiet"},
        {"program", "--", "--weird-file-name"},
        {"program", "-5"},
        {"unknown-command", "--whatever"},  // the command is named by the caller
        {},
    };
    for (const std::vector<std::string>& words : cases) {
        // One case has no words, and back() must not be called on an empty vector.
        EXPECT_EQ(Message(words), "") << (words.empty() ? "" : words.back());
    }
}

}  // namespace
