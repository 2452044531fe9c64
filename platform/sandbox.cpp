// Landlock and no_new_privs: the live results drop every right to write.
#include "platform/sandbox.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// The kernel's Landlock interface, spelled out here: Debian's headers may
// predate the kernel's newer rights.
struct RulesetAttributes {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;  // from ABI 4
    uint64_t scoped;            // from ABI 6
};

// With this flag, a null attribute pointer and size 0, the create call makes no ruleset and
// returns the kernel's ABI number, or -1 without Landlock.
constexpr uint32_t CreateRulesetVersion = 1u << 0;
constexpr uint64_t FsWriteFile = 1ull << 1;
constexpr uint64_t FsRemoveDir = 1ull << 4;
constexpr uint64_t FsRemoveFile = 1ull << 5;
constexpr uint64_t FsMakeChar = 1ull << 6;
constexpr uint64_t FsMakeDir = 1ull << 7;
constexpr uint64_t FsMakeReg = 1ull << 8;
constexpr uint64_t FsMakeSock = 1ull << 9;
constexpr uint64_t FsMakeFifo = 1ull << 10;
constexpr uint64_t FsMakeBlock = 1ull << 11;
constexpr uint64_t FsMakeSym = 1ull << 12;
constexpr uint64_t FsRefer = 1ull << 13;     // ABI 2
constexpr uint64_t FsTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t NetBindTcp = 1ull << 0;
constexpr uint64_t NetConnectTcp = 1ull << 1;
constexpr uint64_t ScopeSignal = 1ull << 1;
constexpr int RuleNetPort = 2;

// Passed to the kernel as is, so field order and widths must stay. The port is in host byte order,
// hence no htons().
struct NetPortRule {
    uint64_t allowedAccess;
    uint64_t port;
};

}  // namespace

// The effective user counts, so a set-uid root start is root too.
bool runningAsRoot() { return ::geteuid() == 0; }

bool landlockAvailable() { return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion) >= 1; }

std::string dropWriteRights(int connectPort) {
    std::string achieved;
    // Must come before the restrict call below: without CAP_SYS_ADMIN the kernel refuses a
    // Landlock domain to a thread lacking no_new_privs.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) achieved = "no_new_privs";
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    if (abi < 1) return achieved.empty() ? "geen" : achieved + ", geen Landlock";

    RulesetAttributes attributes = {};
    // Only rights named here are denied; reading files and listing directories are not handled and
    // go on working.
    attributes.handledAccessFs = FsWriteFile | FsRemoveDir | FsRemoveFile | FsMakeChar | FsMakeDir | FsMakeReg |
                                 FsMakeSock | FsMakeFifo | FsMakeBlock | FsMakeSym;
    // A right the running kernel does not know would make it reject the whole ruleset, so newer
    // bits wait for their ABI.
    if (abi >= 2) attributes.handledAccessFs |= FsRefer;
    if (abi >= 3) attributes.handledAccessFs |= FsTruncate;
    // The size passed covers just the fields this ABI knows: 8 bytes at first, 16 from ABI 4, 24
    // from ABI 6. ABI 5 thus gets 16.
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        attributes.handledAccessNet = NetBindTcp | NetConnectTcp;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = ScopeSignal;
        size = sizeof attributes;
    }
    // No rule grants anything back but the publisher's port: every other
    // handled right is gone everywhere.
    long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0u);
    if (ruleset < 0) return achieved + ", Landlock geweigerd";
    bool portAllowed = false;
    if (abi >= 4 && connectPort > 0) {
        NetPortRule rule = {NetConnectTcp, static_cast<uint64_t>(connectPort)};
        // If the rule cannot be added, connecting stays handled without an exception, so all
        // outgoing TCP is refused and the text below says so.
        portAllowed = ::syscall(SYS_landlock_add_rule, static_cast<int>(ruleset), RuleNetPort, &rule, 0u) == 0;
    }
    // Binds the calling thread and whatever it starts later, and cannot be undone.
    bool restricted = ::syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0u) == 0;
    ::close(static_cast<int>(ruleset));
    if (!restricted) return achieved + ", Landlock geweigerd";
    achieved += ", Landlock ABI " + std::to_string(abi) + ": geen schrijfrechten";
    if (abi >= 4 && portAllowed) achieved += ", uitgaande TCP alleen naar poort " + std::to_string(connectPort);
    else if (abi >= 4) achieved += ", geen uitgaande TCP";
    if (abi >= 6) achieved += ", geen signalen naar andere processen";
    return achieved;
}

bool enterDirectory(const char* path) { return ::chdir(path) == 0; }

int yieldToOthers(int steps) {
    // -1 is also a valid nice value (-5 raised by 4), so only errno, cleared beforehand, tells a
    // failure, which is returned as 0.
    errno = 0;
    int now = ::nice(steps);
    return now == -1 && errno != 0 ? 0 : now;
}
