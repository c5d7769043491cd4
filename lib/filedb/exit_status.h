// The exit statuses of every tool, one set of rules for all of them, so
// that a script or a cron job can tell "done" from "try later" from
// "broken":
//
//   | Status | Meaning                                                          |
//   |--------|------------------------------------------------------------------|
//   | 0      | all done; also after the usage text that was asked for (?, -h,   |
//   |        | --help) and --version                                            |
//   | 1      | done, but something was not: GORVA refused or skipped a control  |
//   |        | file, or had nothing to read (no area, no inbound directory);    |
//   |        | DASKO could not keep every record; fdbtool found faults; NIDREL's |
//   |        | ordinary end of its prompt cycles                                |
//   | 2      | bad usage: an unknown switch or argument (the usage text is      |
//   |        | shown), NIDREL's over-long description                           |
//   | 3      | a fatal stop (abnormal_end): nothing more was done               |
//   | 4      | NIDREL: its last cycle failed (the catalogue step or hatch.exe)  |
//   | 75     | EX_TEMPFAIL: the board's lock stayed busy for QAVO_LOCK_WAIT     |
//   |        | seconds; nothing was changed, run again later                    |
#pragma once

constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_ALL_WELL = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FATAL = 3;
constexpr int EXIT_CYCLE_FAILED = 4;
constexpr int EXIT_LOCK_BUSY = 75;
