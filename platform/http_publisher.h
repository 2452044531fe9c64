// Publishing each state to the publisher location of a pub/sub server in
// front (nginx's nchan), which holds the subscribers: one POST a state,
// over a connection kept open, whatever the number of subscribers.
//
// libcurl's multi interface, so that the caller's loop never waits for the
// publisher: one state is in flight at a time, and a state offered meanwhile
// waits as the only one, replaced by any newer (only the newest matters). A
// publisher that does not answer within a second is given up for that state.
#pragma once

#include <memory>
#include <string>

// Takes the publisher's URL: http://ADDR:PORT/PATH with a numeric address.
// False, with the reason in Dutch, when it is not of that form.
bool publisherStart(const std::string& url, std::string& problem);

// The TCP port of the publisher, for the sandbox to allow; 0 before start.
int publisherPort();

// Offers `body` (application/json) for POSTing: at once when nothing is in
// flight, else after it, in place of any state still waiting.
void publisherOffer(std::shared_ptr<const std::string> body);

// A descriptor that is readable when the publisher's transfer calls for
// attention, for the caller's wait; -1 before start.
int publisherDescriptor();

// Does the transfer's work without waiting. True when a POST has ended since
// the last call, with `sent` whether the publisher took it (a 2xx status)
// and, when not, the reason in Dutch in `problem`; the state waiting, if
// any, is then on its way.
bool publisherDrive(bool& sent, std::string& problem);

// Whether a state is in flight or waiting.
bool publisherBusy();
