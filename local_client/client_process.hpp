// The client library's state for the life of the process, in one object.
// The vendor's interface is reached through free functions (SteamAPI_Init,
// SteamRemoteStorage() and their like) that are handed nothing, so the one
// instance is reachable from them, and from the library's modules below
// them, through client_process(); nothing outside the library reaches it.
#pragma once

#include <memory>
#include <optional>

#include "local_client/copy_checks.hpp"
#include "local_client/problems.hpp"
#include "local_client/quiet_copy.hpp"

struct SteamData;
struct Connection;

struct ClientProcess {
    ClientProcess();
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // What was read of the Steam folder, kept from one connection to the next.
    std::unique_ptr<SteamData> steam_data;
    bool reread_settings = false;  // at the next connection
    // The app's connection, while one is open.
    std::unique_ptr<Connection> connection;
    ProblemReports problems;
    // Set at the first read, once the environment is the run's.
    std::optional<QuietClock> quiet_clock;
    OwnedCopyChecks copy_checks;
};

ClientProcess& client_process();

// The settings and the Steam folder are read anew at the next connection:
// for a process that changes them on purpose, as the library's tests do; a
// run reads them once.
void reread_client_settings();
