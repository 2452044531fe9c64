// What a thread per connection costs: 1000 threads, each holding the stack
// a connection handler needs (a 16 KB request buffer, as the event server's
// per-connection memory), parked as an open event stream would be; the
// process's resident memory before and after.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex lock;
std::condition_variable wake;
bool done = false;
int parked = 0;

long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

void handler() {
    volatile char buffer[16384];
    std::memset(const_cast<char*>(buffer), 'x', sizeof buffer);
    std::unique_lock<std::mutex> held(lock);
    parked++;
    wake.notify_all();
    wake.wait(held, [] { return done; });
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    long before = residentKiB("VmRSS:");
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) threads.emplace_back(handler);
    {
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, [&] { return parked == count; });
    }
    long after = residentKiB("VmRSS:");
    std::printf("thread per connection: %d parked threads, resident %ld KiB before, %ld KiB after (%.1f KiB a thread)\n",
                count, before, after, static_cast<double>(after - before) / count);
    {
        std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
}
