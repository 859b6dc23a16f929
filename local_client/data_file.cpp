#include <algorithm>

#include "local_client/data_file.hpp"
#include "local_client/problems.hpp"
#include "platform/host_reads.hpp"

namespace fs = std::filesystem;

namespace {

// Opening a FIFO waits for a writer that may never come, and a device may
// never end: only a regular file (or a link to one) is a data file.
bool is_readable_kind(const fs::path& path, std::error_code& error)
{
    fs::file_type type = fs::status(path, error).type();
    if (error)
        return false;
    if (type == fs::file_type::regular)
        return true;
    error = std::make_error_code(type == fs::file_type::directory ? std::errc::is_a_directory
                                                                   : std::errc::not_supported);
    return false;
}

}  // namespace

bool read_data_file(const fs::path& path, std::string& bytes, std::error_code& error)
{
    bytes.clear();
    if (!is_readable_kind(path, error))
        return false;
    FileDescriptor file(open_file(path, error));
    if (!file.is_open())
        return false;
    // Read straight into the text, the whole file at once where its size is
    // known (with a byte more, to see its end): a record of megabytes read
    // through a chunk is copied once more.
    constexpr std::size_t CHUNK = 65536;
    std::error_code size_error;
    std::uintmax_t size = fs::file_size(path, size_error);
    std::size_t wanted = size_error ? CHUNK
                                    : static_cast<std::size_t>(std::min<std::uintmax_t>(size, MAX_KEYVALUES_SIZE)) + 1;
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
