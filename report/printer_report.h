// The printed report for F10: both clocks, a header, and one line for every
// group with a registered lap, in table order, CR LF line ends, no form feed.
// Before the start the elapsed clock is the time to the start behind one
// minus sign ("-00h18'22\"") and the remaining clock the whole race.
#pragma once

enum class PrintStart {
    Started,        // the report is on its way; pollPrint() tells how it ends
    NoPrinter,      // no printer to write to: nothing was printed
    StillPrinting,  // the previous report is still being delivered: this one was not made
};

enum class PrintEnd {
    None,      // nothing ended since the last call
    Printed,   // the printer or the spooler took the whole report
    Failed,    // the printer or the spooler refused it
    NoAnswer,  // the printer did not answer in time; the job was abandoned
};

// Composes the report from the current state and hands it to the printer.
// Returns at once: the printing goes on while the loop runs. Changes no
// race state.
PrintStart printStandings();

// Checks on the report being printed without waiting; reports its end once.
// The loop calls it every pass.
PrintEnd pollPrint();
