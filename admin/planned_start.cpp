// Turning the organiser's planned start into an instant.
#include "admin/planned_start.h"

#include <cstdio>

#include "platform/platform_clock.h"
#include "race/journal.h"

namespace {

// Parses clock and date texts at fixed positions and turns a local date and time of day into an
// instant. The calendar is left to parseInstant and the local clock to lastLocalOccurrence, which
// is searched back from a point past the end of the date. Results are handed over by reference
// only on success.
bool twoDigits(const std::string& text, size_t at, int& value) {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
        return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

bool sameDate(const LocalDateTime& t, const CalendarDate& d) {
    return t.year == d.year && t.month == d.month && t.day == d.day;
}

bool afterDate(const LocalDateTime& t, const CalendarDate& d) {
    if (t.year != d.year) return t.year > d.year;
    if (t.month != d.month) return t.month > d.month;
    return t.day > d.day;
}

}  // namespace

int32_t parseClockText(const std::string& text) {
    int hours, minutes, seconds = 0;
    // The exact lengths keep the fixed positions below in range and refuse "9:30". "19:30" gives
    // 19 * 3600 + 30 * 60 = 70200.
    if (text.size() != 5 && text.size() != 8) return -1;
    if (!twoDigits(text, 0, hours) || text[2] != ':' || !twoDigits(text, 3, minutes)) return -1;
    if (text.size() == 8 && (text[5] != ':' || !twoDigits(text, 6, seconds))) return -1;
    if (hours > 23 || minutes > 59 || seconds > 59) return -1;
    return hours * 3600 + minutes * 60 + seconds;
}

bool parseDateText(const std::string& text, CalendarDate& date) {
    // The journal's instant parser knows the calendar: a date is valid when
    // its midnight is a valid instant.
    int64_t midnight;
    if (text.size() != 10) return false;
    std::string instant = text + "T00:00:00.000Z";
    if (!parseInstant(instant.c_str(), static_cast<int>(instant.size()), midnight)) return false;
    // parseInstant has accepted the text by now, so these positions hold digits and std::stoi does
    // not throw.
    date.year = std::stoi(text.substr(0, 4));
    date.month = std::stoi(text.substr(5, 2));
    date.day = std::stoi(text.substr(8, 2));
    return true;
}

bool plannedStartInstant(const CalendarDate& date, int32_t secondsOfDay, int64_t& instantMillis) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT23:59:59.999Z", date.year, date.month, date.day);
    int64_t endOfDayUtc;
    if (!parseInstant(text, 24, endOfDayUtc)) return false;
    // Local time is at most 14 hours ahead of UTC: start from there and step
    // back a day while the occurrence lies after the date.
    int64_t candidate = lastLocalOccurrence(endOfDayUtc + 14 * 3600 * 1000LL, secondsOfDay);
    // In a zone one hour ahead of UTC the search starts at 14:59 on the next day: 19:00 falls on
    // the date at once, 08:00 needs one step back. Taking off a second keeps the search from
    // finding the same occurrence again.
    for (int step = 0; step < 3 && afterDate(localDateTimeAt(candidate), date); step++)
        candidate = lastLocalOccurrence(candidate - 1000, secondsOfDay);
    LocalDateTime at = localDateTimeAt(candidate);
    // A time that the clock skips comes out on another date or at another time, so both are
    // compared.
    if (!sameDate(at, date) || at.hour * 3600 + at.minute * 60 + at.second != secondsOfDay) return false;
    instantMillis = candidate;
    return true;
}

std::string localDateAndTimeText(int64_t instantMillis) {
    LocalDateTime t = localDateTimeAt(instantMillis);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return text;
}
