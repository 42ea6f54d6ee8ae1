/*
 * Converts day numbers to the space-padded key texts of the queues and back; a non-negative day
 * survives the round trip unchanged.
 */
#include "schedule/state.h"

namespace kolva::schedule {

std::string dateKey(host::DayNumber day) {
    std::string key = std::to_string(day);
    if (key.size() < kDateKeyWidth) key.append(kDateKeyWidth - key.size(), ' ');
    return key;
}

host::DayNumber dayFromKey(std::string_view key) {
    std::int64_t day = 0;
    for (char c : key) {
        if (c < '0' || c > '9') break;
        day = day * 10 + (c - '0');
        // Checked at every digit, so a long run of digits cannot overflow the 64-bit sum.
        if (day > INT32_MAX) return 0;
    }
    return static_cast<host::DayNumber>(day);
}

}  // namespace kolva::schedule
