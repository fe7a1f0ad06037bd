#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Progress.h"
#include "platform/PerfCounter.h"

#include <gtest/gtest.h>

#include <cstdio>

struct AmountCase {
    uint64_t received;
    uint64_t total;
    const char16_t* text;
};

class DownloadTextTable : public testing::TestWithParam<AmountCase> {};

TEST_P(DownloadTextTable, Formats)
{
    EXPECT_EQ(DownloadText(GetParam().received, GetParam().total), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Examples, DownloadTextTable,
                         testing::Values(AmountCase{123'456'789, 2'500'000'000, u"123 MB of 2.5 GB (4%)"},
                                         AmountCase{1'000'000'000, 1'000'000'000, u"1000 MB of 1000 MB (100%)"},
                                         AmountCase{1'000'000'001, 3'000'000'000, u"1.0 GB of 3.0 GB (33%)"},
                                         AmountCase{999'999, 1'200'000, u"1 MB of 1 MB (83%)"},
                                         AmountCase{0, 0, u"0 MB of 0 MB (0%)"}));

TEST(ProgressTexts, Manifest)
{
    EXPECT_EQ(ManifestDownloadText(1'234'567, 2'000'000), u"1.2 MB of 2.0 MB");
    EXPECT_EQ(ManifestDownloadText(50, 100), u"0.0 MB of 0.0 MB");
}

TEST(ProgressTexts, Speed)
{
    EXPECT_EQ(SpeedText(999), u"999 B/s");
    EXPECT_EQ(SpeedText(1000), u"1 KB/s");
    EXPECT_EQ(SpeedText(512'000), u"512 KB/s");
    EXPECT_EQ(SpeedText(1'536'000), u"1.5 MB/s");
    EXPECT_EQ(SpeedText(0), u"0 B/s");
}

TEST(ProgressTexts, StatusWithArgument)
{
    EXPECT_EQ(ComposeStatus(u"Downloading ", u"a\\b.dat"), u"Downloading a\\b.dat");
    EXPECT_EQ(ComposeStatus(u"\u062a\u062d\u0645\u064a\u0644 %s", u"a.dat"), u"\u062a\u062d\u0645\u064a\u0644 a.dat");
}

class SpeedSampling : public testing::Test {
protected:
    void SetUp() override
    {
        platform::SetPerformanceCounterSource([this] { return now; });
    }
    void TearDown() override { platform::SetPerformanceCounterSource({}); }

    int64_t now = 0;
    ConsoleWindow window;
    double lastUpdate = 0;
};

TEST_F(SpeedSampling, AtMostOnceASecondOverTheLastWindow)
{
    TDownloaderThread run(true, window.MakeSettings(u"http://127.0.0.1:1/", u"game", false), &window.taskbar,
                          lastUpdate);
    const int64_t second = platform::QueryPerformanceFrequency();
    run.total = 10'000'000;
    run.sampleTime = 0;

    struct Step {
        int64_t at;
        uint64_t received;
        bool speedChanges;
        const char16_t* speed;
    };
    const Step steps[] = {
        {second / 2, 400'000, false, u""},          // half a second: no sample yet
        {second, 900'000, false, u""},              // exactly one second is not more than one
        {second + 1, 1'000'000, true, u"1000 KB/s"}, // (1,000,000 - 0) / ~1 s
        {second + second / 2, 1'500'000, false, u""},
        {3 * second + 1, 3'000'000, true, u"1.0 MB/s"}, // (3,000,000 - 1,000,000) / 2 s
    };
    for (const Step& step : steps) {
        now = step.at;
        run.received = step.received;
        run.pending = Fields();
        run.ReportTransferProgress();
        EXPECT_TRUE(run.pending.downloadTextChanged);
        EXPECT_EQ(run.pending.speedTextChanged, step.speedChanges) << "at " << step.at;
        if (step.speedChanges) {
            EXPECT_EQ(run.pending.speedText, step.speed);
        }
    }
}

TEST(FieldsRecord, SettersChainAndMark)
{
    Fields f;
    f.SetFilePos(1).SetTotalMax(2).SetStatusText(u"s");
    EXPECT_TRUE(f.filePosChanged);
    EXPECT_TRUE(f.totalMaxChanged);
    EXPECT_TRUE(f.statusTextChanged);
    EXPECT_FALSE(f.fileMaxChanged || f.totalPosChanged || f.downloadTextChanged || f.speedTextChanged);
    EXPECT_EQ(f.totalMax, 2);
}

TEST(ApplyFieldsOrder, TaskbarGetsTheNewPositionWithTheOldMaximum)
{
    ConsoleWindow window;
    double lastUpdate = 0;
    TDownloaderThread run(true, window.MakeSettings(u"http://127.0.0.1:1/", u"game", false), &window.taskbar,
                          lastUpdate);
    run.pending.SetTotalMax(10).SetTotalPos(5).SetFileMax(7).SetStatusText(u"x");
    run.ApplyFields();
    ASSERT_EQ(window.taskbarList.values.size(), 1u);
    EXPECT_EQ(window.taskbarList.values[0], std::make_pair(uint64_t{5}, uint64_t{100}));
    EXPECT_EQ(window.total_progress.Max(), 10);
    EXPECT_EQ(window.file_progress.Max(), 7);
    EXPECT_EQ(window.lblStatus.Caption(), u"x");
    EXPECT_EQ(window.downloadStatus.History().size(), 0u) << "unmarked members are not applied";

    run.pending.SetTotalPos(6);
    run.ApplyFields();
    EXPECT_EQ(window.taskbarList.values.back(), std::make_pair(uint64_t{6}, uint64_t{10}));

    window.taskbar = nullptr; // no taskbar interface: nothing is sent
    run.pending.SetTotalPos(7);
    run.ApplyFields();
    EXPECT_EQ(window.taskbarList.values.size(), 2u);
}

// How orvane-sync runs: every value still reaches the controls and the status line is
// still printed, but nothing is recorded, so a long download takes no more memory.
TEST(ConsoleWindowRecords, AWindowThatKeepsNoRecordsStillShowsAndPrintsEveryValue)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    ConsoleWindow window(echo);
    window.KeepNoRecords();
    double lastUpdate = 0;
    TDownloaderThread run(true, window.MakeSettings(u"http://127.0.0.1:1/", u"game", false), &window.taskbar,
                          lastUpdate);
    run.pending.SetTotalMax(3).SetStatusText(u"Downloading data\\map.dat");
    for (uint64_t chunk = 1; chunk <= 3; ++chunk) {
        run.pending.SetTotalPos(static_cast<int64_t>(chunk)).SetDownloadText(DownloadText(chunk, 3));
        run.ApplyFields();
    }

    EXPECT_EQ(window.downloadStatus.Caption(), u"0 MB of 0 MB (100%)");
    EXPECT_EQ(window.total_progress.Position(), 3);
    for (const ConsoleLabel* label : {&window.lblStatus, &window.downloadStatus, &window.speedStatus})
        EXPECT_TRUE(label->History().empty());
    EXPECT_TRUE(window.taskbarList.values.empty());

    std::rewind(echo);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, echo), nullptr);
    EXPECT_STREQ(line, "status: Downloading data\\map.dat\n");
    std::fclose(echo);
}
