/*
 * Checks TRxBuf's size limit, that snapshots are independent copies that keep zero bytes, and that
 * appends, snapshots and clears on two threads never expose part of one append.
 */
#include "serial/rx_buffer.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

void Append(TRxBuf& rx, std::size_t count, std::uint8_t value = 0x5A) {
    const std::vector<std::uint8_t> bytes(count, value);
    rx.AppendRx(bytes.data(), bytes.size());
}

TEST(RxBuf, KeepsUpToAThousandBytesAndDropsEverythingPastThat) {
    struct Case {
        std::size_t before, appended, after;
    };
    // 990 + 10 = 1000 is kept; 990 + 11 = 1001 empties the buffer; 1024 at once leaves nothing;
    // appending nothing keeps 5.
    for (const auto& c : {Case{990, 10, 1000}, Case{990, 11, 0}, Case{0, 1024, 0}, Case{5, 0, 5}}) {
        TRxBuf rx;
        Append(rx, c.before);
        Append(rx, c.appended);
        EXPECT_EQ(rx.GetRxBuf().size(), c.after) << c.before << "+" << c.appended;
    }
}

TEST(RxBuf, SnapshotsAreCopiesAndZeroBytesStay) {
    TRxBuf rx;
    const std::uint8_t bytes[] = {0x00, 0xEE, 0x00};
    rx.AppendRx(bytes, sizeof bytes);
    const ByteString first = rx.GetRxBuf();
    EXPECT_EQ(first, rx.GetRxBuf());
    EXPECT_EQ(first, BytesOf({0x00, 0xEE, 0x00}));
    rx.ClearRxBuf();
    EXPECT_TRUE(rx.GetRxBuf().empty());
    EXPECT_EQ(first.size(), 3u);
}

TEST(RxBuf, ConcurrentAppendsAndClearsNeverTearTheBuffer) {
    TRxBuf rx;
    std::thread appender([&] {
        // Each append is seven bytes of one value, i mod 256, so a torn append would show as a
        // mixed run.
        for (int i = 0; i < 20000; ++i) {
            Append(rx, 7, static_cast<std::uint8_t>(i));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const ByteString snapshot = rx.GetRxBuf();
        // Appends are whole: a snapshot always holds complete 7-byte runs of one value.
        ASSERT_EQ(snapshot.size() % 7, 0u);
        for (std::size_t at = 0; at < snapshot.size(); at += 7) {
            ASSERT_EQ(snapshot.substr(at, 7), ByteString(7, snapshot[at]));
        }
        // Clearing every third round also mixes clears into the concurrent appends.
        if (i % 3 == 0) {
            rx.ClearRxBuf();
        }
    }
    appender.join();
}

} // namespace
