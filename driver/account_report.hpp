#pragma once

// Tells who the connections belong to; called once per run, in the first
// connection.
void print_account_identity();
