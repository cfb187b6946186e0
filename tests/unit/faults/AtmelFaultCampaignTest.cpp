// Seeded fault-injection runs of the Atmel object against its boot loader
// model: characters lost (the model's own hook and on the line) or garbled,
// silence, refusals and false answers to records, short echoes, read-backs
// that differ, slow answers and a pulled cable. The flash starts with old
// content, so an erase that did not happen shows. Every run must end within
// its virtual time budget, either with 0 and the flash equal to the image,
// or with a code of the failing operation (and its log line where the
// operation writes one: only SyncTarget does).

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FaultCampaign.h"
#include "atmel/CDIZOvod.h"
#include "sim/atmel/AtmelBootLoader.h"
#include "tests/unit/support/HexRecords.h"

namespace {

using faults::Random;

constexpr int kRuns = 600;
constexpr std::uint32_t kBudgetMs = 600000;

struct Expectation {
    std::int32_t code;
    const char* linePrefix;  // empty: the code comes without a line
    bool Matches(std::int32_t c) const { return c == code; }
};

struct Operation {
    const char* name;
    std::vector<Expectation> codes;
};

const Operation kSync{
    "SyncTarget",
    {{MarivelCode(Result::SyncFailed), "CDIZOvod::SyncTarget - No answer on 'Synchronized'"}}};
const Operation kVersion{
    "ReadBootloaderVersion",
    {{MarivelCode(Result::SecurityBitSet), ""}, {MarivelCode(Result::ReadSpecialByteFailed), ""}}};
const Operation kErase{"EraseDevice", {{MarivelCode(Result::EraseFailed), ""}}};
const Operation kBlank{"BlankCheckDevice", {{MarivelCode(Result::BlankCheckFailed), ""}}};
const Operation kProgram{"ProgramDevice",
                         {{MarivelCode(Result::SecurityBitSet), ""},
                          {MarivelCode(Result::ProgramFailed), ""},
                          {MarivelCode(Result::VerifyFailed), ""}}};

class AtmelRun : private faults::CampaignRun<Operation> {
  public:
    AtmelRun(std::uint64_t seed, const std::string& imageFile, std::size_t imageSize)
        : CampaignRun(seed, "ATM", kBudgetMs),
          m_model([this](const std::string& bytes, std::uint32_t delayMs) {
              m_line.FromTarget(bytes, delayMs);
          }),
          m_dizovod(m_log, m_port, m_clock),
          m_imageFile(imageFile),
          m_imageSize(imageSize) {
        m_line.SetModel(&m_model);
        // Old content: programming only clears bits, so it must be erased first.
        for (std::size_t i = 0; i < m_model.Flash().size(); ++i) {
            m_model.Flash()[i] = static_cast<std::uint8_t>(m_random.Below(256));
        }
        const std::uint32_t faultCount = m_random.Below(4);
        for (std::uint32_t k = 0; k < faultCount; ++k) {
            AddFault();
        }
    }

    std::string Run(faults::Tally& tally, std::uint64_t seed) {
        if (!LoadAndOpen(m_dizovod, m_imageFile, "COM1", tally, seed)) {
            return "setup";
        }
        const std::vector<Step> steps = {
            {&kSync, [&] { return m_dizovod.SyncTarget(); }},
            {&kVersion,
             [&] {
                 OutText text;
                 return m_dizovod.ReadBootloaderVersion(text);
             }},
            {&kErase, [&] { return m_dizovod.EraseDevice(); }},
            {&kBlank,
             [&] {
                 OutText text;
                 return m_dizovod.BlankCheckDevice(text);
             }},
            {&kProgram, [&] { return m_dizovod.ProgramDevice(); }},
        };
        if (auto failure = RunSteps(steps, tally, seed)) {
            return *failure;
        }
        const FlashImage& image = m_dizovod.Image();
        for (std::uint32_t i = 0; i < m_imageSize; ++i) {
            if (m_model.Flash()[i] != image.ByteAt(i)) {
                tally.Defect(seed,
                             "0 with flash that differs from the image at " + std::to_string(i),
                             m_faults);
                break;
            }
        }
        return "0 verified";
    }

  private:
    AtmelBootLoader::RecordMatch AnyRecordMatch() {
        switch (m_random.Below(5)) {
            case 0:
                return AtmelBootLoader::RecordMatch::OfType(0x00);
            case 1:
                return AtmelBootLoader::RecordMatch::OfType(0x03);
            case 2:
                return AtmelBootLoader::RecordMatch::OfType(0x04);
            case 3:
                return AtmelBootLoader::RecordMatch::OfType(0x05);
            default:
                return AtmelBootLoader::RecordMatch::Any();
        }
    }

    void AddFault() {
        // A 1000-byte image is about 3000 host bytes in 20 writes.
        const std::uint64_t byteAt = m_random.Below(3500);
        const std::uint64_t writeAt = m_random.Below(24);
        const auto mask = static_cast<std::uint8_t>(1u << m_random.Below(8));
        std::ostringstream text;
        switch (m_random.Below(12)) {
            case 0: {
                const std::size_t count = 1 + m_random.Below(3);
                m_line.AtHostWrite(writeAt, [this, count] { m_model.IgnoreNextBytes(count); });
                text << count << " bytes ignored at write " << writeAt;
                break;
            }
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
                m_line.AtHostWrite(writeAt, [this] { m_model.SetSilent(true); });
                text << "silent from write " << writeAt;
                break;
            case 5: {
                static const char kAnswers[] = {'X', 'P', 'L', '.'};
                const char answer = kAnswers[m_random.Below(4)];
                const int times = 1 + static_cast<int>(m_random.Below(3));
                const AtmelBootLoader::RecordMatch match = AnyRecordMatch();
                m_line.AtHostWrite(writeAt, [this, answer, times, match] {
                    m_model.AnswerWith(answer, times, match);
                });
                text << times << " records of type " << match.type << " answered " << answer
                     << " from write " << writeAt;
                break;
            }
            case 6: {
                const std::size_t chars = m_random.Below(12);
                const int times = 1 + static_cast<int>(m_random.Below(3));
                const AtmelBootLoader::RecordMatch match = AnyRecordMatch();
                m_model.EchoOnly(chars, times, match);
                text << times << " echoes of type " << match.type << " cut to " << chars;
                break;
            }
            case 7: {
                const int times = 1 + static_cast<int>(m_random.Below(3));
                const std::size_t index = m_random.Below(128);
                m_line.AtHostWrite(writeAt,
                                   [this, times, index] { m_model.CorruptReadBack(times, index); });
                text << times << " read-backs wrong at " << index << " from write " << writeAt;
                break;
            }
            case 8: {
                const std::uint32_t delay = 20 + m_random.Below(400);
                m_model.SetReadBackLineDelay(delay);
                text << "display lines " << delay << " ms apart";
                break;
            }
            case 9: {
                const std::uint32_t delay = 20 + m_random.Below(300);
                m_model.SetAnswerDelay(delay);
                text << "answers " << delay << " ms late";
                break;
            }
            case 10: {
                const int times = 1 + static_cast<int>(m_random.Below(3));
                const std::size_t line = m_random.Below(8);
                m_line.AtHostWrite(writeAt,
                                   [this, times, line] { m_model.RepeatDisplayLine(times, line); });
                text << times << " read-backs repeat line " << line << " from write " << writeAt;
                break;
            }
            default:
                m_line.AtHostWrite(writeAt, [this] { m_wire.Disconnect(); });
                text << "disconnected at write " << writeAt;
                break;
        }
        Note(text.str());
    }

    AtmelBootLoader m_model;
    CDIZOvod m_dizovod;
    std::string m_imageFile;
    std::size_t m_imageSize;
};

class AtmelFaultCampaign : public ::testing::Test {
  protected:
    void SetUp() override {
        // One block, a short last block, and eight blocks.
        for (const std::size_t size : {std::size_t{96}, std::size_t{300}, std::size_t{1000}}) {
            std::vector<std::uint8_t> bytes(size);
            Random random(size);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(random.Below(256));
            }
            const std::string name = ::testing::TempDir() + "atmel_campaign_" +
                                     std::to_string(::getpid()) + "_" + std::to_string(size) +
                                     ".hex";
            std::ofstream(name, std::ios::binary) << hexrecords::ImageText(bytes);
            m_files.emplace_back(name, size);
        }
    }
    void TearDown() override {
        for (const auto& file : m_files) {
            std::remove(file.first.c_str());
        }
    }
    std::vector<std::pair<std::string, std::size_t>> m_files;
};

TEST_F(AtmelFaultCampaign, EveryRunEndsVerifiedOrWithItsCode) {
    const faults::Tally tally =
        faults::RunSeeds(kRuns, [this](std::uint64_t seed, faults::Tally& t) {
            const auto& [file, size] = m_files[seed % m_files.size()];
            AtmelRun run(seed, file, size);
            return run.Run(t, seed);
        });
    std::cout << tally.Report("Atmel fault campaign");
    for (const std::string& defect : tally.Defects()) {
        ADD_FAILURE() << defect;
    }
}

}  // namespace
