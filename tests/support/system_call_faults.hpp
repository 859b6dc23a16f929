#pragma once

#include <initializer_list>

// Faults that a test cannot make with files alone, such as a full device,
// made real by the kernel: from then on, in this process and every program
// it starts, each of the system calls fails with the error number instead of
// running. Only async-signal-safe calls, so that a forked child may call it;
// false when the filter cannot be installed.
bool fail_system_calls(std::initializer_list<long> numbers, int error_number);

// A host whose file systems make no unnamed files, in the same way: every
// open of one fails as a file system without them fails it.
bool refuse_unnamed_files();

// A full device (or any other failure of writing) in the same way, for the
// writes to every descriptor but the standard streams, so that the messages
// about it still reach standard error.
bool fail_writes_to_files(int error_number);

// Every look at a name in a folder that does not follow a link (fstatat with
// AT_SYMLINK_NOFOLLOW, as a folder's listing looks at each of its entries)
// fails with the error number, in the same way: as if each entry went
// between the listing and the look.
bool fail_looks_at_names(int error_number);
