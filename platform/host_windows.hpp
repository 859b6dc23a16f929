// What the Windows host's own files share; no other part of the project
// includes it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/host.hpp"

// File times count 100-nanosecond steps from 1601.
inline constexpr int64 SECONDS_FROM_1601_TO_1970 = 11644473600;
inline constexpr int64 STEPS_PER_SECOND = 10000000;

inline constexpr std::errc LINK_IN_THE_WAY = std::errc::too_many_symbolic_link_levels;

// _read and _write take at most what an unsigned int holds.
inline constexpr std::size_t LARGEST_TRANSFER = 0x40000000;

// Text between UTF-8 and the wide form that Windows' calls take.
std::wstring wide_text(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);

// Paths as Win32 reads them.
std::wstring full_path(const std::wstring& path);
bool is_folder(const std::wstring& path);

// NT's own open and deletion of one name below an open folder.
NTSTATUS open_below(HANDLE parent, wchar_t* name, std::size_t length, ACCESS_MASK access, ULONG disposition,
                    ULONG options, HANDLE& handle);
void delete_below(HANDLE folder, wchar_t* name, std::size_t length);

// The errors of the writing side and of the reading side.
std::error_code writing_error(DWORD error);
std::error_code writing_error_of_status(NTSTATUS status);
std::error_code reading_error(DWORD error);

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information);
HeldFileKind kind_of(const BY_HANDLE_FILE_INFORMATION& information);
FileVersion handle_file_version(const BY_HANDLE_FILE_INFORMATION& information);
HANDLE handle_of(int descriptor);
HANDLE handle_of(const OutputFolder& folder);

// A name below a held folder, and what stands at it, as the writing side
// sees them.
std::error_code stored_wide_name(std::string_view name, std::wstring& wide);
std::error_code inspect_destination(HANDLE folder, std::wstring& name);

// Held while a staging file is named or moved, when the pending record and
// the disk may disagree; the console's handler takes it and never lets go,
// so that no staging file is made or moved after it.
std::mutex& staging_guard();

// Hands the handle of a new copy to the threads that flush it and close it.
void flush_and_close_later(HANDLE handle);

// Once every copy handed over is on the disk: the first flush's failure, or
// ERROR_SUCCESS.
DWORD finish_flushes();
