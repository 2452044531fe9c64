// A station's clock mapped to the board's, the way NTP does it: each
// exchange of a request and its answer gives four times, t1 the station's
// monotonic clock when it sent the request, t2 the board's clock when it read
// it, t3 the board's clock when it answered (a held long poll is subtracted),
// t4 the station's monotonic clock when the answer came. Their sample:
//   offset = ((t2 - t1) + (t3 - t4)) / 2     the board's clock minus the station's
//   delay  = (t4 - t1) - (t3 - t2)           the time the two messages were on the way
// Whatever the path did to them, the true offset lies within delay / 2 of the
// sample's, so of the recent samples the one of least delay is kept, with
// that uncertainty. A press's instant is its stamp plus that offset: a
// request's time in transit never moves it.
//
// The offset is of one boot of the station: its monotonic clock starts anew
// with every boot.
#pragma once

#include <cstdint>

// The samples kept of one boot: the latest ones.
constexpr int ClockSamplesKept = 8;

struct ClockSample {
    int64_t sent;    // t1, which tells one exchange from another
    int64_t offset;
    int64_t delay;
};

struct ClockSamples {
    ClockSample list[ClockSamplesKept];
    int count;
    int next;
};

// The offset of a boot and how far from the truth it may be, both in ms.
struct ClockOffset {
    int64_t offset;
    int64_t uncertainty;
};

// Every time given here is within MaxClockMillis (stations/messages.h).

// The sample of one exchange; false for times that make none (the answer
// before the request, the board answering before it read, a negative delay,
// or times so far apart that they cannot be a race's).
bool clockSampleOf(int64_t t1, int64_t t2, int64_t t3, int64_t t4, ClockSample& sample);

// Keeps `sample` among the latest ClockSamplesKept; one of an exchange
// already kept (the same t1) is not kept twice.
void addClockSample(ClockSamples& samples, const ClockSample& sample);

// The offset of the kept sample of least delay (of equal delays, the latest),
// with half its delay, rounded up, as its uncertainty; false when none is kept.
bool bestClockOffset(const ClockSamples& samples, ClockOffset& best);

// Whether a request stamped `stamp` on the station's clock, whose offset is
// `offset`, was sent within StaleMillis of the board's `boardNow`.
bool stampFresh(int64_t stamp, const ClockOffset& offset, int64_t boardNow);
