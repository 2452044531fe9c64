// A look at the process's signal handling, for tests of code that starts libraries.
#pragma once

// Whether SIGINT and SIGTERM both have their default handling.
bool breakSignalsAtDefault();
