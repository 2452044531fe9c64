// The stations' events.
#include "stations/events.h"

#include <cstdio>

LinkState linkStateOf(const char* name, int64_t lastContact, bool held, int64_t now, int queue) {
    LinkState state = {};
    std::snprintf(state.name, sizeof state.name, "%s", name);
    state.queue = queue;
    // Zero is tested before `held`, so a station never heard from reads NeverSeen even while
    // `held` is true.
    if (lastContact == 0) {
        state.status = LinkStatus::NeverSeen;
    } else if (held || now - lastContact < ConnectedMillis) {
        state.status = LinkStatus::Connected;
    } else {
        state.status = LinkStatus::Silent;
        // The division drops the part second: a contact 9999 ms ago reads 9, and 8 is the least a
        // silent link shows.
        state.silentSeconds = (now - lastContact) / 1000;
    }
    return state;
}

StationEvent& addStationEvent(StationEvents& events, StationEventKind kind) {
    if (events.count < MaxStationEvents) events.count++;
    StationEvent& event = events.list[events.count - 1];
    // The slot may hold an earlier event, whose fields must not show through.
    event = {};
    event.kind = kind;
    return event;
}

StationEvent& addStationWarning(StationEvents& events, StationWarning warning) {
    StationEvent& event = addStationEvent(events, StationEventKind::Warning);
    event.warning = warning;
    return event;
}
