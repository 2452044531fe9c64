// The journal's line format and its reader.
#include "race/journal.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_journal_file.h"

namespace {

// Turns a journal record into one line of tab-separated printable ASCII ending in LF, and back. A
// line opens with a UTC instant, race seconds, an event word and a key; what follows depends on
// the event. formatJournalLine writes lines and parseJournalLine reads them, so their two switches
// and the word tables, indexed by enum value, must change together. For files, openJournalReader
// comes first, then nextJournalRecord until End or Failed; readJournal runs that loop and fills a
// table. Parsed texts stay percent-escaped and point into the line they came from.
const char* const EventNames[JournalEventCount] = {
    "open", "start", "lap", "guard", "nokey", "correction", "undo", "page", "print", "savefail", "over", "close",
    "table", "team", "restored", "jury", "dup", "refused", "term", "superseded",
};

// The position of a word is its RefusalWhy value, used for writing and for the cast back when
// reading. The words are stored in journals, so changing one makes older lines with it unreadable.
const char* const RefusalWhyNames[RefusalWhyCount] = {"unsigned", "signature", "replay", "stale",
                                                      "unknown", "size", "rate", "bad"};

// In JuryKind order: the parser casts the index found here straight to the enum.
const char* const JuryKindNames[JuryKindCount] = {"addlap", "removelap", "movelap", "adjust",
                                                  "addteam", "rename", "withdraw", "revoke"};

// Indexed by StartHow. StartHow::Unknown has no word: the writer leaves the field out and the
// parser falls back to Unknown when the word is absent or not in this list.
const char* const StartHowNames[3] = {"plan", "open", "chosen"};
// A station press's timing: from its own boot's exchanges, or estimated.
const char* const TimingHowNames[2] = {"measured", "estimated"};

// Compares length first and then bytes, because a field is not NUL-terminated. The index returned
// is 0 for measured and 1 for estimated; -1 means the text is neither word.
int timingHowOf(const char* text, int length) {
    for (int i = 0; i < 2; i++)
        if (static_cast<size_t>(length) == std::strlen(TimingHowNames[i]) &&
            std::memcmp(text, TimingHowNames[i], static_cast<size_t>(length)) == 0)
            return i;
    return -1;
}
// Indexed by TableReason. Unlike the start words, an unlisted word here makes the whole table line
// bad.
const char* const TableReasonNames[3] = {"new", "first", "edit"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, int month, int day) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // falls at the very end. For 1970-01-01 the year becomes 1969.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. The -399 makes the division round down for negative
    // years, which keeps yearOfEra within 0..399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    // Days since 1 March: the 153/5 pattern gives the lengths of the months March to February.
    // January is month 10 of that count, so 1 January gives (1530 + 2) / 5 = 306.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the count of days from 0000-03-01 to 1970-01-01. For 1970-01-01: 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, using the same March-based year and 400-year era. Day 0 gives era
// 4, year of era 369, day of year 306, and so 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days gathered so far before dividing by 365; without these terms the last
    // days of a long run of years would slip into the next year.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The month counted from March, 0 to 11. Day of year 306 gives (1530 + 2) / 153 = 10, which is
    // January.
    int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous year, so they get it back here.
    year = yearOfEra + era * 400 + (month <= 2);
}

// The month must already be 1 to 12, since it indexes the table; parseInstant checks that before
// calling.
int daysInMonth(int64_t year, int month) {
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[month - 1];
}

// The fixed-width decimal at text[0..width): false unless all are digits.
bool digits(const char* text, int width, int& value) {
    // value is overwritten even when the result is false, so callers must not use it then.
    value = 0;
    for (int i = 0; i < width; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// A decimal integer with an optional "-", no leading "+", no spaces, no
// leading zeros beyond a single "0", within [low, high].
bool parseInteger(const char* text, int length, int64_t low, int64_t high, int64_t& value) {
    // 20 characters are just enough for the longest int64_t, "-9223372036854775808".
    if (length <= 0 || length > 20) return false;
    int i = 0;
    bool negative = text[0] == '-';
    if (negative) i = 1;
    if (i == length) return false;
    // Gives each number one spelling: "07" and "-07" are refused here, while a lone "0" passes.
    if (text[i] == '0' && length - i > 1) return false;
    uint64_t magnitude = 0;
    for (; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Checked before the multiplication, so magnitude * 10 + 9 cannot wrap around.
        if (magnitude > (UINT64_MAX - 9) / 10) return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        // INT64_MIN has no positive counterpart in int64_t, so its magnitude, INT64_MAX + 1,
        // cannot be cast and negated like the others.
        value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
        if (magnitude == 0) return false;  // "-0"
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
        value = static_cast<int64_t>(magnitude);
    }
    // value is already set when the range check fails, so only a true result makes it usable.
    return value >= low && value <= high;
}

// Leaves value untouched on failure, unlike parseInteger, so a record's field keeps its default
// when the text is bad.
bool parseInt32(const char* text, int length, int32_t& value) {
    int64_t wide;
    if (!parseInteger(text, length, INT32_MIN, INT32_MAX, wide)) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

// Takes lowercase digits only, as the writer produces them; "A" to "F" give -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The longest line written is an undo from a timed station press: 4 leading fields, 3 of its own,
// the team, 3 for the source and 4 for the timing, 15 in all. Raise this before adding fields
// beyond 16, as the parser drops the surplus silently.
constexpr int MaxFields = 16;

// A slice of the line being parsed. It owns nothing and has no NUL at its end, so it must be used
// with its length.
struct Field {
    const char* text;
    int length;
};

}  // namespace

// A value outside the table is written as "bad", which keeps the line readable by
// parseJournalLine.
const char* refusalWhyName(RefusalWhy why) {
    int index = static_cast<int>(why);
    return index >= 0 && index < RefusalWhyCount ? RefusalWhyNames[index] : "bad";
}

// Needs a NUL-terminated word. A null or unlisted word gives false and leaves why as it was.
bool refusalWhyOf(const char* word, RefusalWhy& why) {
    for (int i = 0; word != nullptr && i < RefusalWhyCount; i++)
        if (std::strcmp(word, RefusalWhyNames[i]) == 0) {
            why = static_cast<RefusalWhy>(i);
            return true;
        }
    return false;
}

// These characters include neither tab nor "%", so a valid name goes into a line unescaped. The
// length cap also protects the copies into JournalRecord's station.
bool validStationName(const char* name, int length) {
    if (name == nullptr || length < 1 || length > MaxStationNameLength) return false;
    for (int i = 0; i < length; i++) {
        char c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Orders by number first and breaks ties by the board's bytes, so two different terms are never
// equal in rank. Term 3 of "B" comes before term 4 of "A", and term 4 of "A" before term 4 of "B".
// Both boards must be NUL-terminated.
bool termBefore(const RaceTerm& a, const RaceTerm& b) {
    if (a.number != b.number) return a.number < b.number;
    return std::strcmp(a.board, b.board) < 0;
}

// strnlen keeps the scan inside the array even if board has no NUL.
bool validTerm(const RaceTerm& term) {
    return term.number >= 1 && term.number <= MaxTerm &&
           validStationName(term.board, static_cast<int>(strnlen(term.board, sizeof term.board)));
}

// Pads with zeros to the full width, because parseRun accepts exactly RunTextLength digits: 255
// becomes "00000000000000ff".
void formatRun(uint64_t run, char out[RunTextLength + 1]) {
    std::snprintf(out, RunTextLength + 1, "%016llx", static_cast<unsigned long long>(run));
}

// run is set only when all digits are good, so a failed call leaves the caller's value alone.
bool parseRun(const char* text, int length, uint64_t& run) {
    if (length != RunTextLength) return false;
    uint64_t value = 0;
    for (int i = 0; i < RunTextLength; i++) {
        int digit = hexDigit(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    run = value;
    return true;
}

// "?" is not an event word, so a line written with it would come back as a bad line.
const char* journalEventName(JournalEvent event) {
    int index = static_cast<int>(event);
    return index >= 0 && index < JournalEventCount ? EventNames[index] : "?";
}

// out must hold 25 bytes: the 24 characters parseInstant expects and the NUL.
void formatInstant(int64_t instantMillis, char* out) {
    int64_t days = instantMillis / 86400000;
    int64_t rest = instantMillis % 86400000;
    // Division rounds toward zero, so an instant before 1970 leaves a negative rest. Moving it
    // into the day before makes -1 come out as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        days -= 1;
    }
    int64_t year;
    int month, day;
    civilFromDays(days, year, month, day);
    // Clamping keeps the year at four characters, without which the fixed positions and the
    // 25-byte buffer would not hold. Month and day are left as computed.
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;
    int millis = static_cast<int>(rest % 1000);
    int seconds = static_cast<int>(rest / 1000);
    std::snprintf(out, 25, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year), month, day, seconds / 3600,
                  seconds / 60 % 60, seconds % 60, millis);
}

// Accepts exactly the form formatInstant writes: UTC, three decimals, fixed positions.
// instantMillis is set only on success.
bool parseInstant(const char* text, int length, int64_t& instantMillis) {
    if (length != 24) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.' || text[23] != 'Z')
        return false;
    int year, month, day, hour, minute, second, millis;
    if (!digits(text, 4, year) || !digits(text + 5, 2, month) || !digits(text + 8, 2, day) ||
        !digits(text + 11, 2, hour) || !digits(text + 14, 2, minute) || !digits(text + 17, 2, second) ||
        !digits(text + 20, 3, millis))
        return false;
    // The month is tested first because daysInMonth indexes its table with it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    // 1000LL moves the time of day to 64 bits before it is added. 1970-01-02T00:00:01.500Z gives
    // 86400000 + 1000 + 500 = 87401500.
    instantMillis = daysFromCivil(year, month, day) * 86400000 + ((hour * 60 + minute) * 60 + second) * 1000LL + millis;
    return true;
}

// Takes a line without its LF and splits it at tabs, reads the four common fields, then lets the
// event decide about the rest. The texts in record point into text, still escaped and
// unterminated, so they live only as long as the caller's buffer. After a false result record may
// be partly filled and must not be used.
bool parseJournalLine(const char* text, int length, JournalRecord& record) {
    if (length <= 0 || length >= MaxJournalLineLength) return false;
    Field fields[MaxFields];
    int fieldCount = 0;
    int start = 0;
    // Runs one step past the last byte, so that the end of the line closes the last field just as
    // a tab does. Two tabs in a row make an empty field, which still counts.
    for (int i = 0; i <= length; i++) {
        if (i < length) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // Non-ASCII bytes have to arrive escaped; a raw one, or a control character such as
            // CR, makes the line bad.
            if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
            if (c != '\t') continue;
        }
        if (fieldCount == MaxFields) break;  // later fields are ignored
        fields[fieldCount++] = {text + start, i - start};
        start = i + 1;
    }
    if (fieldCount < 4) return false;
    // Clears what an earlier line left, so optional fields that are absent read as their defaults.
    record = JournalRecord{};
    if (!parseInstant(fields[0].text, fields[0].length, record.instantMillis)) return false;
    if (!parseInt32(fields[1].text, fields[1].length, record.raceSeconds)) return false;
    int event = -1;
    for (int e = 0; e < JournalEventCount; e++) {
        size_t nameLength = std::strlen(EventNames[e]);
        // The whole word must match; equal lengths are required before the bytes are compared.
        if (static_cast<size_t>(fields[2].length) == nameLength &&
            std::memcmp(fields[2].text, EventNames[e], nameLength) == 0)
            event = e;
    }
    if (event < 0) return false;
    record.event = static_cast<JournalEvent>(event);
    if (fields[3].length != 2) return false;
    // "--" stands for no key; otherwise the field is two lowercase hex digits, so "1f" gives 1 *
    // 16 + 15 = 31.
    if (fields[3].text[0] == '-' && fields[3].text[1] == '-') {
        record.key = JournalNoKey;
    } else {
        int high = hexDigit(fields[3].text[0]), low = hexDigit(fields[3].text[1]);
        if (high < 0 || low < 0) return false;
        record.key = static_cast<int16_t>(high * 16 + low);
    }
    const Field* details = fields + 4;
    int detailCount = fieldCount - 4;
    // The team field, where an event has one, at `at`; missing means 0.
    auto teamAt = [&](int at) {
        // An absent field passes, but one that is there must be 0 to 32767, the range that fits
        // int16_t. An empty field fails.
        if (detailCount <= at) return true;
        int32_t team;
        if (!parseInt32(details[at].text, details[at].length, team) || team < 0 || team > 32767) return false;
        record.team = static_cast<int16_t>(team);
        return true;
    };
    // A station's press, where the fields from `at` on are there: all three
    // must be (a name, 16 lowercase hex digits, a seq from 1); none is the keyboard.
    auto sourceAt = [&](int at) {
        if (detailCount <= at) return true;
        // One or two source fields are a damaged line, not a keyboard press.
        if (detailCount < at + 3) return false;
        const Field& name = details[at];
        const Field& run = details[at + 1];
        uint64_t value = 0;
        if (!validStationName(name.text, name.length) || !parseRun(run.text, run.length, value)) return false;
        int64_t seq;
        if (!parseInteger(details[at + 2].text, details[at + 2].length, 1, UINT32_MAX, seq)) return false;
        // validStationName has limited the length by now, so station needs MaxStationNameLength +
        // 1 bytes for the name and its NUL.
        std::memcpy(record.station, name.text, static_cast<size_t>(name.length));
        record.station[name.length] = '\0';
        record.run = value;
        record.seq = static_cast<uint32_t>(seq);
        // How the station's clock timed it, where all four fields read as
        // such; anything else there is a later version's, and ignored.
        int64_t stamp, offset, uncertainty;
        // Limits stamp and offset to 2^53 either way, so adding or subtracting the two cannot
        // overflow int64_t.
        constexpr int64_t Bound = 1LL << 53;
        int how = -1;
        // All four values are read before timing is assigned. If one fails, timing keeps its
        // default and the press itself is still accepted.
        if (detailCount >= at + 7 && parseInteger(details[at + 3].text, details[at + 3].length, -Bound, Bound, stamp) &&
            parseInteger(details[at + 4].text, details[at + 4].length, -Bound, Bound, offset) &&
            parseInteger(details[at + 5].text, details[at + 5].length, 0, Bound, uncertainty) &&
            (how = timingHowOf(details[at + 6].text, details[at + 6].length)) >= 0)
            record.timing = {true, stamp, offset, uncertainty, how == 1};
        return true;
    };
    // An escaped text, or "-" for none (nullptr).
    auto textAt = [&](int at, const char*& text, int& textLength) {
        if (detailCount <= at) return false;
        text = nullptr;
        textLength = 0;
        if (details[at].length == 1 && details[at].text[0] == '-') return true;
        char scratch[MaxJournalLineLength];
        // Decodes only to check the escapes; the result in scratch is thrown away and record keeps
        // the escaped slice. An empty field gives 0 and is refused, since "-" is the form for
        // none.
        if (decodeJournalName(details[at].text, details[at].length, scratch, sizeof scratch) <= 0) return false;
        text = details[at].text;
        textLength = details[at].length;
        return true;
    };
    // Turns a word field into its index in names, matching the whole word. value stays unset on
    // false, so callers must test the result before casting it.
    auto word = [&](int at, const char* const* names, int count, int& value) {
        if (detailCount <= at) return false;
        for (int i = 0; i < count; i++) {
            size_t n = std::strlen(names[i]);
            if (static_cast<size_t>(details[at].length) == n && std::memcmp(details[at].text, names[i], n) == 0) {
                value = i;
                return true;
            }
        }
        return false;
    };
    switch (record.event) {
        case JournalEvent::Lap:
            // The team comes before the source, so a station's fields can only be there when the
            // team is. The writer therefore puts down a team of 0 too, rather than leaving it out.
            return detailCount >= 2 && parseInt32(details[0].text, details[0].length, record.laps) &&
                   parseInt32(details[1].text, details[1].length, record.lapTime) && teamAt(2) && sourceAt(3);
        case JournalEvent::Guard:
            return detailCount >= 1 && parseInt32(details[0].text, details[0].length, record.sinceLastLap) &&
                   teamAt(1) && sourceAt(2);
        case JournalEvent::Over:
            return teamAt(0) && sourceAt(1);
        case JournalEvent::NoKey:
            return sourceAt(0);
        case JournalEvent::Dup:
            return detailCount >= 2 && parseInstant(details[0].text, details[0].length, record.lapInstantMillis) &&
                   teamAt(1) && sourceAt(2);
        case JournalEvent::Refused: {
            int why;
            if (!textAt(0, record.name, record.nameLength) || !word(1, RefusalWhyNames, RefusalWhyCount, why) ||
                !textAt(2, record.by, record.byLength))
                return false;
            // textAt and word have succeeded by now, so why is set and a valid enum value.
            record.refusal = static_cast<RefusalWhy>(why);
            record.refusals = 1;
            record.refusalAddresses = 1;
            if (detailCount <= 3) return true;  // a line of an earlier version: one refusal
            int64_t refusals, addresses;
            // Both counts come together or not at all: with only one of them the line is bad.
            // There cannot be more addresses than refusals, so 3 refusals from 4 addresses are
            // refused.
            if (detailCount < 5 || !parseInteger(details[3].text, details[3].length, 1, INT32_MAX, refusals) ||
                !parseInteger(details[4].text, details[4].length, 1, MaxRefusalAddresses, addresses) ||
                addresses > refusals)
                return false;
            record.refusals = static_cast<int32_t>(refusals);
            record.refusalAddresses = static_cast<int32_t>(addresses);
            return true;
        }
        case JournalEvent::Term:
        case JournalEvent::Superseded: {
            int64_t number;
            if (detailCount < 2 || !parseInteger(details[0].text, details[0].length, 1, MaxTerm, number) ||
                !validStationName(details[1].text, details[1].length))
                return false;
            record.term = static_cast<uint32_t>(number);
            // Here station holds the term's board and not the source of a press; run and seq keep
            // their defaults.
            std::memcpy(record.station, details[1].text, static_cast<size_t>(details[1].length));
            record.station[details[1].length] = '\0';
            return true;
        }
        case JournalEvent::Undo:
            if (detailCount < 3 || !parseInt32(details[0].text, details[0].length, record.laps)) return false;
            // Two dashes mean that the lap taken back had no recorded time and mark. A single dash
            // falls through to parseInt32, which refuses it, so the pair is either whole or
            // absent.
            if (details[1].length == 1 && details[1].text[0] == '-' && details[2].length == 1 &&
                details[2].text[0] == '-') {
                record.tookBackRecorded = false;
                return teamAt(3) && sourceAt(4);
            }
            record.tookBackRecorded = true;
            return parseInt32(details[1].text, details[1].length, record.lapTime) &&
                   parseInt32(details[2].text, details[2].length, record.lapMark) && teamAt(3) && sourceAt(4);
        case JournalEvent::Start: {
            if (detailCount < 2) return false;
            int64_t timeOfDay;
            // Seconds since midnight, so 86399 is 23:59:59.
            if (!parseInteger(details[0].text, details[0].length, 0, 86399, timeOfDay)) return false;
            record.startTimeOfDay = static_cast<int32_t>(timeOfDay);
            record.startHow = StartHow::Unknown;
            int how;
            // A word not in the list is no error: startHow stays Unknown and the line is still
            // read.
            if (detailCount >= 3 && word(2, StartHowNames, 3, how)) record.startHow = static_cast<StartHow>(how);
            return parseInstant(details[1].text, details[1].length, record.startInstantMillis);
        }
        case JournalEvent::Table: {
            int64_t count, start;
            int reason;
            if (detailCount < 3 || !parseInteger(details[0].text, details[0].length, 0, 255, count) ||
                !parseInteger(details[1].text, details[1].length, 0, 86399, start) ||
                !word(2, TableReasonNames, 3, reason))
                return false;
            record.count = static_cast<int32_t>(count);
            record.startTimeOfDay = static_cast<int32_t>(start);
            record.tableReason = static_cast<TableReason>(reason);
            // The race's name, optional.
            if (detailCount >= 4 && !(details[3].length == 1 && details[3].text[0] == '-')) {
                char scratch[MaxJournalLineLength];
                if (decodeJournalName(details[3].text, details[3].length, scratch, sizeof scratch) < 0) return false;
                record.name = details[3].text;
                record.nameLength = details[3].length;
            }
            return true;
        }
        case JournalEvent::Team: {
            int32_t number;
            // A team line must name a real team and carry a key. Two hex digits cannot give a
            // negative key, so the last test catches the "--" form.
            if (detailCount < 6 || !parseInt32(details[0].text, details[0].length, number) || number < 1 ||
                number > 32767 || record.key < 0)
                return false;
            record.team = static_cast<int16_t>(number);
            if (!parseInt32(details[1].text, details[1].length, record.laps) ||
                !parseInt32(details[2].text, details[2].length, record.fastestLap) ||
                !parseInt32(details[3].text, details[3].length, record.slowestLap) ||
                !parseInt32(details[4].text, details[4].length, record.lapMark))
                return false;
            char scratch[MaxJournalLineLength];
            // Unlike in a refusal, an empty name is accepted here: the writer puts down an empty
            // field for a team without one.
            if (decodeJournalName(details[5].text, details[5].length, scratch, sizeof scratch) < 0) return false;
            record.name = details[5].text;
            record.nameLength = details[5].length;
            // The category, optional.
            if (detailCount >= 7 && !(details[6].length == 1 && details[6].text[0] == '-')) {
                if (decodeJournalName(details[6].text, details[6].length, scratch, sizeof scratch) < 0) return false;
                record.category = details[6].text;
                record.categoryLength = details[6].length;
            }
            return true;
        }
        case JournalEvent::Jury: {
            int64_t id;
            int kind;
            if (detailCount < 5 || !parseInteger(details[0].text, details[0].length, 1, INT32_MAX, id) ||
                !word(1, JuryKindNames, JuryKindCount, kind))
                return false;
            // count carries the decision's id here, the number that a later revoke names in
            // revokes.
            record.count = static_cast<int32_t>(id);
            record.juryKind = static_cast<JuryKind>(kind);
            char scratch[MaxJournalLineLength];
            if (decodeJournalName(details[2].text, details[2].length, scratch, sizeof scratch) < 0 ||
                decodeJournalName(details[3].text, details[3].length, scratch, sizeof scratch) < 0)
                return false;
            // The "-" for none is not turned into nullptr in these two fields: by and reason then
            // point at the dash, with length 1.
            record.by = details[2].text;
            record.byLength = details[2].length;
            record.reason = details[3].text;
            record.reasonLength = details[3].length;
            // From here on, positions count from the first argument after the reason, so args[0]
            // is details[4].
            const Field* args = details + 4;
            int argCount = detailCount - 4;
            auto team = [&](int at, int16_t& out) {
                int32_t value;
                // Stricter than teamAt: the team has to be there and 0 is refused, as a decision
                // about a team must name one.
                if (argCount <= at || !parseInt32(args[at].text, args[at].length, value) || value < 1 || value > 32767)
                    return false;
                out = static_cast<int16_t>(value);
                return true;
            };
            // The request id lapboard-admin chose, in the field after the
            // kind's arguments: 16 lowercase hex digits, not all 0; lines of
            // earlier versions have none.
            auto requestAfter = [&](int used) {
                // An absent id leaves request at its default. 0 is refused when written out,
                // because formatJournalLine uses 0 to mean that there is no id.
                if (argCount <= used) return true;
                uint64_t request = 0;
                if (!parseRun(args[used].text, args[used].length, request) || request == 0) return false;
                record.request = request;
                return true;
            };
            switch (record.juryKind) {
                case JuryKind::AddLap:
                case JuryKind::RemoveLap:
                    return team(0, record.team) && argCount >= 2 &&
                           parseInstant(args[1].text, args[1].length, record.lapInstantMillis) && requestAfter(2);
                case JuryKind::MoveLap:
                    return team(0, record.team) && argCount >= 3 &&
                           parseInstant(args[1].text, args[1].length, record.lapInstantMillis) &&
                           team(2, record.toTeam) && requestAfter(3);
                case JuryKind::Adjust:
                    // An adjustment of 0 laps is refused as a bad line.
                    return team(0, record.team) && argCount >= 2 &&
                           parseInt32(args[1].text, args[1].length, record.laps) && record.laps != 0 &&
                           requestAfter(2);
                case JuryKind::AddTeam:
                case JuryKind::Rename:
                    if (!team(0, record.team) || argCount < 2) return false;
                    // A new team needs its key, while a rename may come without one.
                    if (record.juryKind == JuryKind::AddTeam && record.key < 0) return false;
                    if (decodeJournalName(args[1].text, args[1].length, scratch, sizeof scratch) <= 0) return false;
                    record.name = args[1].text;
                    record.nameLength = args[1].length;
                    if (record.juryKind == JuryKind::AddTeam) {
                        // Its category ("-" for none, where a request id follows), then the request id.
                        if (argCount >= 3 && !(args[2].length == 1 && args[2].text[0] == '-')) {
                            if (decodeJournalName(args[2].text, args[2].length, scratch, sizeof scratch) < 0)
                                return false;
                            record.category = args[2].text;
                            record.categoryLength = args[2].length;
                        }
                        // The id is in the fourth place because the category has its own before
                        // it. Arguments "7", "Ann", "-", "00000000000000ff" give team 7, no
                        // category and request 255. With only three arguments the third is the
                        // category.
                        return requestAfter(3);
                    }
                    // A rename has no category field, so its id follows the name directly.
                    return requestAfter(2);
                case JuryKind::Withdraw:
                    return team(0, record.team) && requestAfter(1);
                case JuryKind::Revoke: {
                    int64_t revoked;
                    if (argCount < 1 || !parseInteger(args[0].text, args[0].length, 1, INT32_MAX, revoked)) return false;
                    record.revokes = static_cast<int32_t>(revoked);
                    return requestAfter(1);
                }
            }
            return false;
        }
        case JournalEvent::Restored: {
            int64_t count;
            if (detailCount < 1 || !parseInteger(details[0].text, details[0].length, 0, INT32_MAX, count)) return false;
            record.count = static_cast<int32_t>(count);
            return true;
        }
        // The other events have no details to read; fields after the key are accepted and ignored.
        default:
            return true;
    }
}

// Turns an escaped text into plain bytes and returns their count without the NUL, or -1 for a bad
// escape, a raw space or control byte, or too little room. "a%20b" gives "a b" and 3. After -1,
// out may hold a part of the text with no NUL.
int decodeJournalName(const char* text, int length, char* out, int capacity) {
    int n = 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both hex digits must lie within length; "%4" at the end of a field is refused
            // without reading past it.
            if (i + 2 >= length) return -1;
            int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return -1;
            c = static_cast<unsigned char>(high * 16 + low);
            // An escaped NUL would cut the decoded text short for anyone treating it as a C
            // string.
            if (c == 0) return -1;
            i += 2;
        } else if (c < '!' || c > '~') {
            return -1;
        }
        // Keeps one byte free for the NUL on every step.
        if (n + 1 >= capacity) return -1;
        out[n++] = static_cast<char>(c);
    }
    if (capacity < 1) return -1;
    out[n] = '\0';
    return n;
}

// Takes a non-null, NUL-terminated text and escapes spaces, "%", control characters and bytes
// above "~", so no tab or LF can reach the line. "5% é" in UTF-8 becomes "5%25%20%c3%a9". Returns
// the length, or -1 if the result and its NUL do not fit.
int encodeJournalName(const char* name, char* out, int capacity) {
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
        if (*p >= '!' && *p <= '~' && *p != '%') {
            if (n + 1 >= capacity) return -1;
            out[n++] = static_cast<char>(*p);
        } else {
            if (n + 3 >= capacity) return -1;
            // Size 4 covers the three characters and the NUL, which the next character overwrites.
            std::snprintf(out + n, 4, "%%%02x", *p);
            n += 3;
        }
    }
    if (capacity < 1) return -1;
    out[n] = '\0';
    return n;
}

// Writes record as one line with its LF and returns the length without the NUL, or -1 if it does
// not fit, when out must not be used. name, category, by and reason are expected plain and
// NUL-terminated, so a record fresh from parseJournalLine cannot be passed on as it is: its texts
// are escaped slices and would be escaped twice.
int formatJournalLine(const JournalRecord& record, char* out, int capacity) {
    char instant[25];
    formatInstant(record.instantMillis, instant);
    char key[3] = {'-', '-', 0};
    if (record.key >= 0 && record.key <= 255) std::snprintf(key, sizeof key, "%02x", record.key);
    int n = std::snprintf(out, static_cast<size_t>(capacity), "%s\t%d\t%s\t%s", instant, record.raceSeconds,
                          journalEventName(record.event), key);
    if (n < 0 || n >= capacity) return -1;
    int m = 0;
    char* rest = out + n;
    // What remains after the common fields, counting the byte for the NUL. The cases below write
    // at rest and report their length in m.
    size_t room = static_cast<size_t>(capacity - n);
    // A station's press ends its line in its source fields; the keyboard's has none.
    char source[160] = "";
    if (record.station[0] != '\0') {
        char run[RunTextLength + 1];
        formatRun(record.run, run);
        // This n counts bytes in source only; the outer n, the length of the common fields, is
        // still needed for the result.
        int n = std::snprintf(source, sizeof source, "\t%.16s\t%s\t%u", record.station, run, record.seq);
        const PressTiming& t = record.timing;
        if (t.timed && n > 0 && static_cast<size_t>(n) < sizeof source)
            std::snprintf(source + n, sizeof source - static_cast<size_t>(n), "\t%lld\t%lld\t%lld\t%s",
                          static_cast<long long>(t.stamp), static_cast<long long>(t.offset),
                          static_cast<long long>(t.uncertainty), TimingHowNames[t.estimated ? 1 : 0]);
    }
    switch (record.event) {
        case JournalEvent::Lap:
            m = std::snprintf(rest, room, "\t%d\t%d\t%d%s\n", record.laps, record.lapTime, record.team, source);
            break;
        case JournalEvent::Guard:
            m = std::snprintf(rest, room, "\t%d\t%d%s\n", record.sinceLastLap, record.team, source);
            break;
        case JournalEvent::Over:
            m = std::snprintf(rest, room, "\t%d%s\n", record.team, source);
            break;
        case JournalEvent::NoKey:
            // There is no tab in this format because source begins with its own.
            m = std::snprintf(rest, room, "%s\n", source);
            break;
        case JournalEvent::Dup: {
            char lapInstant[25];
            formatInstant(record.lapInstantMillis, lapInstant);
            m = std::snprintf(rest, room, "\t%s\t%d%s\n", lapInstant, record.team, source);
            break;
        }
        case JournalEvent::Refused: {
            // Texts arrive as plain bytes, and are written escaped; "-" for none.
            int at = 0;
            auto text = [&](const char* plain) {
                // Once at is -1 it stays so, and the later steps do nothing; one check at the end
                // covers them all.
                if (at < 0 || static_cast<size_t>(at + 1) >= room) {
                    at = -1;
                    return;
                }
                rest[at++] = '\t';
                if (plain == nullptr || plain[0] == '\0') plain = "-";
                int e = encodeJournalName(plain, rest + at, static_cast<int>(room) - at);
                at = e < 0 ? -1 : at + e;
            };
            text(record.name);
            if (at >= 0) {
                int e = std::snprintf(rest + at, room - static_cast<size_t>(at), "\t%s", refusalWhyName(record.refusal));
                // snprintf returns the length it wanted, so at can now lie beyond room; the text
                // call that follows tests for that before writing.
                at = e < 0 ? -1 : at + e;
            }
            text(record.by);
            if (at >= 0) {
                // The parser refuses counts below 1, so an unset count is written as one refusal
                // from one address.
                int refusals = record.refusals > 0 ? record.refusals : 1;
                int addresses = record.refusalAddresses > 0 ? record.refusalAddresses : 1;
                int e = std::snprintf(rest + at, room - static_cast<size_t>(at), "\t%d\t%d", refusals, addresses);
                at = e < 0 || static_cast<size_t>(at + e) >= room ? -1 : at + e;
            }
            if (at < 0 || static_cast<size_t>(at + 1) >= room) return -1;
            rest[at++] = '\n';
            rest[at] = '\0';
            m = at;
            break;
        }
        case JournalEvent::Term:
        case JournalEvent::Superseded:
            // source is left out on purpose: station is the board's name here, and the parser
            // expects two fields.
            m = std::snprintf(rest, room, "\t%u\t%.16s\n", record.term, record.station);
            break;
        case JournalEvent::Undo:
            if (record.tookBackRecorded)
                m = std::snprintf(rest, room, "\t%d\t%d\t%d\t%d%s\n", record.laps, record.lapTime, record.lapMark,
                                  record.team, source);
            else
                m = std::snprintf(rest, room, "\t%d\t-\t-\t%d%s\n", record.laps, record.team, source);
            break;
        case JournalEvent::Start: {
            char startInstant[25];
            formatInstant(record.startInstantMillis, startInstant);
            // Leaves the word out, which the parser reads back as Unknown.
            if (record.startHow == StartHow::Unknown)
                m = std::snprintf(rest, room, "\t%d\t%s\n", record.startTimeOfDay, startInstant);
            else
                m = std::snprintf(rest, room, "\t%d\t%s\t%s\n", record.startTimeOfDay, startInstant,
                                  StartHowNames[static_cast<int>(record.startHow) % 3]);
            break;
        }
        case JournalEvent::Table: {
            m = std::snprintf(rest, room, "\t%d\t%d\t%s", record.count, record.startTimeOfDay,
                              TableReasonNames[static_cast<int>(record.tableReason) % 3]);
            if (m < 0 || static_cast<size_t>(m) >= room) return -1;
            // An unnamed race has no name field at all, which the parser takes as none.
            if (record.name != nullptr && record.name[0] != '\0') {
                rest[m++] = '\t';
                // If the tab took the last byte, the capacity passed is 0 and encodeJournalName
                // returns -1 without writing.
                int e = encodeJournalName(record.name, rest + m, static_cast<int>(room) - m);
                if (e < 0) return -1;
                m += e;
            }
            // Both the LF and the NUL must still fit.
            if (static_cast<size_t>(m + 1) >= room) return -1;
            rest[m++] = '\n';
            rest[m] = '\0';
            break;
        }
        case JournalEvent::Team: {
            // The tab at the end opens the name field, so even an empty name leaves the six
            // details the parser asks for.
            m = std::snprintf(rest, room, "\t%d\t%d\t%d\t%d\t%d\t", record.team, record.laps, record.fastestLap,
                              record.slowestLap, record.lapMark);
            if (m < 0 || static_cast<size_t>(m) >= room) return -1;
            // The name arrives as plain bytes here, and is written escaped.
            int e = encodeJournalName(record.name ? record.name : "", rest + m, static_cast<int>(room) - m);
            if (e < 0) return -1;
            m += e;
            if (record.category != nullptr && record.category[0] != '\0') {
                if (static_cast<size_t>(m + 1) >= room) return -1;
                rest[m++] = '\t';
                e = encodeJournalName(record.category, rest + m, static_cast<int>(room) - m);
                if (e < 0) return -1;
                m += e;
            }
            if (static_cast<size_t>(m + 1) >= room) return -1;
            rest[m++] = '\n';
            rest[m] = '\0';
            break;
        }
        case JournalEvent::Restored:
            m = std::snprintf(rest, room, "\t%d\n", record.count);
            break;
        case JournalEvent::Jury: {
            // Texts arrive as plain bytes, and are written escaped; "-" for none.
            int at = std::snprintf(rest, room, "\t%d\t%s\t", record.count,
                                   JuryKindNames[static_cast<int>(record.juryKind) % JuryKindCount]);
            auto text = [&](const char* plain) {
                // After a failure, or once at has passed room, nothing more is written; at keeps
                // the value that makes the call fail in the end.
                if (at < 0 || static_cast<size_t>(at) >= room) return;
                if (plain == nullptr || plain[0] == '\0') plain = "-";
                int e = encodeJournalName(plain, rest + at, static_cast<int>(room) - at);
                at = e < 0 ? -1 : at + e;
            };
            // Appends formatted fields at at. A cut-off snprintf still adds the full length it
            // wanted, which pushes at to room or beyond and stops the later steps.
            auto put = [&](const char* format, auto... values) {
                if (at < 0 || static_cast<size_t>(at) >= room) return;
                int e = std::snprintf(rest + at, room - static_cast<size_t>(at), format, values...);
                at = e < 0 ? -1 : at + e;
            };
            text(record.by);
            put("\t");
            text(record.reason);
            char lapInstant[25];
            formatInstant(record.lapInstantMillis, lapInstant);
            switch (record.juryKind) {
                case JuryKind::AddLap:
                case JuryKind::RemoveLap: put("\t%d\t%s", record.team, lapInstant); break;
                case JuryKind::MoveLap: put("\t%d\t%s\t%d", record.team, lapInstant, record.toTeam); break;
                case JuryKind::Adjust: put("\t%d\t%d", record.team, record.laps); break;
                case JuryKind::AddTeam:
                case JuryKind::Rename:
                    put("\t%d\t", record.team);
                    text(record.name);
                    // A late team's category, when it has one ("-" for none before a request id).
                    if (record.juryKind == JuryKind::AddTeam &&
                        ((record.category != nullptr && record.category[0] != '\0') || record.request != 0)) {
                        put("\t");
                        text(record.category);
                    }
                    break;
                case JuryKind::Withdraw: put("\t%d", record.team); break;
                case JuryKind::Revoke: put("\t%d", record.revokes); break;
            }
            // The id goes last, in the place requestAfter looks for it after each kind's
            // arguments.
            if (record.request != 0) put("\t%016llx", static_cast<unsigned long long>(record.request));
            put("\n");
            // Catches failed escapes only; a line that was cut off has at >= room and is caught by
            // the common check after the switch.
            if (at < 0) return -1;
            m = at;
            break;
        }
        default:
            m = std::snprintf(rest, room, "\n");
            break;
    }
    // m is the length wanted, not the length written, so m equal to room already means that the
    // last character was lost to the NUL.
    if (m < 0 || static_cast<size_t>(m) >= room) return -1;
    return n + m;
}

// --- the reader -----------------------------------------------------------------

JournalRead openJournalReader(JournalReader& reader, const char* path) {
    reader.bufferStart = 0;
    reader.bufferEnd = 0;
    reader.endOfFile = false;
    reader.lineNumber = 0;
    reader.tornLastLine = false;
    reader.lineTooLong = false;
    reader.completeBytes = 0;
    reader.pendingBytes = 0;
    reader.handle = journalFileOpenRead(path);
    if (reader.handle >= 0) return JournalRead::Record;
    // Without a file, a later nextJournalRecord gives End at once instead of reading from a bad
    // handle.
    reader.endOfFile = true;
    JournalRead result = reader.handle == -1 ? JournalRead::Missing : JournalRead::Failed;
    reader.handle = -1;
    return result;
}

// Returns the next whole line as Record or BadLine and goes on reading until it has one. The texts
// in record point into reader.buffer and are valid only until the next call, which may move or
// overwrite them. At End and Failed the file is closed here, so the caller has nothing left to
// close.
JournalRead nextJournalRecord(JournalReader& reader, JournalRecord& record) {
    for (;;) {
        // A whole line in the buffer?
        char* begin = reader.buffer + reader.bufferStart;
        int available = reader.bufferEnd - reader.bufferStart;
        char* newline = static_cast<char*>(std::memchr(begin, '\n', static_cast<size_t>(available)));
        if (newline != nullptr) {
            int length = static_cast<int>(newline - begin);
            reader.bufferStart += length + 1;
            reader.lineNumber++;
            // completeBytes is the offset just after the last LF seen. Bytes of a long line
            // dropped earlier are waiting in pendingBytes: with 5000 dropped and 20 more before
            // the LF, it grows by 5021.
            reader.completeBytes += reader.pendingBytes + length + 1;
            reader.pendingBytes = 0;
            // What is in the buffer is only the tail of an overlong line. It might look like a
            // good line by itself, so it is reported as bad without being parsed.
            if (reader.lineTooLong) {
                reader.lineTooLong = false;
                return JournalRead::BadLine;
            }
            if (parseJournalLine(begin, length, record)) return JournalRead::Record;
            return JournalRead::BadLine;
        }
        if (reader.endOfFile) {
            // Bytes without an LF at the end are a line that was never finished. It is not parsed
            // and counts in neither lineNumber nor completeBytes.
            if (available > 0 || reader.lineTooLong) reader.tornLastLine = true;
            reader.bufferStart = reader.bufferEnd = 0;
            reader.lineTooLong = false;
            closeJournalReader(reader);
            return JournalRead::End;
        }
        // Keep the partial line and read more behind it.
        if (available >= MaxJournalLineLength) {
            // Too long for any line: drop what is held and skip to its LF.
            reader.lineTooLong = true;
            // Remembers the dropped bytes so that completeBytes is still a true file offset when
            // the LF turns up.
            reader.pendingBytes += available;
            available = 0;
        }
        // Source and destination can overlap, hence memmove. This is also what ends the life of
        // the texts in the last record.
        std::memmove(reader.buffer, begin, static_cast<size_t>(available));
        reader.bufferStart = 0;
        reader.bufferEnd = available;
        // available is below MaxJournalLineLength here, so a buffer of at least that size always
        // leaves room to read. A request for 0 bytes could be mistaken for the end of the file.
        int n = journalFileRead(reader.handle, reader.buffer + available,
                                static_cast<int>(sizeof reader.buffer) - available);
        if (n < 0) {
            closeJournalReader(reader);
            // Makes a call after the failure return End rather than read from the closed handle.
            reader.endOfFile = true;
            reader.bufferStart = reader.bufferEnd = 0;
            return JournalRead::Failed;
        }
        // Does not return yet: the loop goes round once more so that a leftover partial line is
        // noticed as torn.
        if (n == 0) reader.endOfFile = true;
        reader.bufferEnd = available + n;
    }
}

// Works only while the file is open, so not after End or Failed. On false, size may have been set
// to a negative value.
bool journalReaderIdentity(const JournalReader& reader, unsigned long long identity[2], long long& size) {
    if (reader.handle < 0) return false;
    size = journalFileSize(reader.handle);
    return journalFileIdentity(reader.handle, identity) && size >= 0;
}

// Reads up to capacity bytes from the start of the file and returns how many it got, fewer if the
// file is shorter, or -1. It moves the file position but leaves the reader's buffer and counters
// alone, so call seekJournalReader before reading records again.
int peekJournalReader(JournalReader& reader, char* out, int capacity) {
    if (reader.handle < 0 || !journalFileSeek(reader.handle, 0)) return -1;
    int got = 0;
    while (got < capacity) {
        // A read may return less than asked for, so it repeats until out is full or the file ends.
        int n = journalFileRead(reader.handle, out + got, capacity - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Resumes at offset, which must be the start of a line, such as an earlier completeBytes.
// lineNumber is the count of lines before it: after seeking with 12, the next line is reported as
// 13. It needs an open file and drops what was buffered.
bool seekJournalReader(JournalReader& reader, long long offset, int lineNumber) {
    if (reader.handle < 0 || !journalFileSeek(reader.handle, offset)) return false;
    reader.bufferStart = reader.bufferEnd = 0;
    reader.endOfFile = false;
    reader.lineNumber = lineNumber;
    reader.tornLastLine = false;
    reader.lineTooLong = false;
    reader.completeBytes = offset;
    reader.pendingBytes = 0;
    return true;
}

// May be called more than once: the handle is -1 after the first time, and then nothing happens.
void closeJournalReader(JournalReader& reader) {
    if (reader.handle >= 0) journalFileClose(reader.handle);
    reader.handle = -1;
}

// Reads the whole file into table and returns true when its end is reached, even with bad lines or
// a torn last one. On false, missing or failed tells why; after a read error partway, the records
// gathered so far stay in the table.
bool readJournal(const char* path, JournalTable& table) {
    // One reader with its buffer serves all calls and stays off the stack, so two calls must not
    // run at the same time.
    static JournalReader reader;
    table.records.clear();
    table.recordLine.clear();
    table.decisionTexts.clear();
    table.count = 0;
    table.badLineCount = 0;
    table.tornLastLine = false;
    table.missing = false;
    table.failed = false;
    JournalRead opened = openJournalReader(reader, path);
    if (opened == JournalRead::Missing) table.missing = true;
    if (opened == JournalRead::Failed) table.failed = true;
    if (opened != JournalRead::Record) return false;
    // Room for as many records as the file could hold (a line is at least 32
    // bytes), up to a bound: the pages never used are never touched.
    unsigned long long identity[2];
    long long size = 0;
    if (journalReaderIdentity(reader, identity, size)) {
        // A guess for reserve only: a file of 320000 bytes gets room for 10000 records, and more
        // than a million still grow as needed.
        size_t likely = static_cast<size_t>(size / 32 < 1000000 ? size / 32 : 1000000);
        table.records.reserve(likely);
        table.recordLine.reserve(likely);
    }
    for (;;) {
        JournalRecord record;
        JournalRead read = nextJournalRecord(reader, record);
        if (read == JournalRead::Record) {
            if (record.event == JournalEvent::Jury) {
                auto text = [](const char* at, int length) {
                    return at != nullptr ? std::string(at, static_cast<size_t>(length)) : std::string();
                };
                // Copies the texts before their pointers are cleared below. table.count is the
                // index this record is about to get, which ties the texts to it. They are copied
                // as they stand in the line, still escaped.
                table.decisionTexts.push_back({table.count, text(record.by, record.byLength),
                                               text(record.reason, record.reasonLength),
                                               text(record.name, record.nameLength)});
            }
            // Kept in step with records: the same index gives the record and its line in the file.
            table.recordLine.push_back(reader.lineNumber);
            record.name = nullptr;  // the line it points into is gone after this read
            record.nameLength = 0;
            record.category = nullptr;
            record.categoryLength = 0;
            record.by = nullptr;
            record.byLength = 0;
            record.reason = nullptr;
            record.reasonLength = 0;
            table.records.push_back(record);
            table.count++;
        } else if (read == JournalRead::BadLine) {
            // Only the first MaxReportedBadLines line numbers are kept, but the count goes on, so
            // it can exceed the number of entries in badLines.
            if (table.badLineCount < MaxReportedBadLines) table.badLines[table.badLineCount] = reader.lineNumber;
            table.badLineCount++;
        } else if (read == JournalRead::Failed) {
            table.failed = true;
            return false;
        } else {
            table.tornLastLine = reader.tornLastLine;
            return true;
        }
    }
}
