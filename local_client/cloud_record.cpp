#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/host_paths.hpp"
#include "local_client/accounts.hpp"
#include "local_client/cloud_record.hpp"
#include "local_client/cloud_roots.hpp"
#include "local_client/data_file.hpp"
#include "local_client/failure.hpp"
#include "local_client/keyvalues.hpp"
#include "local_client/problems.hpp"
#include "local_client/relative_names.hpp"
#include "platform/ascii.hpp"

namespace fs = std::filesystem;

namespace {

// Names are keys of the record, so letter case is ignored as for any key;
// this also matches them as a Windows file system does.
bool before(const RecordedFile& a, uint64 root, std::string_view name)
{
    return a.root != root ? a.root < root : before_ignoring_case(a.name, name);
}

// The values of a file's entry that are read, by their place in FIELDS.
enum Field { ROOT, PERSIST_STATE, SIZE, TIME, LOCAL_TIME, SHA, FIELD_COUNT };
constexpr std::array<std::string_view, FIELD_COUNT> FIELDS = {"root", "persiststate", "size", "time",
                                                              "localtime", "sha"};

// A field's value as read where it stands, which keeps no copy of its text.
struct FieldValue {
    bool seen = false;
    bool is_text = false;  // none is there when the first entry of its key is a block
    std::optional<uint64> number;
    std::optional<Sha1Digest> digest;  // of the "sha" field alone
};

// An entry of the app's block as far as it is read: of each field, the first
// entry with its key counts.
struct RecordEntry {
    std::string key;
    int line = 0;
    bool is_block = false;
    std::array<FieldValue, FIELD_COUNT> values;
};

std::optional<Field> field_of(std::string_view key)
{
    for (std::size_t field = 0; field < FIELD_COUNT; ++field) {
        if (equals_ignoring_case(key, FIELDS[field]))
            return static_cast<Field>(field);
    }
    return std::nullopt;
}

// Keeps only the app's block and its files' fields: a tree of every entry
// of a record of thousands of files costs as much as reading it.
class RecordReader final : public KeyValuesEvents {
public:
    explicit RecordReader(std::string app_key) : app_key_(std::move(app_key)) {}

    void text(const std::string& key, const std::string& value, int line) override
    {
        if (depth_ == 0)
            top_level_entry(key, false);
        else if (in_app_ && depth_ == 1)
            entries_.push_back({key, line, false, {}});
        else if (in_app_ && depth_ == 2)
            take_field(key, &value);
    }

    void block(const std::string& key, int line) override
    {
        if (depth_ == 0)
            in_app_ = top_level_entry(key, true);
        else if (in_app_ && depth_ == 1)
            entries_.push_back({key, line, true, {}});
        else if (in_app_ && depth_ == 2)
            take_field(key, nullptr);
        ++depth_;
    }

    void end_block() override
    {
        if (--depth_ == 0)
            in_app_ = false;
    }

    bool has_entries() const { return has_entries_; }
    bool has_app() const { return has_app_; }
    std::deque<RecordEntry>& entries() { return entries_; }

private:
    // True for the app's block: the first top-level entry with its key.
    bool top_level_entry(const std::string& key, bool is_block)
    {
        has_entries_ = true;
        if (app_key_seen_ || !equals_ignoring_case(key, app_key_))
            return false;
        app_key_seen_ = true;
        has_app_ = is_block;
        return is_block;
    }

    void take_field(const std::string& key, const std::string* value)
    {
        std::optional<Field> field = field_of(key);
        if (!field)
            return;
        FieldValue& taken = entries_.back().values[*field];
        if (taken.seen)
            return;
        taken.seen = true;
        taken.is_text = value != nullptr;
        if (!value)
            return;
        if (*field == SHA)
            taken.digest = parse_sha1_hex(*value);
        else
            taken.number = decimal_number(*value);
    }

    std::string app_key_;
    std::size_t depth_ = 0;
    bool has_entries_ = false;
    bool app_key_seen_ = false;
    bool has_app_ = false;
    bool in_app_ = false;
    // Grown without moving: a vector of megabytes grown by doubling is
    // copied and touches twice its pages.
    std::deque<RecordEntry> entries_;
};

// The field's value, read as a decimal number.
std::optional<uint64> number_value(const RecordEntry& entry, Field field, std::string* error)
{
    const FieldValue& value = entry.values[field];
    std::string key(FIELDS[field]);
    if (!value.is_text) {
        failed(error, "no \"" + key + "\" value");
        return std::nullopt;
    }
    if (!value.number)
        failed(error, '"' + key + "\" is not a number");
    return value.number;
}

// Only a time that can be compared counts; without one the record does not
// say which local version it describes.
std::optional<int64> recorded_local_time(const RecordEntry& entry)
{
    std::optional<uint64> time = number_value(entry, LOCAL_TIME, nullptr);
    if (!time || *time > static_cast<uint64>(std::numeric_limits<int64>::max()))
        return std::nullopt;
    return static_cast<int64>(*time);
}

// The file the entry describes when it is live; none for any other, with a
// warning for one that cannot be used.
std::optional<RecordedFile> live_file(RecordEntry& entry, const fs::path& record_file)
{
    // The name is outside input: only one that names a file below its root's
    // folder on every host, Windows' rules being the strictest, is taken, so
    // that no report points anywhere else.
    bool usable_name = !refused_name(entry.key, NameRules::windows);
    std::string fault;
    auto pass_over = [&](const std::string& why) -> std::optional<RecordedFile> {
        std::string what = usable_name ? "cloud file \"" + entry.key + "\"" : "cloud file";
        report_problem(Severity::warning, record_file, entry.line, what + " passed over: " + why);
        return std::nullopt;
    };

    std::optional<uint64> root = number_value(entry, ROOT, &fault);
    if (!root)
        return pass_over(fault);
    std::optional<uint64> persist_state = number_value(entry, PERSIST_STATE, &fault);
    if (!persist_state)
        return pass_over(fault);
    if (*persist_state != 0)
        return std::nullopt;  // deleted or withdrawn
    if (!usable_name)
        return pass_over(*root == REMOTE_ROOT ? "its name is not a path below remote/"
                                              : "its name is not a path below its root's folder");

    std::optional<uint64> size = number_value(entry, SIZE, &fault);
    if (!size)
        return pass_over(fault);
    std::optional<uint64> time = number_value(entry, TIME, &fault);
    if (!time)
        return pass_over(fault);
    if (*time > static_cast<uint64>(std::numeric_limits<int64>::max()))
        return pass_over("\"time\" is out of range");
    const FieldValue& sha = entry.values[SHA];
    if (!sha.is_text)
        return pass_over("no \"sha\" value");
    if (!sha.digest)
        return pass_over("\"sha\" is not 40 hex digits");
    return RecordedFile{std::move(entry.key), *size, static_cast<int64>(*time), *sha.digest, *root,
                        recorded_local_time(entry)};
}

// The entries of the app's block without those whose key an earlier entry
// has: the first of a key counts.
std::vector<RecordEntry*> distinct_entries(std::deque<RecordEntry>& entries)
{
    std::vector<RecordEntry*> distinct;
    FoldedKeySet seen;
    seen.reserve(entries.size());
    for (RecordEntry& entry : entries) {
        if (seen.insert(entry.key).second)
            distinct.push_back(&entry);
    }
    return distinct;
}

// For the files of roots other than remote/'s that were not found: where
// they were looked for.
std::string where_looked(const std::vector<uint64>& roots_missing, const std::vector<RootLookedIn>& roots)
{
    std::string text;
    for (uint64 root : roots_missing) {
        auto looked = std::find_if(roots.begin(), roots.end(),
                                   [root](const RootLookedIn& place) { return place.root == root; });
        text += text.empty() ? " (" : "; ";
        if (looked != roots.end() && looked->folder)
            text += '%' + cloud_root_name(root) + "% is " + utf8_text(*looked->folder);
        else
            text += "no " + cloud_root_name(root) + " folder on this system";
    }
    return text.empty() ? text : text + ")";
}

}  // namespace

std::vector<RecordedFile> read_cloud_record(const fs::path& record_file, AppId_t app_id)
{
    std::string bytes;
    std::error_code error;
    if (!read_data_file(record_file, bytes, error)) {
        if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            report_problem(Severity::warning, record_file, 0, "cannot be read: " + error.message());
        return {};
    }
    return parse_cloud_record(bytes, record_file, app_id);
}

std::vector<RecordedFile> parse_cloud_record(std::string_view bytes, const fs::path& record_file,
                                             AppId_t app_id)
{
    // A record cut short or garbled may be missing what it would say: none of
    // it is used.
    std::string app_key = std::to_string(app_id);
    RecordReader reader(app_key);
    if (std::optional<KeyValuesFault> fault = read_keyvalues(bytes, reader)) {
        report_problem(Severity::warning, record_file, fault->line, fault->what + "; the record is not used");
        return {};
    }
    // A record with nothing in it says nothing.
    if (!reader.has_entries())
        return {};
    if (!reader.has_app()) {
        report_problem(Severity::warning, record_file, 0,
                       "no \"" + app_key + "\" block; the record is not used");
        return {};
    }

    std::vector<RecordEntry*> distinct = distinct_entries(reader.entries());
    std::vector<RecordedFile> record;
    record.reserve(distinct.size());
    for (RecordEntry* entry : distinct) {
        if (!entry->is_block)
            continue;  // ChangeNumber, OSType and the like
        if (std::optional<RecordedFile> file = live_file(*entry, record_file))
            record.push_back(std::move(*file));
    }
    auto in_order = [](const RecordedFile& a, const RecordedFile& b) { return before(a, b.root, b.name); };
    // The client writes its records in this order already: checked, that
    // costs a tenth of sorting them again.
    if (!std::is_sorted(record.begin(), record.end(), in_order))
        std::sort(record.begin(), record.end(), in_order);
    return record;
}

const RecordedFile* recorded_file(const std::vector<RecordedFile>& record, uint64 root,
                                  std::string_view name)
{
    auto found = std::lower_bound(record.begin(), record.end(), name,
                                  [root](const RecordedFile& file, std::string_view wanted) {
                                      return before(file, root, wanted);
                                  });
    return found != record.end() && found->root == root && equals_ignoring_case(found->name, name) ? &*found
                                                                                         : nullptr;
}

void report_files_without_local_copy(const std::vector<RecordedFile>& record,
                                     const std::vector<CloudFile>& listing,
                                     const std::vector<RootLookedIn>& roots,
                                     const fs::path& record_file, AppId_t app_id)
{
    std::vector<bool> has_copy(record.size());
    // The listing mostly follows the record's order: the file after the last
    // one found is tried before a search. Names are keys, so no two files of
    // the record have one that differs only in letter case.
    std::size_t next = 0;
    for (const CloudFile& file : listing) {
        std::string_view key = cloud_key(file);
        const RecordedFile* recorded =
            next < record.size() && record[next].root == file.root && equals_ignoring_case(record[next].name, key)
                ? &record[next]
                : recorded_file(record, file.root, key);
        if (!recorded)
            continue;
        next = static_cast<std::size_t>(recorded - record.data());
        has_copy[next++] = true;
    }
    std::size_t missing = 0;
    std::string names;
    std::vector<uint64> roots_missing;
    for (std::size_t index = 0; index < record.size(); ++index) {
        if (has_copy[index])
            continue;
        std::string name = listed_name(record[index].root, record[index].name);
        // Left out for a file of remote/ of the same name, with its warning.
        if (record[index].root != REMOTE_ROOT && listed_cloud_file(listing, name.c_str()))
            continue;
        if (missing++ > 0)
            names += ", ";
        names += name;
        if (record[index].root != REMOTE_ROOT &&
            (roots_missing.empty() || roots_missing.back() != record[index].root))
            roots_missing.push_back(record[index].root);
    }
    if (missing == 0)
        return;
    names += where_looked(roots_missing, roots);
    // Only the client can bring them to this machine: nothing here is missing.
    report_problem(Severity::note, record_file, 0,
                   "the export of app " + std::to_string(app_id) + " is incomplete: " +
                       std::to_string(missing) +
                       (missing == 1 ? " cloud file that the record lists has"
                                     : " cloud files that the record lists have") +
                       " no local copy: " + names);
}
