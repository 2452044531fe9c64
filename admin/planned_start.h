// A planned start as the organiser gives it: a local time of day and a date.
#pragma once

#include <cstdint>
#include <string>

// "HH:MM" or "HH:MM:SS" (00:00:00 to 23:59:59) as seconds since midnight;
// -1 for anything else.
int32_t parseClockText(const std::string& text);

struct CalendarDate {
    int year, month, day;
};

// "YYYY-MM-DD", a real date; false for anything else.
bool parseDateText(const std::string& text, CalendarDate& date);

// The instant at which the local clock shows `secondsOfDay` on `date`.
// False when that day has no such time (a summer-time change skips it).
bool plannedStartInstant(const CalendarDate& date, int32_t secondsOfDay, int64_t& instantMillis);

// "20-12-2026 19:00:00", the local date and time of an instant.
std::string localDateAndTimeText(int64_t instantMillis);
