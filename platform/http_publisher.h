// Publishing each state to the publisher location of a pub/sub server in
// front (nginx's nchan), which holds the subscribers: one POST a state,
// over a connection kept open, whatever the number of subscribers.
//
// libcurl, blocking but bounded: a publisher that does not answer within a
// second is given up for that state, and the caller tries again later.
#pragma once

#include <string>

// Takes the publisher's URL: http://ADDR:PORT/PATH with a numeric address.
// False, with the reason in Dutch, when it is not of that form.
bool publisherStart(const std::string& url, std::string& problem);

// The TCP port of the publisher, for the sandbox to allow; 0 before start.
int publisherPort();

// POSTs `body` (application/json) to the publisher. False, with the reason
// in Dutch, when it was not taken (no answer, or not a 2xx status).
bool publisherSend(const std::string& body, std::string& problem);
