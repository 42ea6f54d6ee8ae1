/*
 * Checks the queue through its one-row buffer: a test fills the buffer and calls add(), or loads a
 * row by key or position with get(), changes the buffer and writes it back with update(). These
 * calls share the buffer and a current row, so their order matters. Rows are ordered by the text
 * of their padded keys, not by day number, and the expected contents are written out in that
 * order.
 */
#include "schedule/queue.h"

#include <gtest/gtest.h>

#include <string>

#include "schedule/state.h"

namespace kolva::schedule {
namespace {

// Renders the queue as "key:tag key:tag ..." with the keys unpadded.
std::string contents(const Qli& q) {
    std::string out;
    q.forEach([&](const QliRow& r) {
        if (!out.empty()) out += ' ';
        std::string k = r.fecha;
        while (!k.empty() && k.back() == ' ') k.pop_back();
        out += k + ":" + r.concepto;
    });
    return out;
}

void add(Qli& q, host::DayNumber day, const std::string& tag) {
    // Clears what an earlier row or get() left in the buffer, so only the key and tag set here
    // reach the new row.
    q.buffer() = QliRow{};
    q.buffer().fecha = dateKey(day);
    q.buffer().concepto = tag;
    q.add();
}

TEST(QueueTest, KeysAreDigitTextsPaddedToEight) {
    EXPECT_EQ(dateKey(73000), "73000   ");
    EXPECT_EQ(dateKey(100000), "100000  ");
    EXPECT_EQ(dateKey(0), "0       ");
    EXPECT_EQ(dayFromKey("73000   "), 73000);
    EXPECT_EQ(dayFromKey("        "), 0);
}

TEST(QueueTest, OrdersByKeyTextAndKeepsEqualKeysOldestFirst) {
    Qli q;
    add(q, 80015, "a");
    add(q, 80000, "b");
    add(q, 100000, "c");  // six digits: "1..." sorts before "8..."
    add(q, 80015, "d");   // same key as "a": goes after it
    add(q, 9999, "e");    // four digits: "9999" sorts after "80015"
    add(q, 80015, "f");
    EXPECT_EQ(contents(q), "100000:c 80000:b 80015:a 80015:d 80015:f 9999:e");
    EXPECT_EQ(q.count(), 6u);
}

TEST(QueueTest, GetByKeyLoadsTheFirstEqualRowAndUpdateWritesItBack) {
    Qli q;
    add(q, 80015, "a");
    add(q, 80015, "b");
    add(q, 80030, "c");

    q.buffer().fecha = dateKey(80015);
    ASSERT_TRUE(q.get());
    EXPECT_EQ(q.buffer().concepto, "a");
    q.buffer().concepto = "A";
    EXPECT_TRUE(q.update());
    EXPECT_EQ(contents(q), "80015:A 80015:b 80030:c");

    q.buffer().fecha = dateKey(80016);
    q.buffer().concepto = "kept";
    EXPECT_FALSE(q.get()) << "no row of that key";
    EXPECT_EQ(q.buffer().concepto, "kept") << "a failed get leaves the buffer";
    // Padded, this is "8001    " against "80015   ": they differ at the fifth character, a blank
    // against a 5.
    q.buffer().fecha = dateKey(8001);
    EXPECT_FALSE(q.get()) << "a key that is a prefix of others is not equal to them";
}

TEST(QueueTest, GetByPositionIsOneBasedInKeyOrder) {
    Qli q;
    add(q, 80030, "c");
    add(q, 80000, "a");
    add(q, 80015, "b");
    ASSERT_TRUE(q.get(1));
    EXPECT_EQ(q.buffer().concepto, "a");
    ASSERT_TRUE(q.get(3));
    EXPECT_EQ(q.buffer().concepto, "c");
    EXPECT_FALSE(q.get(0));
    EXPECT_FALSE(q.get(4));
    // The two refused positions, 0 and one past the end, left the row loaded by get(3) in the
    // buffer.
    EXPECT_EQ(q.buffer().concepto, "c");
    ASSERT_TRUE(q.get(2));
    q.buffer().concepto = "B";
    EXPECT_TRUE(q.update());
    EXPECT_EQ(q.at(2)->concepto, "B");
    EXPECT_EQ(q.at(4), nullptr);
}

TEST(QueueTest, UpdateAfterAddWritesTheAddedRowAndFreeEmpties) {
    Qli q;
    EXPECT_FALSE(q.update()) << "nothing current yet";
    add(q, 80000, "a");
    add(q, 80000, "b");
    // Both rows have the same key, so update() must go by the row just added; going by key would
    // change the first one, "a".
    q.buffer().concepto = "B";
    EXPECT_TRUE(q.update());
    EXPECT_EQ(contents(q), "80000:a 80000:B");
    q.free();
    EXPECT_EQ(q.count(), 0u);
    EXPECT_FALSE(q.update());
    EXPECT_FALSE(q.get(1));
}

TEST(QueueTest, ManyRowsInAnyOrderStayOrderedAndAddressable) {
    // Enough rows to spread over many blocks, with keys arriving in a scrambled order and
    // crossing from five to six digits.
    Qli q;
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        // % and * bind left to right: i = 1 gives 7919 % 5000 = 2919, then 90000 + 2919 * 5 =
        // 104595. 7919 shares no factor with 5000, so no day repeats.
        const int day = 90000 + (i * 7919) % n * 5;  // a permutation of 90000, 90005, ...
        add(q, day, std::to_string(i));
    }
    ASSERT_EQ(q.count(), static_cast<std::size_t>(n));
    std::string previous;
    for (std::size_t pos = 1; pos <= q.count(); ++pos) {
        ASSERT_TRUE(q.get(pos));
        EXPECT_LE(previous, q.buffer().fecha) << "position " << pos;
        previous = q.buffer().fecha;
    }
    // Six-digit days (from 100000) come first, in their own text order.
    EXPECT_EQ(q.at(1)->fecha, dateKey(100000));
    // 99995 is the largest five-digit day generated, and texts starting with 9 sort after those
    // starting with 1.
    EXPECT_EQ(q.at(static_cast<std::size_t>(n))->fecha, dateKey(99995));
    q.buffer().fecha = dateKey(95000);
    ASSERT_TRUE(q.get());
    q.buffer().concepto = "x";
    ASSERT_TRUE(q.update());
    q.buffer().fecha = dateKey(95000);
    ASSERT_TRUE(q.get());
    EXPECT_EQ(q.buffer().concepto, "x");
}

}  // namespace
}  // namespace kolva::schedule
