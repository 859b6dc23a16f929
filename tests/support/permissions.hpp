#pragma once

// File permissions do not bind the superuser, yet the suite runs as root on
// its CI machines. A process that gives up the capabilities that override
// them is held to them as any user is.

// Whether this process, or a child that calls give_up_permission_overrides,
// is held to file permissions.
bool permissions_can_bind();

// Gives up overriding file permissions, for this process and what it starts;
// only async-signal-safe calls, so that a forked child may call it.
void give_up_permission_overrides();
