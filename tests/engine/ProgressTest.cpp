/*
 * Checks how download progress becomes text and reaches the window, without any transfer taking
 * place. The speed and time-left tests set the clock, the received bytes and the sample times by
 * hand, then call ReportTransferProgress for a chunk or RefreshSpeed for a silence. Both write
 * into run.pending, a Fields record whose flags mark what changed, and ApplyFields carries the
 * marked values to the controls and the taskbar. The order matters: a step sets its time and its
 * bytes before the call that reads them. TimeLeftEstimate and the text functions are also tested
 * on their own.
 */
#include "Units/ConsoleWindow.h"
#include "Units/DownloaderThread.h"
#include "Units/Progress.h"
#include "platform/PerfCounter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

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

// Each amount picks its own unit and goes over to GB above 1,000,000,000, which itself still reads
// 1000 MB. Megabytes are rounded to the nearest, so 999,999 bytes show as 1 MB, but the percentage
// is cut: 123,456,789 of 2,500,000,000 is 4.9 and shows 4. A total of zero gives 0% rather than a
// division by zero.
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
    // The unit changes at 1000, not 1024: 999 stays in bytes and 1000 is already 1 KB/s.
    EXPECT_EQ(SpeedText(999), u"999 B/s");
    EXPECT_EQ(SpeedText(1000), u"1 KB/s");
    EXPECT_EQ(SpeedText(512'000), u"512 KB/s");
    EXPECT_EQ(SpeedText(1'536'000), u"1.5 MB/s");
    EXPECT_EQ(SpeedText(0), u"0 B/s");
}

TEST(ProgressTexts, StatusWithArgument)
{
    EXPECT_EQ(ComposeStatus(u"Downloading ", u"a\\b.dat"), u"Downloading a\\b.dat");
    // A %s in the text marks where the argument goes; a text without one gets it appended, as
    // above.
    EXPECT_EQ(ComposeStatus(u"\u062a\u062d\u0645\u064a\u0644 %s", u"a.dat"), u"\u062a\u062d\u0645\u064a\u0644 a.dat");
}

class SpeedSampling : public testing::Test {
protected:
    void SetUp() override
    {
        // From here on `now` is the performance counter, so a test moves time by assigning to it
        // and no real waiting is involved.
        platform::SetPerformanceCounterSource([this] { return now; });
    }
    // The source holds a pointer to this fixture, so it must not stay installed once the fixture
    // is gone.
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
    // Time zero with zero bytes is the starting point of the first sample.
    run.sampleTime = 0;

    struct Step {
        int64_t at;
        uint64_t received;
        bool speedChanges;
        const char16_t* speed;
    };
    // A step that takes no sample leaves the starting point alone: the 1,500,000 bytes at one and
    // a half seconds are not used, and the last rate counts from 1,000,000. The extra tick makes
    // the first rate just under 1,000,000 bytes a second, so it still reads 1000 KB/s, while the
    // last is exactly that and reads 1.0 MB/s.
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
        // A fresh record, so the flags checked below come from this step alone.
        run.pending = Fields();
        run.ReportTransferProgress();
        // The amount text is renewed with each chunk, whether or not a speed sample is due.
        EXPECT_TRUE(run.pending.downloadTextChanged);
        EXPECT_EQ(run.pending.speedTextChanged, step.speedChanges) << "at " << step.at;
        if (step.speedChanges) {
            EXPECT_EQ(run.pending.speedText, step.speed);
        }
    }
}

// What libcurl's progress callback does while a transfer waits: the figure falls towards
// zero, recomputed at most once a second, and the time left goes from the title.
TEST_F(SpeedSampling, FallsWhileNothingArrives)
{
    TDownloaderThread run(true, window.MakeSettings(u"http://127.0.0.1:1/", u"game", false), &window.taskbar,
                          lastUpdate);
    const int64_t second = platform::QueryPerformanceFrequency();
    run.total = 100'000'000;
    run.sampleTime = 0;

    now = second / 2;
    EXPECT_FALSE(run.RefreshSpeed()) << "nothing is shown before the phase's first chunk";

    now = second + 1;
    run.received = 2'000'000;
    run.ReportTransferProgress();
    EXPECT_EQ(run.pending.speedText, u"2.0 MB/s");
    now = second + second / 2;
    run.received = 2'500'000; // the last chunk before the silence
    // Half a second after the sample, so no new one is taken; these 500,000 bytes are what the
    // first figure of the silence is made of.
    run.ReportTransferProgress();

    struct Step {
        int64_t at;
        bool changes;
        const char16_t* speed;
    };
    // Each sample becomes the start of the next: after 500 KB/s the byte count no longer moves, so
    // the following rates are zero. The last step repeats 0 B/s and is still marked as a change.
    const Step silence[] = {
        {2 * second, false, u""},            // within a second of the sample
        {2 * second + 2, true, u"500 KB/s"}, // (2,500,000 - 2,000,000) / ~1 s
        {3 * second + 2, false, u""},        // exactly a second later is not more than one
        {3 * second + 3, true, u"0 B/s"},
        {5 * second, true, u"0 B/s"},
    };
    for (const Step& step : silence) {
        now = step.at;
        run.pending = Fields();
        EXPECT_EQ(run.RefreshSpeed(), step.changes) << "at " << step.at;
        EXPECT_EQ(run.pending.speedTextChanged, step.changes) << "at " << step.at;
        if (step.changes) {
            EXPECT_EQ(run.pending.speedText, step.speed) << "at " << step.at;
        }
        EXPECT_FALSE(run.pending.downloadTextChanged) << "the amount has not moved";
    }
}

// The manifest's figure is the average since its transfer began: in a silence it falls
// as the time grows, at most once a second after the last chunk.
TEST_F(SpeedSampling, ManifestFigureFallsAsTheSilenceGrows)
{
    TDownloaderThread run(true, window.MakeSettings(u"http://127.0.0.1:1/", u"game", false), &window.taskbar,
                          lastUpdate);
    const int64_t second = platform::QueryPerformanceFrequency();
    // With a manifest buffer present the figure comes from the buffer's size and not from
    // `received`.
    run.manifestBuffer = std::make_unique<std::string>();
    run.sampleTime = 0;
    now = 2 * second;
    EXPECT_FALSE(run.RefreshSpeed()) << "no figure before the first byte";

    run.manifestBuffer->assign(1'000'000, 'x');
    // Here sampleTime stays the start of the transfer and sampleNow is the time of the last
    // figure. At one and a half seconds exactly one second has passed since it, which is not yet
    // enough; at two seconds 1,000,000 bytes over the whole 2 s give 500 KB/s, and at four 250
    // KB/s.
    run.sampleNow = second / 2; // the last chunk
    now = second + second / 2;
    EXPECT_FALSE(run.RefreshSpeed());
    now = 2 * second;
    ASSERT_TRUE(run.RefreshSpeed());
    EXPECT_EQ(run.pending.speedText, u"500 KB/s");
    now = 4 * second;
    ASSERT_TRUE(run.RefreshSpeed());
    EXPECT_EQ(run.pending.speedText, u"250 KB/s");
}

// Keeps each note in the order it was set, so a note sent twice would show up in the comparison.
class RecordedTitle : public platform::ITaskbarTitle {
public:
    void SetNote(const UnicodeString& note) override { notes.push_back(note); }
    std::vector<UnicodeString> notes;
};

// The time left reaches the taskbar entry's title through the pending record: none in the
// first seconds, a figure while bytes flow, none again once they stop.
TEST_F(SpeedSampling, TimeLeftGoesToTheTitleWhileBytesFlow)
{
    RecordedTitle title;
    DownloadSettings settings = window.MakeSettings(u"http://127.0.0.1:1/", u"game", false);
    // Set before the run is made from these settings; the title is declared ahead of the run and
    // so outlives it.
    settings.taskbarTitle = &title;
    TDownloaderThread run(true, settings, &window.taskbar, lastUpdate);
    const int64_t second = platform::QueryPerformanceFrequency();
    run.total = 200'000'000;
    run.sampleTime = 0;
    // Each step a tick over a second after the last, so that each takes a sample.
    for (int64_t t = 1; t <= 8; ++t) { // 1 MB a second
        now = t * (second + 1);
        run.received = static_cast<uint64_t>(t) * 1'000'000;
        run.ReportTransferProgress();
        run.ApplyFields();
    }
    for (int64_t t = 9; t <= 12; ++t) { // silence
        now = t * (second + 1);
        ASSERT_TRUE(run.RefreshSpeed());
        run.ApplyFields();
    }
    // While bytes flow the figure falls from about 196 to 192 seconds, which rounds up to 4
    // minutes throughout, so the title is told once.
    EXPECT_EQ(title.notes, (std::vector<UnicodeString>{u"4 min left", u""}))
        << "192 MB left at 1 MB/s, then nothing while nothing arrives; each change told once";
}

struct TimeLeftCase {
    std::optional<double> seconds;
    const char16_t* text;
};

class TimeLeftTextTable : public testing::TestWithParam<TimeLeftCase> {};

TEST_P(TimeLeftTextTable, Formats)
{
    EXPECT_EQ(TimeLeftText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Figures, TimeLeftTextTable,
                         testing::Values(TimeLeftCase{std::nullopt, u""}, TimeLeftCase{0.0, u""},
                                         TimeLeftCase{0.2, u"5 s left"}, TimeLeftCase{42.0, u"45 s left"},
                                         TimeLeftCase{55.0, u"55 s left"}, TimeLeftCase{55.5, u"1 min left"},
                                         TimeLeftCase{61.0, u"2 min left"}, TimeLeftCase{3599.0, u"1 h left"},
                                         TimeLeftCase{3661.0, u"1 h 2 min left"},
                                         TimeLeftCase{35'999.0, u"10 h left"},
                                         TimeLeftCase{99.0 * 3600, u"99 h left"},
                                         TimeLeftCase{99.0 * 3600 + 1, u""}));

// Counter ticks of a millisecond: a sample at t seconds with r bytes of the total.
class TimeLeft : public testing::Test {
protected:
    std::optional<double> At(double seconds, uint64_t received)
    {
        // The sample goes in first, so the answer already takes this moment into account.
        estimate.Sample(static_cast<int64_t>(seconds * 1000), received, total);
        return estimate.SecondsLeft();
    }
    uint64_t total = 100'000;
    TimeLeftEstimate estimate{1000};
};

TEST_F(TimeLeft, UnknownInTheFirstSecondsThenSmoothedOverTheLastSeconds)
{
    EXPECT_FALSE(At(0, 0));
    EXPECT_FALSE(At(1, 1000));
    EXPECT_FALSE(At(2, 2000));
    EXPECT_EQ(At(3, 3000), 97.0);
    EXPECT_EQ(At(4, 3900), 97.0) << "a slower second does not raise the figure (98.6 s)";
    EXPECT_EQ(At(5, 5000), 95.0) << "a lower figure is taken at once";
    for (int t = 6; t <= 15; ++t)
        At(t, 5000 + static_cast<uint64_t>(t - 5) * 100); // 100 B/s from here on
    // From second 6 to 16 came 1000 bytes, which is 100 B/s and leaves 939 s. If the fast start
    // still counted, 6100 bytes in 16 s would give about 246 s. The figure does rise here, so a
    // lower rate that lasts gets through.
    EXPECT_NEAR(*At(16, 6100), (100'000 - 6100) / 100.0, 1.0) << "only the last ten seconds count";
}

TEST_F(TimeLeft, UnknownDuringAStallDoneOrAfterARestart)
{
    // A steady 1000 B/s with the last new byte at second 5, from which the silence below is
    // measured: second 7 is exactly two seconds and still has a figure.
    for (int t = 0; t <= 5; ++t)
        At(t, static_cast<uint64_t>(t) * 1000);
    EXPECT_TRUE(At(6, 5000)) << "one silent second is no stall";
    EXPECT_TRUE(At(7, 5000));
    EXPECT_FALSE(At(7.5, 5000)) << "more than two seconds without a byte";
    EXPECT_FALSE(At(8.5, 6000)) << "bytes again, but the first seconds after the stall";
    EXPECT_EQ(At(10.5, 8000), 92.0) << "the rate since the stall's last second: 3000 B in 3 s";
    EXPECT_FALSE(At(11, 100'000)) << "nothing is left";
    EXPECT_FALSE(At(12, 1000)) << "fewer bytes begin a new download: its first seconds again";
}

TEST(FieldsRecord, SettersChainAndMark)
{
    Fields f;
    // Each setter returns the record itself and sets the flag of its own member; without the flag
    // ApplyFields would pass the value over.
    f.SetFilePos(1).SetTotalMax(2).SetStatusText(u"s");
    EXPECT_TRUE(f.filePosChanged);
    EXPECT_TRUE(f.totalMaxChanged);
    EXPECT_TRUE(f.statusTextChanged);
    EXPECT_FALSE(f.fileMaxChanged || f.totalPosChanged || f.downloadTextChanged || f.speedTextChanged ||
                 f.timeLeftTextChanged);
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
    // The taskbar is told before the bar takes its new maximum, so position 5 goes out with the
    // earlier 100. The maximum of 10 shows up with the next position.
    EXPECT_EQ(window.taskbarList.values[0], std::make_pair(uint64_t{5}, uint64_t{100}));
    EXPECT_EQ(window.total_progress.Max(), 10);
    EXPECT_EQ(window.file_progress.Max(), 7);
    EXPECT_EQ(window.lblStatus.Caption(), u"x");
    EXPECT_EQ(window.downloadStatus.History().size(), 0u) << "unmarked members are not applied";

    run.pending.SetTotalPos(6);
    run.ApplyFields();
    EXPECT_EQ(window.taskbarList.values.back(), std::make_pair(uint64_t{6}, uint64_t{10}));

    // The run was given the address of this pointer and not its value, so clearing it here takes
    // effect at the next ApplyFields.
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
        // Totals of 3 bytes round to 0 MB, but the percentage comes from the bytes, so the last
        // chunk reads 100%.
        run.pending.SetTotalPos(static_cast<int64_t>(chunk)).SetDownloadText(DownloadText(chunk, 3));
        run.ApplyFields();
    }

    EXPECT_EQ(window.downloadStatus.Caption(), u"0 MB of 0 MB (100%)");
    EXPECT_EQ(window.total_progress.Position(), 3);
    for (const ConsoleLabel* label : {&window.lblStatus, &window.downloadStatus, &window.speedStatus})
        EXPECT_TRUE(label->History().empty());
    EXPECT_TRUE(window.taskbarList.values.empty());

    // A stream that was written to has to be repositioned before it is read, and the status line
    // stands at its start.
    std::rewind(echo);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, echo), nullptr);
    EXPECT_STREQ(line, "status: Downloading data\\map.dat\n");
    std::fclose(echo);
}
