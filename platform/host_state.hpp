// The host layer's state for the run, in one object. The tool reaches the
// host through free functions that are handed folders and files alone, as
// it reaches the system, so the one instance is reachable from the host's
// own files through host_state(); nothing outside the host layer includes
// this. What a signal or console handler reads stays apart from it, in
// fixed storage of its own (the pending staging file, the status line's
// length), as a handler can be handed nothing and may take no lock.
#pragma once

#include <memory>
#include <set>

#include "platform/host.hpp"

// What puts the copies on the disk beside the run: a helper thread on POSIX
// hosts (flush_posix.cpp), a pool of them on Windows (flush_windows.cpp).
class BackgroundFlush;
struct StopBackgroundFlush {
    void operator()(BackgroundFlush* flush) const;
};
std::unique_ptr<BackgroundFlush, StopBackgroundFlush> start_background_flush();

// The run's helper threads (worker_pool.hpp).
class WorkerPool;
struct StopWorkerPool {
    void operator()(WorkerPool* pool) const;
};
std::unique_ptr<WorkerPool, StopWorkerPool> start_worker_pool();

struct HostState {
    // Of the staging names made in this run, for the next one.
    unsigned long long staging_names_made = 0;
    // The folders whose stale staging files were looked for.
    std::set<FileIdentity> folders_looked_into;
    // Whether the kernel links an unnamed file from its descriptor alone;
    // else /proc serves for the rest of the run.
    bool links_from_descriptor = true;
    // Where an earlier copy's bytes are read to be compared.
    std::unique_ptr<char[]> comparison_chunk;
    // Before the flush, which runs on them, so that it is stopped first.
    std::unique_ptr<WorkerPool, StopWorkerPool> helpers = start_worker_pool();
    std::unique_ptr<BackgroundFlush, StopBackgroundFlush> flush = start_background_flush();
};

HostState& host_state();
