// Reads the dispositions of SIGINT and SIGTERM.
#include "platform/fake/signal_probe.h"

#include <csignal>

bool breakSignalsAtDefault() {
    struct sigaction interrupt, terminate;
    sigaction(SIGINT, nullptr, &interrupt);
    sigaction(SIGTERM, nullptr, &terminate);
    return interrupt.sa_handler == SIG_DFL && terminate.sa_handler == SIG_DFL;
}
