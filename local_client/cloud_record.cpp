#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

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
// this also matches them as a Windows file system does. Two names that
// differ only in letter case, two files of a root whose folder tells them
// apart, come in byte order.
bool before(const RecordedFile& a, uint64 root, std::string_view name)
{
    if (a.root != root)
        return a.root < root;
    return before_ignoring_case(a.name, name) || (equals_ignoring_case(a.name, name) && a.name < name);
}

bool before_in_any_case(const RecordedFile& a, uint64 root, std::string_view name)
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
    std::array<FieldValue, FIELD_COUNT> values;
};

// An entry of the app's block that yields no file. Its key still hides a
// later entry with the same one; one that cannot be used has its warning.
struct OtherEntry {
    std::size_t files_before = 0;  // the live files read before it
    std::string key;
    int line = 0;
    std::optional<std::string> passed_over;  // the warning's text
    bool repeated = false;  // an earlier entry has its key
};

// Most keys of a file's entry are fields, and the length and the first
// letter tell which one a key can be.
std::optional<Field> field_of(std::string_view key)
{
    Field candidate;
    switch (key.size()) {
    case 3: candidate = SHA; break;
    case 4:
        switch (ascii_lower(key[0])) {
        case 'r': candidate = ROOT; break;
        case 's': candidate = SIZE; break;
        case 't': candidate = TIME; break;
        default: return std::nullopt;
        }
        break;
    case 9: candidate = LOCAL_TIME; break;
    case 12: candidate = PERSIST_STATE; break;
    default: return std::nullopt;
    }
    return equals_ignoring_case(key, FIELDS[candidate]) ? std::optional(candidate) : std::nullopt;
}

// The field's value, read as a decimal number.
std::optional<uint64> number_value(const RecordEntry& entry, Field field, std::string* error)
{
    const FieldValue& value = entry.values[field];
    if (!value.is_text) {
        failed(error, "no \"" + std::string(FIELDS[field]) + "\" value");
        return std::nullopt;
    }
    if (!value.number)
        failed(error, '"' + std::string(FIELDS[field]) + "\" is not a number");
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

// A deleted or withdrawn entry, which describes no file. One whose root or
// state cannot be read is not: live_file tells why it cannot be used.
bool is_withdrawn(const RecordEntry& entry)
{
    std::optional<uint64> persist_state = number_value(entry, PERSIST_STATE, nullptr);
    return number_value(entry, ROOT, nullptr) && persist_state && *persist_state != 0;
}

// The file that an entry which is not withdrawn describes; none, with the
// text of the warning in error, when it cannot be used.
std::optional<RecordedFile> live_file(RecordEntry& entry, std::string* error)
{
    // The name is outside input: only one that names a file below its root's
    // folder on every host, Windows' rules being the strictest, is taken, so
    // that no report points anywhere else.
    bool usable_name = check_relative_name(entry.key, NameRules::windows, nullptr);
    std::string fault;
    auto pass_over = [&](const std::string& why) -> std::optional<RecordedFile> {
        std::string what = usable_name ? "cloud file \"" + entry.key + "\"" : "cloud file";
        failed(error, what + " passed over: " + why);
        return std::nullopt;
    };

    std::optional<uint64> root = number_value(entry, ROOT, &fault);
    if (!root)
        return pass_over(fault);
    if (!number_value(entry, PERSIST_STATE, &fault))
        return pass_over(fault);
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

// Keeps only the app's block and makes each of its entries a file, or
// another entry, as soon as it ends: neither a tree of every entry nor the
// fields of every file are held.
class RecordReader final : public KeyValuesEvents {
public:
    explicit RecordReader(std::string app_key, std::size_t record_size) : app_key_(std::move(app_key))
    {
        // The client writes some 250 bytes for a file: room for all of them
        // at once spares the copies of a growing vector, and pages that
        // stay unused are never touched.
        files_.reserve(record_size / 128);
    }

    void text(std::string_view key, std::string_view value, int line) override
    {
        if (depth_ == 0)
            top_level_entry(key, false);
        else if (in_app_ && depth_ == 1)
            others_.push_back({files_.size(), std::string(key), line, std::nullopt});
        else if (in_app_ && depth_ == 2)
            take_field(key, &value);
    }

    void block(std::string_view key, int line) override
    {
        if (depth_ == 0) {
            in_app_ = top_level_entry(key, true);
        } else if (in_app_ && depth_ == 1) {
            entry_.key.assign(key);
            entry_.line = line;
            entry_.values = {};
        } else if (in_app_ && depth_ == 2) {
            take_field(key, nullptr);
        }
        ++depth_;
    }

    void end_block() override
    {
        if (--depth_ == 0)
            in_app_ = false;
        else if (in_app_ && depth_ == 1)
            end_entry();
    }

    bool has_entries() const { return has_entries_; }
    bool has_app() const { return has_app_; }
    std::vector<RecordedFile>& files() { return files_; }
    std::vector<OtherEntry>& others() { return others_; }

private:
    // True for the app's block: the first top-level entry with its key.
    bool top_level_entry(std::string_view key, bool is_block)
    {
        has_entries_ = true;
        if (app_key_seen_ || !equals_ignoring_case(key, app_key_))
            return false;
        app_key_seen_ = true;
        has_app_ = is_block;
        return is_block;
    }

    void take_field(std::string_view key, const std::string_view* value)
    {
        std::optional<Field> field = field_of(key);
        if (!field)
            return;
        FieldValue& taken = entry_.values[*field];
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

    void end_entry()
    {
        std::string passed_over;
        if (is_withdrawn(entry_))
            others_.push_back({files_.size(), std::move(entry_.key), entry_.line, std::nullopt});
        else if (std::optional<RecordedFile> file = live_file(entry_, &passed_over))
            files_.push_back(std::move(*file));
        else
            others_.push_back({files_.size(), std::move(entry_.key), entry_.line, std::move(passed_over)});
    }

    std::string app_key_;
    std::size_t depth_ = 0;
    bool has_entries_ = false;
    bool app_key_seen_ = false;
    bool has_app_ = false;
    bool in_app_ = false;
    RecordEntry entry_;  // the file's entry being read
    std::vector<RecordedFile> files_;
    std::vector<OtherEntry> others_;
};

// Whether no two entries have one key, where that is quick to tell: the
// client writes the files of a root in order of name, and the few other
// entries are looked up among them.
bool keys_plainly_distinct(const std::vector<RecordedFile>& files, const std::vector<OtherEntry>& others)
{
    for (std::size_t file = 1; file < files.size(); ++file) {
        if (files[file].root != files[0].root || !before_ignoring_case(files[file - 1].name, files[file].name))
            return false;
    }
    FoldedKeySet other_keys;
    other_keys.reserve(others.size());
    for (const OtherEntry& other : others) {
        if (!other_keys.insert(other.key).second)
            return false;
        auto found = std::lower_bound(
            files.begin(), files.end(), other.key,
            [](const RecordedFile& file, std::string_view key) { return before_ignoring_case(file.name, key); });
        if (found != files.end() && equals_ignoring_case(found->name, other.key))
            return false;
    }
    return true;
}

// The first entry of each key, letter case ignored.
struct FirstOfKey {
    std::string_view name;
    std::optional<uint64> root;  // of a file
};

// Whether the file's entry is left out for an earlier one: one of the very
// same key, or, where the root's folder ignores letter case, of the same key
// but for letter case, which names the same file there (with a note when
// both are files of the root).
bool repeats_earlier_key(const RecordedFile& file, std::unordered_map<std::string_view, FirstOfKey, FoldedKeyHash,
                                                                       FoldedKeyEqual>& first,
                         std::unordered_set<std::string_view>& exact, const fs::path& record_file)
{
    if (!exact.insert(file.name).second)
        return true;
    auto [earlier, is_first] = first.try_emplace(file.name, FirstOfKey{file.name, file.root});
    if (is_first || !root_ignores_case(file.root))
        return false;
    if (earlier->second.root == file.root)
        report_problem(Severity::note, record_file, 0,
                       listed_name(file.root, file.name) + " left out: its folder ignores letter case, and there " +
                           listed_name(file.root, earlier->second.name) + " names the same file");
    return true;
}

// Leaves out every entry whose key an earlier one has, in the order of the
// record.
void drop_repeated_keys(std::vector<RecordedFile>& files, std::vector<OtherEntry>& others,
                        const fs::path& record_file)
{
    std::unordered_map<std::string_view, FirstOfKey, FoldedKeyHash, FoldedKeyEqual> first;
    std::unordered_set<std::string_view> exact;
    first.reserve(files.size() + others.size());
    exact.reserve(files.size() + others.size());
    std::vector<bool> repeated(files.size());
    std::size_t next_other = 0;
    auto take_others_before = [&](std::size_t file) {
        for (; next_other < others.size() && others[next_other].files_before == file; ++next_other) {
            std::string_view key = others[next_other].key;
            exact.insert(key);
            others[next_other].repeated = !first.try_emplace(key, FirstOfKey{key, std::nullopt}).second;
        }
    };
    for (std::size_t file = 0; file < files.size(); ++file) {
        take_others_before(file);
        repeated[file] = repeats_earlier_key(files[file], first, exact, record_file);
    }
    take_others_before(files.size());
    std::size_t kept = 0;
    for (std::size_t file = 0; file < files.size(); ++file) {
        if (repeated[file])
            continue;
        if (kept != file)
            files[kept] = std::move(files[file]);
        ++kept;
    }
    files.resize(kept);
}

// The first entry of a key counts: a later one is left out, and so is its
// warning. The warnings of the others are given in the order of the record.
void keep_first_of_each_key(std::vector<RecordedFile>& files, std::vector<OtherEntry>& others,
                            const fs::path& record_file)
{
    if (!keys_plainly_distinct(files, others))
        drop_repeated_keys(files, others, record_file);
    for (const OtherEntry& other : others) {
        if (!other.repeated && other.passed_over)
            report_problem(Severity::warning, record_file, other.line, *other.passed_over);
    }
}

// For the files of roots other than remote/'s that were not found: where
// they were looked for.
// Of the files without a local copy, those the note names one by one.
constexpr std::size_t NAMES_SHOWN = 20;

std::string where_looked(const std::vector<uint64>& roots_missing, const std::vector<RootLookedIn>& roots)
{
    std::string text;
    for (uint64 root : roots_missing) {
        auto looked = std::find_if(roots.begin(), roots.end(),
                                   [root](const RootLookedIn& place) { return place.root == root; });
        text += text.empty() ? " (" : "; ";
        if (looked == roots.end() || looked->folders.empty()) {
            text += "no " + cloud_root_name(root) + " folder on this system";
            continue;
        }
        text += '%' + cloud_root_name(root) + (looked->folders.size() == 1 ? "% is " : "% is looked for in ");
        for (std::size_t index = 0; index < looked->folders.size(); ++index)
            text += (index ? ", then " : "") + utf8_text(looked->folders[index]);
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
    RecordReader reader(app_key, bytes.size());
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

    std::vector<RecordedFile> record = std::move(reader.files());
    keep_first_of_each_key(record, reader.others(), record_file);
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
    auto first = std::lower_bound(record.begin(), record.end(), name,
                                  [root](const RecordedFile& file, std::string_view wanted) {
                                      return before_in_any_case(file, root, wanted);
                                  });
    auto same_key = [&](auto at) { return at != record.end() && at->root == root && equals_ignoring_case(at->name, name); };
    for (auto at = first; same_key(at); ++at) {
        if (at->name == name)
            return &*at;
    }
    return same_key(first) ? &*first : nullptr;
}

void report_files_without_local_copy(const std::vector<RecordedFile>& record,
                                     const std::vector<CloudFile>& listing,
                                     const std::vector<RootLookedIn>& roots,
                                     const fs::path& record_file, AppId_t app_id)
{
    std::vector<bool> has_copy(record.size());
    // The listing mostly follows the record's order: the file after the last
    // one found is tried before a search.
    std::size_t next = 0;
    for (const CloudFile& file : listing) {
        std::string_view key = cloud_key(file);
        const RecordedFile* recorded =
            next < record.size() && record[next].root == file.root && record[next].name == key
                ? &record[next]
                : recorded_file(record, file.root, key);
        if (!recorded)
            continue;
        next = static_cast<std::size_t>(recorded - record.data());
        has_copy[next++] = true;
    }
    std::vector<std::string> names;
    std::vector<uint64> roots_missing;
    for (std::size_t index = 0; index < record.size(); ++index) {
        if (has_copy[index])
            continue;
        std::string name = listed_name(record[index].root, record[index].name);
        // Left out for a file of remote/ of the same name, with its warning.
        if (record[index].root != REMOTE_ROOT && listed_cloud_file(listing, name.c_str()))
            continue;
        names.push_back(std::move(name));
        if (record[index].root != REMOTE_ROOT &&
            (roots_missing.empty() || roots_missing.back() != record[index].root))
            roots_missing.push_back(record[index].root);
    }
    if (names.empty())
        return;
    std::sort(names.begin(), names.end());
    std::string text = "app " + std::to_string(app_id) + ": " + std::to_string(names.size()) +
                       (names.size() == 1 ? " cloud file that the record lists has"
                                          : " cloud files that the record lists have") +
                       " no local copy" + where_looked(roots_missing, roots) + ':';
    std::size_t shown = std::min(names.size(), NAMES_SHOWN);
    for (std::size_t index = 0; index < shown; ++index)
        (text += "\n  ") += names[index];
    if (names.size() > shown)
        text += "\n  and " + std::to_string(names.size() - shown) + " more";
    // Only the client can bring them to this machine: nothing here is missing.
    report_problem(Severity::note, record_file, 0, text);
}
