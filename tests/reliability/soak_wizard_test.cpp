// Soak of the wizard: one program, one device, 200 times "Dalej" through the port
// check, the identification, "&Tak" to the question, the programming and back to
// the start, with "CLR" in the log window after each cycle as an operator would (the
// log keeps every line until then, by design). Descriptors, threads and resident
// memory must stay flat from the 10th cycle on.
//
// The clock runs five times as fast: the boot-loader entry alone would otherwise
// cost 200 ms of every cycle. Its limits stay far above what a healthy device needs.
//
// Qt's pixmap cache is switched off (limit 0) unless KESTO_SOAK_PIXMAP_CACHE=1: the
// port box sits on the panel of the port step, every colour change of that panel
// gives the box a new palette, and the style caches the box's pixmaps under keys
// that include the palette. With the cache on, the process gains about 55 KiB a
// cycle until the cache reaches its limit (10 MiB by default), and keys of evicted
// pixmaps stay until Qt's own 30-second flush: Qt's bounded cache, which would hide
// what the program itself keeps (see docs/reliability.md).
#include "rel_support.h"
#include "soak_probe.h"
#include "ui/fonts.h"
#include "ui/log_window.h"
#include "ui/wizard_window.h"
#include "wizard_fixture.h"

#include <QPixmapCache>
#include <QPushButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::size_t kRecords = 8;

TEST(Soak, WizardIdentifiesAndProgramsTwoHundredTimes) {
    if (const auto reason = SoakSkipReason()) {
        GTEST_SKIP() << *reason;
    }
    const char* pixmapCache = std::getenv("KESTO_SOAK_PIXMAP_CACHE");
    if (pixmapCache == nullptr || std::string(pixmapCache) != "1") {
        QPixmapCache::setCacheLimit(0);
    }
    TFastClock clock(5);
    TWizardBench bench;
    const std::string image = bench.WriteImage("fw.kfc", SmallImageBytes(kRecords, 256));
    ASSERT_TRUE(bench.StartDevice({}, image)) << bench.Sim().LastError();
    ASSERT_TRUE(bench.StartApp(clock, image));

    const std::size_t cycles = SoakCycles();
    TSoakProbe probe;
    for (std::size_t cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        TBoxAnswerer answerer({TBoxAnswer::Yes});
        ASSERT_TRUE(bench.StartIdentification());
        ASSERT_TRUE(bench.WaitLast(psFinishProgramming)) << "state " << int{bench.State()};
        ASSERT_TRUE(bench.RunOver());
        ASSERT_EQ(answerer.Seen().size(), 1u);
        EXPECT_EQ(bench.Colour(WizardRow::Disconnect), ClLime());
        ASSERT_TRUE(bench.ClickDalej());
        ASSERT_TRUE(bench.WaitLast(psConnectCable));
        bench.App().Form2().FlushPending();
        bench.App().Form2().Button1Click();
        probe.Sample();
    }
    EXPECT_EQ(bench.Sim().Stats().Erases, cycles);
    EXPECT_TRUE(bench.Sim().FlashHoldsExpectedImage());
    probe.ExpectFlat("wizard");
}

} // namespace
