// The console's mode as the program found it, kept once for the whole
// process, and the one way every end puts it back: a normal end calls
// RestoreFoundMode; SIGTERM, SIGHUP and SIGQUIT put it back in their handler
// and then end the program by the same signal (status 128 + n); a crash
// (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL) puts it back and goes on to the
// handling it had before (the default, or a sanitizer's report). A stop
// (Ctrl+Z) puts it back while the program is stopped and takes the mode in
// force again when the program continues in the foreground.
//
//   CVQL_RETURN_IF_ERROR(term::KeepFoundMode(STDIN_FILENO));
//   ... raw mode, a line editor ...
//   term::RestoreFoundMode();
#ifndef CVQL_PLATFORM_TERM_CONSOLE_H_
#define CVQL_PLATFORM_TERM_CONSOLE_H_

#include <string_view>

#include "platform/error/error.h"

namespace cvql::term {

// Saves the mode of the console `fd` and installs the signal handlers;
// later calls keep the first mode and do nothing. Fails when `fd` is no
// console.
Status KeepFoundMode(int fd);

// Puts the saved mode back, unless the program is in the background (then
// the console and its mode belong to another job). Async-signal-safe.
void RestoreFoundMode();

// Text written to standard output, when it is a console, after the mode is
// put back on the ways out by a signal: what turns off a mode of the
// terminal itself that the program turned on (bracketed paste). At most 31
// bytes; set it before that mode is turned on.
void SetEndText(std::string_view text);

// An eventfd that counts each time the program continued after a stop, for
// the line editor to draw its line again; -1 before KeepFoundMode.
int ContinuedEvents();

// True when the program's process group is the foreground one of `fd`.
bool InForeground(int fd);

}  // namespace cvql::term

#endif  // CVQL_PLATFORM_TERM_CONSOLE_H_
