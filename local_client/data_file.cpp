#include <algorithm>

#include "local_client/data_file.hpp"
#include "local_client/problems.hpp"
#include "platform/host_reads.hpp"

namespace fs = std::filesystem;

// Opening a FIFO waits for a writer that may never come, and a device may
// never end: only a regular file (or a link to one) is a data file.
bool read_data_file(const fs::path& path, std::string& bytes, std::error_code& error)
{
    bytes.clear();
    FileVersion version;
    FileDescriptor file(open_regular_file(path, version, error));
    if (!file.is_open())
        return false;
    // Read straight into the text, the whole file at once (with a byte more,
    // to see its end): a record of megabytes read through a chunk is copied
    // once more. A file that grew since it was opened is read on in chunks.
    constexpr std::size_t CHUNK = 65536;
    std::size_t wanted =
        static_cast<std::size_t>(std::min(version.size, static_cast<int64>(MAX_KEYVALUES_SIZE))) + 1;
    while (bytes.size() <= MAX_KEYVALUES_SIZE) {
        std::size_t start = bytes.size();
        bytes.resize(start + wanted);
        std::optional<std::size_t> got =
            read_fully_at(file.get(), bytes.data() + start, wanted, static_cast<int64>(start), error);
        bytes.resize(start + got.value_or(0));
        if (!got)
            return false;
        if (*got < wanted)
            break;
        wanted = CHUNK;
    }
    error.clear();
    return true;
}

KeyValue parse_keyvalues_file(const fs::path& path, std::string_view bytes)
{
    KeyValuesDocument document = parse_keyvalues(bytes);
    if (document.fault)
        report_problem(Severity::warning, path, document.fault->line, document.fault->what);
    return std::move(document.root);
}

std::optional<KeyValue> load_keyvalues_file(const fs::path& path, bool required)
{
    std::string bytes;
    std::error_code error;
    if (!read_data_file(path, bytes, error)) {
        if (required || error != std::errc::no_such_file_or_directory)
            report_problem(Severity::warning, path, 0, "cannot be read: " + error.message());
        return std::nullopt;
    }
    return parse_keyvalues_file(path, bytes);
}
