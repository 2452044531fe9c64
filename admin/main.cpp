// lapboard-admin: prepares, checks, resets and exports the race in the
// current directory, through the scoreboard's own loader and save.
//
// Exit status: 0 when all is well (also with warnings), 1 for warnings only
// with --strict, 2 for refusals and for wrong use, 3 when verify finds
// differences. Refusals and warnings go
// to standard error; summaries and exports to standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "admin/admin_messages.h"
#include "admin/commands.h"
#include "admin/help.h"

namespace {

// Every option is checked before the dispatch, so one that does not belong to the command is
// refused instead of silently ignored. The order of the checks decides which message a doubly
// wrong call gets: an unknown command with --name is told about --name first.
int runCommand(const std::string& command, const std::vector<std::string>& args, const NewOptions& options,
               bool strict) {
    if (!options.port.empty() && command != "station") {
        refuse("--port", "hoort alleen bij station add");
        return ExitRefused;
    }
    // main() has already taken the command off, so args[0] is the word after it, here "team". The
    // empty test has to come before that look.
    if (!options.category.empty() && (command != "jury" || args.empty() || args[0] != "team")) {
        refuse("--category", "hoort alleen bij jury team");
        return ExitRefused;
    }
    // jury leaves here because it alone takes --by, --reason, --yes and --request. The check on
    // those four further down can therefore refuse without asking which command it is.
    if (command == "jury") return commandJury(args, options, strict);
    if ((options.force || !options.start.empty() || !options.date.empty()) && command != "new" &&
        command != "reset") {
        refuse("", "--force, --start en --date horen alleen bij new en reset");
        return ExitRefused;
    }
    if (!options.name.empty() && command != "new") {
        refuse("", "--name hoort alleen bij new");
        return ExitRefused;
    }
    if (!options.by.empty() || !options.reason.empty() || options.yes || !options.request.empty()) {
        refuse("", "--by, --reason, --yes en --request horen alleen bij jury");
        return ExitRefused;
    }
    if (command == "new") return commandNew(args, options, strict);
    if (command == "station") return commandStation(args, options.port, strict);
    if (command == "export") return commandExport(args, strict);
    if (command == "laps") return commandLaps(args, strict);
    if (command == "verify") return commandVerify(args, strict);
    if (command != "check" && command != "reset") {
        refuse("", "onbekende opdracht \"" + shownText(command) + "\"; zie lapboard-admin --help");
        return ExitRefused;
    }
    if (!args.empty()) {
        refuse("", command + " neemt geen argumenten");
        return ExitRefused;
    }
    return command == "check" ? commandCheck(strict) : commandReset(options, strict);
}

// A summary or an export that did not reach standard output is a failure.
int withOutputFlushed(int status) {
    // The flush catches text still in the buffer, ferror a write that failed earlier while the
    // last flush succeeded. Either one turns a good, warning or difference status into a refusal.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    if (status == ExitRefused) return status;  // the command has said why
    std::fprintf(stderr, "geweigerd: standaarduitvoer kan niet geschreven worden\n");
    return ExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool strict = false, help = false, version = false;
    NewOptions options;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Refusing a value option in last place is what keeps each argv[++i] below within argc.
        // The next word is taken as the value whatever it begins with.
        if ((a == "--start" || a == "--date" || a == "--name" || a == "--by" || a == "--reason" ||
             a == "--port" || a == "--category" || a == "--request") &&
            i + 1 >= argc) {
            refuse(a, "mist een waarde");
            return ExitRefused;
        }
        // A repeated option keeps its last value. A word not known here goes into args, options
        // included, which is how --phone reaches commandStation().
        if (a == "--strict") strict = true;
        else if (a == "--force") options.force = true;
        else if (a == "--start") options.start = argv[++i];
        else if (a == "--date") options.date = argv[++i];
        else if (a == "--name") options.name = argv[++i];
        else if (a == "--by") options.by = argv[++i];
        else if (a == "--reason") options.reason = argv[++i];
        else if (a == "--yes") options.yes = true;
        else if (a == "--request") options.request = argv[++i];
        else if (a == "--port") options.port = argv[++i];
        else if (a == "--category") options.category = argv[++i];
        else if (a == "--help" || a == "-h") help = true;
        else if (a == "--version") version = true;
        else args.push_back(a);
    }
    if (version) {
        std::printf("lapboard-admin %s\n", LAPBOARD_VERSION);
        return withOutputFlushed(ExitFine);
    }
    // The first word that is no option is the command, so options may stand before it: "--strict
    // check" runs check.
    std::string command = args.empty() ? "" : args[0];
    if (!args.empty()) args.erase(args.begin());
    if (help || command == "help" || command.empty()) {
        // "help jury" and "jury --help" both ask for the page of jury.
        std::fputs(helpFor(command == "help" && !args.empty() ? args[0] : command), stdout);
        // A call without any command prints the help too, but counts as wrong use, so a script
        // that lost its argument does not see success.
        return withOutputFlushed(command.empty() && !help ? ExitRefused : ExitFine);
    }
    return withOutputFlushed(runCommand(command, args, options, strict));
}
