// lapboard: lap counter and live scoreboard for 12-hour relay races.
// Arguments are ignored.
#include "app/main_loop.h"

int main() { runScoreboard(); }
