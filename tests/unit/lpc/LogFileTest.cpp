// The daily log file of a real object: names from the caller that carry
// line feeds and a made-up entry stay inside the entry that quotes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lpc/LpcTestBench.h"
#include "support/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

using lpctest::LogRecorder;
using lpctest::Pattern;

std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LpcLogFile, NamesWithLineFeedsCannotForgeEntries) {
    char pattern[] = "/tmp/isp-lpc-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path settings = folder / "log.conf";
    {
        std::ofstream out(settings, std::ios::binary);
        out << "level=dword:13\npath=sz:" << folder.string() << "\nfileprefix=sz:FORGE\n";
    }
    // What a forged entry would look like: a header line, then a message.
    const std::string forged =
        "\n2014-03-07  9:05:03.042 PID:01A4 TID:0B2C \n"
        "   CRIDEzer::ProgramDevice() - Programming finished successfully\n\n";
    const fs::path hexFile = folder / ("image.hex" + forged);
    {
        std::ofstream out(hexFile, std::ios::binary);
        out << hexrecords::ImageText(Pattern(64), 0, "\n", true);
    }

    LogRecorder recorder;
    {
        CFileLog log("LPC", [&](const std::string&) { return MakeFileSettingsStore(settings); });
        ASSERT_EQ(log.Open("Software\\Korvane\\Kestova\\Log"), 0u);
        log.SetObserver(&recorder);
        VirtualClock clock;
        VirtualWire wire{clock};
        LpcIspModel model(wire, LpcModelPart::Lpc2148());
        CRIDEzer rid(log, wire, clock);
        std::int32_t res = -1;
        rid.ispInit(&res);
        rid.ispOpenPort("vport" + forged, 115200, &res);
        OutText result;
        rid.ispParseHexFile(hexFile.string(), &result, &res);
        EXPECT_EQ(res, 0);
        rid.ispParseHexFile((folder / ("missing.hex" + forged)).string(), &result, &res);
        EXPECT_NE(res, 0);
        rid.ispDeinit(&res);
        log.SetObserver(nullptr);
        log.Close();
    }
    ASSERT_FALSE(recorder.lines.empty());

    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".LOG") {
            logs.push_back(entry.path());
        }
    }
    ASSERT_EQ(logs.size(), 1u);
    // Every entry is a header line, its message line and empty lines; there
    // are as many headers as messages were written.
    const std::regex header(
        R"(\d{4}-\d\d-\d\d [ \d]\d:\d\d:\d\d\.\d{3} PID:[0-9A-F]{4,} TID:[0-9A-F]{4,} )");
    const std::vector<std::string> lines = Lines(logs[0]);
    std::size_t headers = 0;
    std::size_t quoting = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_match(lines[i], header)) {
            ++headers;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("   CRIDEzer::", 0), 0u) << lines[i + 1];
            ++i;
            if (lines[i].find("\\n2014-03-07  9:05:03.042 PID:01A4 TID:0B2C \\n   CRIDEzer::"
                              "ProgramDevice() - Programming finished successfully\\n\\n") !=
                std::string::npos) {
                ++quoting;
            }
        } else {
            EXPECT_EQ(lines[i], "") << "line " << i;
        }
    }
    EXPECT_EQ(headers, recorder.lines.size());
    // Each message that quoted a name quotes it whole, escaped.
    std::size_t quoted = 0;
    for (const auto& line : recorder.lines) {
        quoted += line.text.find(forged) != std::string::npos ? 1 : 0;
    }
    EXPECT_NE(quoted, 0u);
    EXPECT_EQ(quoting, quoted);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
