// The printed report for F10: both clocks, a header, and one line for every
// group with a registered lap, in table order, CR LF line ends, no form feed.
#pragma once

// Writes the report to the printer and returns when it is done. Without a
// printer nothing happens. Changes no state; write results are ignored and
// the device is always closed.
void printStandings();
