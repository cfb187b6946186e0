// Seeded fault-injection runs of the LPC object against its boot loader
// model: characters lost or garbled in either direction, silence, refused
// commands, odd status texts, refused checksums, lost echoes, a compare that
// finds flash changed behind our back, and a pulled cable. Every run must
// end within its virtual time budget, either with 0 and the flash equal to
// the (vector-patched) image, or with a code of the failing operation and
// that operation's log line where it writes one.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FaultCampaign.h"
#include "lpc/CRIDEzer.h"
#include "sim/lpc/LpcIspModel.h"
#include "tests/unit/support/HexRecords.h"

namespace {

using faults::Random;

// Seeds are spread over the images by remainder in the test at the end, so a run count divisible
// by three shares consecutive seeds evenly: 600 gives 200 runs for each image.
constexpr int kRuns = 600;
// Virtual milliseconds, ten minutes on the simulated clock, so a run that waits out long timeouts
// costs little real time.
constexpr std::uint32_t kBudgetMs = 600000;

// The same seed gives the same bytes. Below(255) stops at 254, so 0xFF never occurs: a pattern
// byte can't be mistaken for erased flash, and blank stretches exist only where a test writes
// them.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    Random random(seed);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random.Below(255));
    }
    return bytes;
}

// The images of the campaign: within sector 0; sectors 1, 2 and then 0; and
// one with a blank chunk in the middle.
struct CampaignImage {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// The sparse image is 13000 bytes with 4096 to 8191 set to 0xFF, so data lies on both sides of the
// blank chunk. A flash that was wrongly left unwritten before or after it shows up in the final
// comparison.
std::vector<CampaignImage> Images() {
    std::vector<std::uint8_t> sparse = Pattern(13000, 3);
    std::fill(sparse.begin() + 4096, sparse.begin() + 8192, 0xFF);
    return {{"sector0", Pattern(3000, 1)}, {"threeSectors", Pattern(10000, 2)}, {"sparse", sparse}};
}

// One operation's codes and the start of the error line it writes with them
// (empty: the code has no line).
struct Expectation {
    // Both ends belong to the range. A single code is written with low equal to high; a status
    // range runs from the status base to the base plus 255.
    std::int32_t low;
    std::int32_t high;
    const char* linePrefix;
    bool Matches(std::int32_t code) const { return code >= low && code <= high; }
};

// What a reply without a status number gives: status 255 on the status base.
constexpr ResultCode kNoStatus = KestovaCode(Result::IspCmdSuccess) + 255;

struct Operation {
    const char* name;
    std::vector<Expectation> codes;
};

// The range for the unlock command starts at the base itself because a reply can fail with status
// 0: "0\r\nX" after the echo reads as 0 but isn't the exact success answer. Starting at base + 1
// would report such runs as defects.
const Operation kSync{
    "SyncTarget",
    {{KestovaCode(Result::SyncFailed), KestovaCode(Result::SyncFailed), ""},
     {KestovaCode(Result::OscillatorFailed), KestovaCode(Result::OscillatorFailed),
      "CRIDEzer::SyncTarget - No answer on 'Set oscillator'"},
     {KestovaCode(Result::IspCmdSuccess), kNoStatus,
      "CRIDEzer::SyncTarget - No answer on 'Unlock command'"}}};
const Operation kVersion{
    "ReadBootloaderVersion",
    {{KestovaCode(Result::BootVersionFailed), KestovaCode(Result::BootVersionFailed),
      "CRIDEzer::ReadBootloaderVersion - "}}};
const Operation kDeviceId{
    "ReadDeviceId",
    {{KestovaCode(Result::DeviceIdFailed), KestovaCode(Result::DeviceIdFailed),
      "CRIDEzer::ReadDeviceId - no answer on Read Device Id"},
     {KestovaCode(Result::UnknownDevice), KestovaCode(Result::UnknownDevice),
      "CRIDEzer::ReadDeviceId - Unknown Device Id received"}}};
// The prefix stops before the command's name, so one entry covers a refusal of the prepare command
// as well as of the erase command.
const Operation kErase{
    "EraseDevice",
    {{KestovaCode(Result::IspCmdSuccess), kNoStatus, "CRIDEzer::EraseDevice - Wrong answer on"}}};
// A refused data block has its own code and line; refusals of the commands around it share the
// status range.
const Operation kProgram{
    "ProgramDevice",
    {{KestovaCode(Result::BlockChecksumFailed), KestovaCode(Result::BlockChecksumFailed),
      "CRIDEzer::ProgramDevice - Error on writing block_CRC"},
     {KestovaCode(Result::IspCmdSuccess), kNoStatus, "CRIDEzer::ProgramDevice - Wrong answer on"}}};

// One seeded run: the object, the model and the faults between them.
class LpcRun : private faults::CampaignRun<Operation> {
  public:
    // The faults are drawn here, before Run draws its own choices from the same generator. The
    // order of draws is what makes a seed repeatable: an extra draw anywhere shifts all later ones
    // and gives known seeds a different meaning.
    LpcRun(std::uint64_t seed, const std::string& imageFile)
        : CampaignRun(seed, "LPC", kBudgetMs),
          m_model([this](const std::string& bytes) { m_line.FromTarget(bytes); }),
          m_rid(m_log, m_port, m_clock),
          m_imageFile(imageFile) {
        m_line.SetModel(&m_model);
        m_line.SetLineHook([this](const std::string& line) { OnHostLine(line); });
        // Yields 0 to 3 faults, which may combine, for example a lost echo and a later
        // disconnection.
        const std::uint32_t faultCount = m_random.Below(4);  // a quarter of the runs go clean
        for (std::uint32_t k = 0; k < faultCount; ++k) {
            AddFault();
        }
    }

    // Runs the host's sequence up to its first failure; the outcome's name.
    std::string Run(faults::Tally& tally, std::uint64_t seed) {
        // An image that can't be loaded or a port that can't be opened ends the run before any
        // step, so the flash is not judged.
        if (!LoadAndOpen(m_rid, m_imageFile, "vport", tally, seed)) {
            return "setup";
        }
        std::int32_t res = -1;
        m_rid.ispSetOscFrequency(12000, &res);
        // Drawn once, outside the step, so that the choice doesn't depend on how far the run gets.
        // Without an erase the step returns 0 and programming follows directly.
        const bool erase = m_random.OneIn(2);
        // The order is that of a real session: each step relies on the state left by the one
        // before. The lambdas hold references to locals of Run, so the list must not outlive this
        // call.
        const std::vector<Step> steps = {
            {&kSync, [&] { return m_rid.SyncTarget(); }},
            {&kVersion,
             [&] {
                 // The text is dropped; only the returned code is judged.
                 OutText text;
                 return m_rid.ReadBootloaderVersion(text);
             }},
            {&kDeviceId,
             [&] {
                 OutText text;
                 return m_rid.ReadDeviceId(text);
             }},
            {&kErase, [&] { return erase ? m_rid.EraseDevice() : 0; }},
            {&kProgram, [&] { return m_rid.ProgramDevice(); }},
        };
        // A value means that a step failed and names the outcome. Past this point every step has
        // returned 0.
        if (auto failure = RunSteps(steps, tally, seed)) {
            return *failure;
        }
        // Reached only when the host claims success, where a wrong flash would be silent
        // corruption. The call must come before m_difference is used, as it fills that text.
        if (!FlashMatchesImage()) {
            tally.Defect(seed, "0 with flash that differs from the image: " + m_difference,
                         m_faults);
        }
        return "0 verified";
    }

  private:
    bool FlashMatchesImage() {
        // Compared with the image the host holds, not with the file, because the host's copy
        // contains the patched vector. Flash beyond Length is not looked at.
        const FlashImage& image = m_rid.Image();
        for (std::uint32_t i = 0; i < image.Length; ++i) {
            // An image longer than the flash counts as a difference at the first missing byte
            // instead of reading past the end.
            if (i >= m_model.Flash().size() || m_model.Flash()[i] != image.ByteAt(i)) {
                std::ostringstream text;
                text << "at " << i;
                m_difference = text.str();
                return false;
            }
        }
        return true;
    }

    // A compare about to run finds one byte of its flash range changed.
    void OnHostLine(const std::string& line) {
        // A negative index means that no such fault was drawn. Only lines starting with "M " are
        // compares.
        if (m_readBackFaultAt < 0 || line.size() < 2 || line[0] != 'M' || line[1] != ' ') {
            return;
        }
        // Counts each compare and lets only the chosen one through: with m_readBackFaultAt at 2
        // the first two return here and the third goes on.
        if (m_compares++ != m_readBackFaultAt) {
            return;
        }
        long long address = 0;
        long long ram = 0;
        long long count = 0;
        // Another fault may have garbled the line, so it may not parse. Such a line has already
        // used up its turn, and no later compare is hit in its place. A count of 0 is turned away
        // too, as there would be no byte to pick.
        if (std::sscanf(line.c_str(), "M %lld %lld %lld", &address, &ram, &count) != 3 ||
            count <= 0 || address < 0) {
            return;
        }
        // Picks a byte inside the compared range: "M 4096 <ram> 512" gives an address from 4096 to
        // 4607, so the compare covers the changed byte.
        const auto at =
            static_cast<std::size_t>(address) + m_random.Below(static_cast<std::uint32_t>(count));
        if (at < m_model.MutableFlash().size()) {
            // Flipping exactly one bit guarantees that the byte really changes, whatever it held.
            m_model.MutableFlash()[at] ^= static_cast<std::uint8_t>(1u << m_random.Below(8));
        }
    }

    // The array has no terminating zero, so sizeof is the number of letters, 8. The callers draw
    // with Below(8); a letter added here is not reached until they draw from a larger range.
    static char CommandLetter(std::uint32_t pick) {
        static const char kLetters[] = {'U', 'J', 'K', 'P', 'E', 'W', 'C', 'M'};
        return kLetters[pick % sizeof kLetters];
    }

    // Draws one fault, arms it on the line, the model or the wire, and notes it in words.
    // Position, line and mask are drawn before the switch even for kinds that don't use them.
    // Positions reach past the end of the longest transfer, so some faults never strike, more
    // often with the small image.
    void AddFault() {
        // A 10000-byte image is about 16000 host bytes and 300 lines.
        const std::uint64_t byteAt = m_random.Below(20000);
        const std::uint64_t lineAt = m_random.Below(320);
        // One bit out of eight, thus never 0. That matters because a mask of 0 is how the calls
        // below ask for a lost byte.
        const auto mask = static_cast<std::uint8_t>(1u << m_random.Below(8));
        std::ostringstream text;
        // Fifteen equally likely kinds: 0 to 13 have their own case and 14 falls to the default. A
        // new case needs a larger bound, or it is never drawn.
        switch (m_random.Below(15)) {
            case 0:
                m_line.HostByteFault(byteAt, 0);
                text << "host byte " << byteAt << " lost";
                break;
            case 1:
                m_line.HostByteFault(byteAt, mask);
                text << "host byte " << byteAt << " ^" << int(mask);
                break;
            case 2:
                m_line.TargetByteFault(byteAt, 0);
                text << "target byte " << byteAt << " lost";
                break;
            case 3:
                m_line.TargetByteFault(byteAt, mask);
                text << "target byte " << byteAt << " ^" << int(mask);
                break;
            case 4:
                // Takes effect only when the host reaches that line, so the steps before it run
                // undisturbed.
                m_line.AtHostLine(lineAt, [this] { m_model.SetSilent(true); });
                text << "silent from line " << lineAt;
                break;
            case 5: {
                const char letter = CommandLetter(m_random.Below(8));
                // From 1 to 19, never 0, since 0 is the success status.
                const auto status = static_cast<std::uint8_t>(1 + m_random.Below(19));
                const int skip = static_cast<int>(m_random.Below(4));
                m_model.RefuseCommand(letter, status, skip);
                text << "refuse " << letter << " (skip " << skip << ") with " << int(status);
                break;
            }
            case 6: {
                // Status texts at the edge of the parser: a success with a stray character, a
                // number too large for a byte (300 becomes 44), no number, an empty line, a
                // doubled success, and a number without its line end.
                static const char* const kTexts[] = {"0\r\nX", "300\r\n",    "X\r\n",
                                                     "\r\n",   "0\r\n0\r\n", "1"};
                const char letter = CommandLetter(m_random.Below(8));
                const char* reply = kTexts[m_random.Below(6)];
                const int skip = static_cast<int>(m_random.Below(4));
                m_model.AnswerCommandWith(letter, reply, skip);
                text << "answer " << letter << " (skip " << skip << ") with a status text";
                break;
            }
            case 7: {
                const int count = 1 + static_cast<int>(m_random.Below(4));
                const bool garbage = m_random.OneIn(3);
                // The callback runs long after this case has ended, so count and garbage are
                // captured by value.
                m_line.AtHostLine(lineAt, [this, count, garbage] {
                    m_model.AnswerChecksumsWrong(count, garbage ? "OK\r\n" : "RESEND\r\n");
                });
                text << count << " checksums refused from line " << lineAt
                     << (garbage ? " with OK" : "");
                break;
            }
            case 8: {
                const int index = static_cast<int>(m_random.Below(240));
                m_model.DropEchoOfDataLine(index);
                text << "echo of data line " << index << " lost";
                break;
            }
            case 9: {
                const int count = static_cast<int>(m_random.Below(240));
                m_model.SilenceAfterDataLines(count);
                text << "silent after data line " << count;
                break;
            }
            case 10: {
                // Some of these are proper replies at the wrong moment, such as "OK" or
                // "Synchronized", which the host must not take for the answer it waits for.
                static const char* const kGarbage[] = {
                    "\x80\x81", "?", "0\r\n", "OK\r\n", "RESEND\r\n", "Synchronized\r\n"};
                const char* garbage = kGarbage[m_random.Below(6)];
                const int count = 1 + static_cast<int>(m_random.Below(3));
                m_line.AtHostLine(
                    lineAt, [this, garbage, count] { m_model.InjectGarbage(garbage, count); });
                text << count << " lines garbled from line " << lineAt;
                break;
            }
            case 11:
                // Only arms the fault; OnHostLine carries it out. If this kind is drawn twice in a
                // run, the later index replaces the earlier one.
                m_readBackFaultAt = static_cast<int>(m_random.Below(4));
                text << "flash changed before compare " << m_readBackFaultAt;
                break;
            case 12: {
                const std::uint64_t write = m_random.Below(600);
                // Counted in writes of the host, not in lines, so the cable can go at points that
                // the line-based faults don't reach.
                m_line.AtHostWrite(write, [this] { m_wire.Disconnect(); });
                text << "disconnected at write " << write;
                break;
            }
            case 13:
                // The two zero characters need the count constructor: a literal would end at its
                // first zero and give an empty string.
                m_model.SetSyncNoise(m_random.OneIn(2) ? std::string("??") : std::string(2, '\0'));
                text << "noise before Synchronized";
                break;
            default:
                m_line.AtHostLine(lineAt, [this] { m_model.SetEchoDropped(true); });
                text << "no echo from line " << lineAt;
                break;
        }
        Note(text.str());
    }

    LpcIspModel m_model;
    CRIDEzer m_rid;
    std::string m_imageFile;
    std::string m_difference;
    // Index of the compare to disturb, counted from 0; -1 for none.
    int m_readBackFaultAt = -1;
    int m_compares = 0;
};

// Writes the images once as HEX files for all the runs and removes them afterwards. The process id
// in the names keeps test processes running side by side from overwriting each other's files.
class LpcFaultCampaign : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const CampaignImage& image : Images()) {
            const std::string name = ::testing::TempDir() + "lpc_campaign_" +
                                     std::to_string(::getpid()) + "_" + image.name + ".hex";
            // The unnamed stream is closed at the end of this statement, so the file is complete
            // before a run loads it. Binary mode keeps the line ends as given.
            std::ofstream(name, std::ios::binary)
                << hexrecords::ImageText(image.bytes, 0, "\n", true);
            m_files.push_back(name);
        }
    }
    void TearDown() override {
        for (const std::string& file : m_files) {
            std::remove(file.c_str());
        }
    }
    std::vector<std::string> m_files;
};

TEST_F(LpcFaultCampaign, EveryRunEndsVerifiedOrWithItsCodeAndLogLine) {
    // Each seed gets a fresh run, so no fault or flash content carries over. The seed also picks
    // the image: seed 7 takes 7 % 3 = 1, the second file.
    const faults::Tally tally =
        faults::RunSeeds(kRuns, [this](std::uint64_t seed, faults::Tally& t) {
            LpcRun run(seed, m_files[seed % m_files.size()]);
            return run.Run(t, seed);
        });
    std::cout << tally.Report("LPC fault campaign");
    // The failures are not fatal, so one pass lists every recorded defect rather than only the
    // first.
    for (const std::string& defect : tally.Defects()) {
        ADD_FAILURE() << defect;
    }
}

}  // namespace
