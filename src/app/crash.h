#pragma once

#include "common/errors.h"

namespace sorvanel::app {

// Any failure that escapes main or a thread ends here: the log gets "plantage : {trace}", the
// error output gets the same trace, and the process ends with status 1. Until a log is
// attached, only the error output hears of it.
void install_crash_handler();
void attach_crash_log(LogFn log);

// The failure being handled and the calls that led to it, one per line.
std::string crash_trace(const std::string& failure, int skip_frames);

} // namespace sorvanel::app
