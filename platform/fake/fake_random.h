// Random bytes for tests (fake_random, linked instead of platform_random):
// the system's, until a test says the source is gone.
#pragma once

// While true, randomBytes() fails and writes nothing, as without a source.
extern bool fakeRandomFails;
// randomBytes() calls so far, failed ones too.
extern int fakeRandomCalls;
