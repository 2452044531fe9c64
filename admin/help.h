// The help texts of lapboard-admin.
#pragma once

#include <string>

// The help of one command ("new", "check", "laps", "verify", "reset",
// "export"), or the
// general help for any other word, the empty one included.
const char* helpFor(const std::string& command);
