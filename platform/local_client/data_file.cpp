/*
 * Reads a key-values file into memory and parses it, reporting what goes wrong on the way.
 * load_keyvalues_file gets the bytes from read_data_file and passes them to parse_keyvalues_file.
 * A failed read yields no value, while a parse fault is only warned about and the document's root
 * is still returned.
 */
#include <cerrno>
#include <fstream>

#include "platform/local_client/data_file.hpp"
#include "platform/local_client/problems.hpp"

namespace fs = std::filesystem;

bool read_data_file(const fs::path& path, std::string& bytes, std::error_code& error)
{
    bytes.clear();
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error.assign(errno ? errno : EIO, std::generic_category());
        return false;
    }
    char chunk[65536];
    // Reading stops once the limit is passed, so bytes holds at most one chunk more than
    // MAX_KEYVALUES_SIZE.
    while (bytes.size() <= MAX_KEYVALUES_SIZE) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) {
            error.assign(errno ? errno : EIO, std::generic_category());
            return false;
        }
        // A short last chunk also ends here; its bytes are already appended.
        if (!in)
            break;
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
