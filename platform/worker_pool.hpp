// The run's helper threads, shared by the work that goes on beside the run
// loop: the checks of copies against the client's record, and the flushes
// that put the copies on the disk. A task handed over runs on one of them,
// in the order handed over; a thread is started when no other is free, up
// to the most that the work beside the run needs at once, so that no task
// waits behind another's disk. The pool stops once, as the process ends:
// the tasks still waiting run first, and every helper is joined.
#pragma once

#include <functional>

// Hands the task to a helper thread: false, and nothing handed over, when
// none can be had (the caller then does the work itself) or the pool has
// stopped. A task must not hand over another and wait for it.
bool run_beside(std::function<void()> task);
