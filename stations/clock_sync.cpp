// A station's clock mapped to the board's.
#include "stations/clock_sync.h"

#include "stations/messages.h"

namespace {

// Times further apart than this are no race's: a year. The times themselves
// are within MaxClockMillis, so no sum here overflows.
constexpr int64_t FarApart = 366LL * 86400000;

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool clockSampleOf(int64_t t1, int64_t t2, int64_t t3, int64_t t4, ClockSample& sample) {
    // Each clock on its own: the answer after the request, the board's answer
    // after its reading, and neither far from the other.
    if (t4 < t1 || t3 < t2 || t4 - t1 > FarApart || t3 - t2 > FarApart) return false;
    int64_t delay = (t4 - t1) - (t3 - t2);
    if (delay < 0) return false;
    int64_t sum = (t2 - t1) + (t3 - t4);
    sample = {t1, sum >= 0 ? sum / 2 : -((-sum + 1) / 2), delay};
    return true;
}

void addClockSample(ClockSamples& samples, const ClockSample& sample) {
    for (int i = 0; i < samples.count; i++)
        if (samples.list[i].sent == sample.sent) return;
    samples.list[samples.next] = sample;
    samples.next = (samples.next + 1) % ClockSamplesKept;
    if (samples.count < ClockSamplesKept) samples.count++;
}

bool bestClockOffset(const ClockSamples& samples, ClockOffset& best) {
    if (samples.count == 0) return false;
    const ClockSample* chosen = nullptr;
    // From the newest back: of equal delays the newest wins.
    for (int k = 0; k < samples.count; k++) {
        int i = ((samples.next - 1 - k) % ClockSamplesKept + ClockSamplesKept) % ClockSamplesKept;
        const ClockSample& s = samples.list[i];
        if (!chosen || s.delay < chosen->delay) chosen = &s;
    }
    best = {chosen->offset, (chosen->delay + 1) / 2};
    return true;
}

bool stampFresh(int64_t stamp, const ClockOffset& offset, int64_t boardNow) {
    return distance(stamp + offset.offset, boardNow) <= StaleMillis + offset.uncertainty;
}
