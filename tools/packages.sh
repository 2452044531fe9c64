# The Debian packages the project needs, sourced by the set-up scripts.
# Building and running the scoreboard:
BUILD_PACKAGES=(g++ cmake make pkg-config gzip libsdl2-dev libncurses-dev libpng-dev console-setup-linux)
# Running every test besides:
TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev cups cups-client printer-driver-cups-pdf cups-filters xvfb xdotool imagemagick faketime tmux python3 libx11-6 procps)
# The manual pages and the Debian package (scdoc, dpkg-shlibdeps, file), and
# the package test's checks:
BUILD_PACKAGES+=(scdoc dpkg-dev file)
TEST_PACKAGES+=(lintian man-db groff-base desktop-file-utils)
# The window asks X directly whether a window manager runs:
BUILD_PACKAGES+=(libx11-dev)
# lapboard-web: the HTTP server, JSON and QR libraries; nginx, wrk and a
# headless browser for its tests and benchmarks.
BUILD_PACKAGES+=(libmicrohttpd-dev nlohmann-json3-dev libqrencode-dev)
# lapboard-admin: the nearest letter code page 437 has (Unicode decomposition).
BUILD_PACKAGES+=(libunistring-dev)
TEST_PACKAGES+=(nginx wrk chromium python3-websocket fonts-dejavu-core zbar-tools)
# lapboard-web --publish: libcurl posts each state to nginx's pub/sub module
# nchan, which the tests and benchmarks run in front.
BUILD_PACKAGES+=(libcurl4-openssl-dev)
TEST_PACKAGES+=(libnginx-mod-nchan)
# The Redis variant of the nginx configuration: a real Redis, and the
# network namespaces its test puts the machines in.
TEST_PACKAGES+=(redis-server iproute2)
# The counting stations: Ed25519 signatures, digests and random keys (libsodium;
# the Python tests sign through its shared library too).
BUILD_PACKAGES+=(libsodium-dev)
# The phone's page: its script bundled at build time by esbuild, with its
# library from the npm registry (npm ci, pinned in stations/phone_page/'s
# package-lock.json). Debian's npm, unless the node there brings its own.
BUILD_PACKAGES+=(nodejs esbuild)
command -v npm >/dev/null 2>&1 || BUILD_PACKAGES+=(npm)
# Tracing the programs' system calls (tests/*_syscalls_test.sh):
TEST_PACKAGES+=(strace)
# The throwaway users of the jury socket's test (useradd, setpriv):
TEST_PACKAGES+=(passwd util-linux)
# The stations' LAN test: network namespaces and veth (ip), partitions
# (nftables), delay and jitter (vde_switch and wirefilter: the kernel has no
# netem):
TEST_PACKAGES+=(iproute2 nftables vde-switch vde-wirefilter)
# lapboard-web's crowd test: a network namespace of its own (unshare) with
# addresses of its own (ip):
TEST_PACKAGES+=(util-linux iproute2)
# A small ext4 image whose files are made immutable, for a disk that takes
# no writes while the board keeps its journal open (mkfs.ext4, chattr):
TEST_PACKAGES+=(e2fsprogs)
# Time zones for the summer-time tests:
TEST_PACKAGES+=(tzdata)
# The browser that opens lapboard-admin's HTML export:
TEST_PACKAGES+=(chromium)
# Its A4 print read back (pdfinfo), and the README picture of it (pdftoppm):
TEST_PACKAGES+=(poppler-utils)
# A USB stick that stops answering, as a FUSE directory (tests/hanging_fs.py):
TEST_PACKAGES+=(python3-fusepy)
# Measuring the performance figures (bench/run_all.sh) besides:
BENCH_PACKAGES=(hyperfine)
