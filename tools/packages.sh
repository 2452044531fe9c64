# The Debian packages the project needs, sourced by the set-up scripts.
# Building and running the scoreboard:
BUILD_PACKAGES=(g++ cmake make pkg-config gzip libsdl2-dev libncurses-dev libpng-dev console-setup-linux)
# Running every test besides:
TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev cups cups-client printer-driver-cups-pdf cups-filters xvfb xdotool imagemagick faketime tmux python3 libx11-6 procps)
# The window asks X directly whether a window manager runs:
BUILD_PACKAGES+=(libx11-dev)
# Time zones for the summer-time tests:
TEST_PACKAGES+=(tzdata)
