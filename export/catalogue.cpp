/*
 * Reads and writes the catalogue's text, a first line with the format and then tab-separated app
 * and file records, and works out which files stood for the cloud files at a given time.
 * parse_catalogue passes the lines to one LineReader, which fills the catalogue and stops at the
 * first fault; catalogue_text writes the same form back in sorted order. The state functions
 * return pointers into the catalogue they are given, which hold only while its list of files is
 * left alone. The order of runs comes from run_before, where an empty name stands before every
 * other.
 */
#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "export/catalogue.hpp"
#include "export/version_names.hpp"

namespace {

constexpr std::string_view FIRST_WORD = "nimbex-catalogue";
constexpr char FIELD_SEPARATOR = '\t';
// Written in place of an empty run name, so that the field is never empty.
constexpr std::string_view UNKNOWN_RUN = "-";
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// In CatalogueKind's order.
constexpr std::string_view KIND_NAMES[] = {"copy", "version", "displaced"};

// The record's leading word counts as a field: "app", the ID and the name make 3.
constexpr std::size_t APP_FIELDS = 3;
constexpr std::size_t FILE_FIELDS = 12;

// Covers the tab and the newline, which separate fields and records and so must never stand raw
// inside a field.
bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

bool is_continuation(unsigned char byte)
{
    // Continuation bytes have 10 as their top bits, which is 0x80 to 0xBF.
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character of two bytes or more at the start
// of the text, or 0: no overlong form, no surrogate, nothing above U+10FFFF.
std::size_t multibyte_length(std::string_view text)
{
    // Read as unsigned, since a plain char may be negative and would fail the range checks below.
    // The text must not be empty, as its first byte is read unchecked.
    auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(0);
    // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards only values beyond U+10FFFF,
    // so none of them is a lead byte.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                        : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t at = 1; at < length; ++at)
        if (!is_continuation(byte(at)))
            return 0;
    unsigned char second = byte(1);
    // The second byte settles what the lead leaves open: E0 80 would be overlong, F4 90 would
    // begin U+110000, and ED A0 is the surrogate U+D800.
    bool overlong_or_beyond = (lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
                              (lead == 0xF4 && second > 0x8F);
    bool surrogate = lead == 0xED && second > 0x9F;
    return overlong_or_beyond || surrogate ? 0 : length;
}

// Takes both letter cases, so a caller that wants only one must check for it; -1 for anything but
// a hex digit.
int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    // Empty fields are kept, so two tabs in a row enclose one. An empty line gives one empty
    // field, which is why callers may read the first field unchecked.
    for (std::size_t start = 0;;) {
        std::size_t end = line.find(FIELD_SEPARATOR, start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// The whole text must be the number: "12x" fails because parsing stops before the end, and
// 4294967296 fails for a 32-bit type as out of range. Leading zeros are accepted.
template <class Number>
std::optional<Number> parse_number(std::string_view text)
{
    Number number{};
    const char* end = text.data() + text.size();
    // from_chars takes a '-' for a signed type; a '+' or white space never.
    bool starts_well = !text.empty() && ((text[0] >= '0' && text[0] <= '9') ||
                                         (std::is_signed_v<Number> && text[0] == '-' && text.size() > 1));
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (!starts_well || error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

std::optional<Sha1Digest> parse_lowercase_sha1(std::string_view text)
{
    // Capitals are refused here so that a digest has a single spelling in the catalogue.
    if (std::any_of(text.begin(), text.end(), [](char digit) { return digit >= 'A' && digit <= 'F'; }))
        return std::nullopt;
    return parse_sha1_hex(text);
}

// A run's name, or empty for "-"; none for any other text.
std::optional<std::string> parse_run(std::string_view text)
{
    if (text == UNKNOWN_RUN)
        return std::string();
    if (!run_folder_order(text))
        return std::nullopt;
    return std::string(text);
}

std::string_view stored_run(const std::string& run)
{
    // The view points into run unless that is empty, so the string must outlive it.
    return run.empty() ? UNKNOWN_RUN : std::string_view(run);
}

// Why the path is none that a backup writes, or empty.
std::string_view path_fault(std::string_view path)
{
    // Comes first, as the checks of path[0] below need at least one character.
    if (path.empty())
        return "is empty";
    if (path.find('\\') != std::string_view::npos)
        return "holds a '\\'";
    if (path[0] == '/')
        return "is absolute";
    // A NUL would end the name early wherever it is passed on as a C string.
    if (path.find('\0') != std::string_view::npos)
        return "holds a NUL byte";
    // Running while start is at most the size makes a '/' at the end show as an empty last
    // component: for "a/" the second round starts at 2 and finds nothing. A ".." would lead out of
    // the folder the path lies in.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return "has an empty, \".\" or \"..\" component";
        start = end + 1;
    }
    // Only the start of the whole path counts: "saves/.cfg" passes.
    if (path[0] == '.')
        return "starts with '.', as only the tool's own files do";
    return {};
}

// The faults of one line's fields, and the catalogue read so far.
struct LineReader {
    // Refers to the catalogue of the reading being returned, so records read before a fault stay
    // in it.
    Catalogue& catalogue;
    // IDs of the app records read so far: they reveal a second record of an app and a file whose
    // app has not come yet.
    std::set<AppId_t> apps;
    // Where the files read so far lie, as entry_location gives it, to find two records of one
    // file.
    std::set<std::string> locations;
    // Set by fail and meaningful only after a check has returned false.
    std::string fault;

    // Returns false always, so that a check can record its fault and give up in one statement.
    bool fail(std::string what)
    {
        fault = std::move(what);
        return false;
    }

    bool text_field(std::string_view field, const char* name, std::string& text)
    {
        std::optional<std::string> unescaped = unescape_catalogue_field(field);
        if (!unescaped)
            return fail(std::string(name) + " holds a byte that is not escaped as it must be");
        text = std::move(*unescaped);
        return true;
    }

    // Leaves number as it was on failure. The field is shown escaped, so that a stray control byte
    // cannot break up the message.
    template <class Number>
    bool number_field(std::string_view field, const char* name, Number& number)
    {
        std::optional<Number> parsed = parse_number<Number>(field);
        if (!parsed)
            return fail(std::string(name) + " is not a number: " + escape_catalogue_field(field));
        number = *parsed;
        return true;
    }

    bool run_field(std::string_view field, const char* name, std::string& run)
    {
        std::optional<std::string> parsed = parse_run(field);
        if (!parsed)
            return fail(std::string(name) + " is neither a run's name nor -: " + escape_catalogue_field(field));
        run = std::move(*parsed);
        return true;
    }

    bool read_app(const std::vector<std::string_view>& fields)
    {
        // The count is checked before any field is reached by its index.
        if (fields.size() != APP_FIELDS)
            return fail("an app record has 3 fields, not " + std::to_string(fields.size()));
        CatalogueApp app;
        if (!number_field(fields[1], "the app ID", app.app_id) || !text_field(fields[2], "the game name", app.name))
            return false;
        if (!apps.insert(app.app_id).second)
            return fail("a second record of app " + std::to_string(app.app_id));
        catalogue.apps.push_back(std::move(app));
        return true;
    }

    bool read_kind(std::string_view field, CatalogueKind& kind)
    {
        // These words must match KIND_NAMES, which append_entry writes from.
        if (field == "copy")
            kind = CatalogueKind::copy;
        else if (field == "version")
            kind = CatalogueKind::version;
        else if (field == "displaced")
            kind = CatalogueKind::displaced;
        else
            return fail("the kind is none of copy, version and displaced: " + escape_catalogue_field(field));
        return true;
    }

    bool sha1_field(std::string_view field, Sha1Digest& digest)
    {
        std::optional<Sha1Digest> parsed = parse_lowercase_sha1(field);
        if (!parsed)
            return fail("the SHA-1 is not 40 lower-case hex digits: " + escape_catalogue_field(field));
        digest = *parsed;
        return true;
    }

    bool read_fields(const std::vector<std::string_view>& fields, CatalogueEntry& entry)
    {
        // Stops at the first field that fails, so the fault names the leftmost bad one. The
        // positions must match the order in which append_entry writes the fields.
        return read_kind(fields[1], entry.kind) && number_field(fields[2], "the app ID", entry.app_id) &&
               number_field(fields[3], "the account", entry.account) &&
               text_field(fields[4], "the root", entry.root) &&
               text_field(fields[5], "the cloud name", entry.cloud_name) &&
               text_field(fields[6], "the path", entry.path) && number_field(fields[7], "the size", entry.size) &&
               sha1_field(fields[8], entry.sha1) && number_field(fields[9], "the time", entry.time) &&
               run_field(fields[10], "copied by", entry.copied_by) &&
               run_field(fields[11], "replaced by", entry.replaced_by);
    }

    bool check_root(const CatalogueEntry& entry)
    {
        // A '%' or '/' inside the root would make the prefix tested below ambiguous, and
        // cloud_root_of returns no such root.
        if (entry.root.empty() || entry.root.find_first_of("%/") != std::string::npos)
            return fail("the root is not a root's name: " + escape_catalogue_field(entry.root));
        // "0" stands for a name without a root and is not compared with the name. For the root "A"
        // the name must begin with "%A%/", as "%A%/x.sav" does.
        if (entry.root != "0" && !entry.cloud_name.starts_with('%' + entry.root + "%/"))
            return fail("the cloud name does not lie in its root %" + escape_catalogue_field(entry.root) + '%');
        return true;
    }

    bool check_runs(const CatalogueEntry& entry)
    {
        bool kept = entry.kind != CatalogueKind::copy;
        // One comparison catches both wrong pairs: a kept file without a replacing run and a copy
        // with one.
        if (kept == entry.replaced_by.empty())
            return fail(kept ? "a kept file names no run that replaced it" : "a copy names a run that replaced it");
        // run_before is strict, so a file copied and replaced by the same run fails as well. An
        // unknown copying run cannot be compared and passes.
        if (kept && !entry.copied_by.empty() && !run_before(entry.copied_by, entry.replaced_by))
            return fail("a kept file is replaced no later than it was copied");
        return true;
    }

    bool check_entry(const CatalogueEntry& entry)
    {
        // The order of the lines matters: catalogue_text puts the app records ahead of the files
        // for this reason.
        if (!apps.contains(entry.app_id))
            return fail("app " + std::to_string(entry.app_id) + " has no app record before its files");
        if (entry.cloud_name.empty())
            return fail("the cloud name is empty");
        if (std::string_view why = path_fault(entry.path); !why.empty())
            return fail("the path " + escape_catalogue_field(entry.path) + ' ' + std::string(why));
        if (!check_root(entry) || !check_runs(entry))
            return false;
        // Comes after the path and run checks because the location is built from both. Versions of
        // one path replaced by different runs lie apart, while a version and a displaced file with
        // the same path and run would collide.
        if (!locations.insert(entry_location(entry)).second)
            return fail("a second record of the file at " + escape_catalogue_field(entry_location(entry)));
        return true;
    }

    bool read_file(const std::vector<std::string_view>& fields)
    {
        if (fields.size() != FILE_FIELDS)
            return fail("a file record has 12 fields, not " + std::to_string(fields.size()));
        CatalogueEntry entry;
        if (!read_fields(fields, entry) || !check_entry(entry))
            return false;
        // Added only after all checks have passed, so the catalogue never holds a half-read entry.
        catalogue.files.push_back(std::move(entry));
        return true;
    }

    bool read_record(std::string_view line)
    {
        // Empty lines and lines that begin with '#' are passed over, though parse_catalogue still
        // counts them for its line numbers.
        if (line.empty() || line[0] == '#')
            return true;
        std::vector<std::string_view> fields = split_fields(line);
        if (fields[0] == "app")
            return read_app(fields);
        if (fields[0] == "file")
            return read_file(fields);
        // An unknown record is a fault and not skipped, so nothing in the file is lost unnoticed.
        return fail("a record of no known kind: " + escape_catalogue_field(fields[0]));
    }
};

// None when the line is in order. Any format from 1 up to CATALOGUE_FORMAT is accepted, and its
// records are all read by the same rules.
std::optional<std::string> format_fault(std::string_view line)
{
    std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() != 2 || fields[0] != FIRST_WORD)
        return "not a nimbex catalogue: its first line is not \"nimbex-catalogue<TAB><format>\"";
    std::optional<unsigned> format = parse_number<unsigned>(fields[1]);
    if (!format || *format == 0)
        return "the format is not a number from 1: " + escape_catalogue_field(fields[1]);
    if (*format > CATALOGUE_FORMAT)
        return "format " + std::to_string(*format) + " is newer than this nimbex reads (" +
               std::to_string(CATALOGUE_FORMAT) + ')';
    return std::nullopt;
}

void append_field(std::string& text, std::string_view field)
{
    // The tab goes before the field, so a record starts with its word and ends without a tab.
    text += FIELD_SEPARATOR;
    text += field;
}

// Only the three text fields need escaping: numbers, digests and run names hold neither tabs nor
// newlines.
void append_entry(std::string& text, const CatalogueEntry& entry)
{
    text += "file";
    append_field(text, KIND_NAMES[static_cast<std::size_t>(entry.kind)]);
    append_field(text, std::to_string(entry.app_id));
    append_field(text, std::to_string(entry.account));
    append_field(text, escape_catalogue_field(entry.root));
    append_field(text, escape_catalogue_field(entry.cloud_name));
    append_field(text, escape_catalogue_field(entry.path));
    append_field(text, std::to_string(entry.size));
    append_field(text, sha1_hex(entry.sha1));
    append_field(text, std::to_string(entry.time));
    append_field(text, stored_run(entry.copied_by));
    append_field(text, stored_run(entry.replaced_by));
    text += '\n';
}

// Copies before versions, versions by their runs' order.
bool stands_before(const CatalogueEntry* a, const CatalogueEntry* b)
{
    if (a->path != b->path)
        return a->path < b->path;
    if ((a->kind == CatalogueKind::copy) != (b->kind == CatalogueKind::copy))
        return a->kind == CatalogueKind::copy;
    // Two copies at one path have no replacing run and compare equal; the stable sort then leaves
    // them in the order they had.
    return run_before(a->replaced_by, b->replaced_by);
}

// A copy is replaced after every run.
bool replaced_sooner(const CatalogueEntry& a, const CatalogueEntry& b)
{
    // An empty replaced_by comes last here, whereas run_before puts an empty name first, so it has
    // to be settled before run_before is asked.
    if (a.replaced_by.empty() || b.replaced_by.empty())
        return !a.replaced_by.empty() && b.replaced_by.empty();
    return run_before(a.replaced_by, b.replaced_by);
}

// The run each copy and version came into the backup with, empty where that
// is before every run. Only one file lies at a path at a time: one whose run
// is not known came no earlier than the last version at its path that was
// replaced before it.
std::map<const CatalogueEntry*, std::string_view> arrivals(const Catalogue& catalogue)
{
    // Keyed by views of the entries' own paths, so the catalogue must stay unchanged while the map
    // is in use.
    std::map<std::string_view, std::vector<const CatalogueEntry*>> versions_at;
    for (const CatalogueEntry& entry : catalogue.files)
        if (entry.kind == CatalogueKind::version)
            versions_at[entry.path].push_back(&entry);
    std::map<const CatalogueEntry*, std::string_view> arrived;
    for (const CatalogueEntry& entry : catalogue.files) {
        // Without an arrival, a displaced file is never taken as present by state_when_run_began,
        // except for the run that displaced it.
        if (entry.kind == CatalogueKind::displaced)
            continue;
        std::string_view run = entry.copied_by;
        // Takes the latest replacing run among the versions that went earlier. With versions
        // replaced by runs 1 and 2 and a copy of unknown origin, the copy arrives with run 2; if
        // the second version's origin is unknown too, it arrives with run 1.
        if (run.empty())
            for (const CatalogueEntry* earlier : versions_at[entry.path])
                if (replaced_sooner(*earlier, entry) && run_before(run, earlier->replaced_by))
                    run = earlier->replaced_by;
        arrived[&entry] = run;
    }
    return arrived;
}

// One entry for each cloud file, from those the rule lets stand for it; the
// first in the catalogue's order where the rule prefers none.
template <class Stands, class Rather>
std::vector<const CatalogueEntry*> one_per_cloud_file(const Catalogue& catalogue, Stands stands, Rather rather)
{
    // A cloud file is known by its app and its cloud name together, as two apps may use the same
    // name.
    std::map<std::pair<AppId_t, std::string_view>, const CatalogueEntry*> chosen;
    for (const CatalogueEntry& entry : catalogue.files) {
        if (!stands(entry))
            continue;
        // try_emplace leaves an entry that is already there, and first tells whether this one is
        // new. The later entry takes the place only if the rule prefers it, so a tie stays with
        // the earlier one.
        auto [place, first] = chosen.try_emplace({entry.app_id, entry.cloud_name}, &entry);
        if (!first && rather(entry, *place->second))
            place->second = &entry;
    }
    std::vector<const CatalogueEntry*> state;
    for (const auto& [cloud_file, entry] : chosen)
        state.push_back(entry);
    // All the pointers lead into one vector, so ordering them by address restores the catalogue's
    // order, which the map had replaced by that of apps and names.
    std::sort(state.begin(), state.end());
    return state;
}

}  // namespace

std::string escape_catalogue_field(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Valid UTF-8 characters are copied whole; a byte that starts none is escaped alone, and the
    // next byte is tried afresh.
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = byte < 0x80 ? 1 : multibyte_length(text.substr(at));
        // The '%' is escaped because it opens an escape: "a%b" becomes "a%25b", a tab "%09" and a
        // stray byte 0xFF "%FF".
        if (length == 0 || is_control(byte) || byte == '%') {
            escaped += '%';
            escaped += HEX_DIGITS[byte >> 4];
            escaped += HEX_DIGITS[byte & 0x0F];
            ++at;
        } else {
            escaped.append(text.substr(at, length));
            at += length;
        }
    }
    return escaped;
}

// Undoes escape_catalogue_field, and refuses control bytes and broken UTF-8 that stand unescaped.
// It takes somewhat more than is written: lower-case hex digits, and escapes of bytes that need
// none, such as "%41" for "A".
std::optional<std::string> unescape_catalogue_field(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t at = 0; at < field.size();) {
        auto byte = static_cast<unsigned char>(field[at]);
        if (byte == '%') {
            // Both digits must lie inside the field, so a "%4" at its end is refused and nothing
            // is read past it.
            bool room = at + 2 < field.size();
            int high = room ? hex_value(field[at + 1]) : -1;
            int low = room ? hex_value(field[at + 2]) : -1;
            if (high >= 0 && low >= 0) {
                // The first digit gives the upper four bits: "%25" is 2 << 4 | 5 = 0x25, the '%'
                // itself.
                text += static_cast<char>(high << 4 | low);
                at += 3;
                continue;
            }
            return std::nullopt;
        }
        std::size_t length = byte < 0x80 ? 1 : multibyte_length(field.substr(at));
        if (length == 0 || is_control(byte))
            return std::nullopt;
        text.append(field.substr(at, length));
        at += length;
    }
    return text;
}

CatalogueReading parse_catalogue(std::string_view text)
{
    CatalogueReading reading;
    // Fills reading.catalogue directly, through the reference it holds, and keeps its sets of apps
    // and locations from line to line.
    LineReader reader{reading.catalogue, {}, {}, {}};
    int line_number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++line_number;
        std::size_t end = text.find('\n', start);
        // A last line without its newline is refused even if it would parse: "app", an ID and half
        // of a game's name look like a whole record.
        if (end == std::string_view::npos) {
            reading.fault = CatalogueFault{line_number, "the last line does not end in a newline: the file is cut short"};
            return reading;
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        std::optional<std::string> fault;
        // The format must be on the very first line; a comment or an empty line ahead of it is a
        // fault.
        if (line_number == 1)
            fault = format_fault(line);
        else if (!reader.read_record(line))
            fault = std::move(reader.fault);
        if (fault) {
            // Reading ends at the first fault. The records before it stay in reading.catalogue, so
            // a caller must look at fault before using them.
            reading.fault = CatalogueFault{line_number, std::move(*fault)};
            return reading;
        }
    }
    // No line was seen, so the loop never asked for the format. A file with just the first line is
    // valid and gives an empty catalogue.
    if (line_number == 0)
        reading.fault = CatalogueFault{1, "the file is empty"};
    return reading;
}

std::string catalogue_text(const Catalogue& catalogue)
{
    std::string text(FIRST_WORD);
    append_field(text, std::to_string(CATALOGUE_FORMAT));
    text += '\n';
    // Pointers are sorted in place of the records, which leaves the caller's catalogue in its
    // order and copies no strings.
    std::vector<const CatalogueApp*> apps;
    for (const CatalogueApp& app : catalogue.apps)
        apps.push_back(&app);
    std::sort(apps.begin(), apps.end(),
              [](const CatalogueApp* a, const CatalogueApp* b) { return a->app_id < b->app_id; });
    for (const CatalogueApp* app : apps) {
        text += "app";
        append_field(text, std::to_string(app->app_id));
        append_field(text, escape_catalogue_field(app->name));
        text += '\n';
    }
    std::vector<const CatalogueEntry*> files;
    for (const CatalogueEntry& entry : catalogue.files)
        files.push_back(&entry);
    // Stable, so that entries which stands_before holds equal keep the order of the catalogue.
    std::stable_sort(files.begin(), files.end(), stands_before);
    for (const CatalogueEntry* entry : files)
        append_entry(text, *entry);
    return text;
}

std::string entry_location(const CatalogueEntry& entry)
{
    if (entry.kind == CatalogueKind::copy)
        return entry.path;
    // Displaced files lie with the versions: "a/b.sav" replaced by a run lies under
    // VERSIONS_FOLDER, in that run's folder, as "a/b.sav". Needs a replaced_by that is not empty,
    // which check_runs ensures for entries that were parsed.
    return std::string(VERSIONS_FOLDER) + '/' + entry.replaced_by + '/' + entry.path;
}

// The root's name between the two '%', or "0" if the name does not begin with a well-formed root.
std::string cloud_root_of(std::string_view cloud_name)
{
    if (cloud_name.size() < 2 || cloud_name[0] != '%')
        return "0";
    std::size_t end = cloud_name.find('%', 1);
    // The test of end + 2 both demands something after the '/' and keeps the index end + 1 within
    // the text. "%A%/x" has end = 2 and size 5 and gives "A"; "%A%/" fails at 4 >= 4, "%%/x" has
    // an empty root, and "%a/b%/x" has a '/' inside it, so these give "0".
    if (end == std::string_view::npos || end == 1 || end + 2 >= cloud_name.size() || cloud_name[end + 1] != '/' ||
        cloud_name.substr(1, end - 1).find('/') != std::string_view::npos)
        return "0";
    return std::string(cloud_name.substr(1, end - 1));
}

bool run_before(std::string_view a, std::string_view b)
{
    // An empty name comes before every run, and two empty ones are equal, so neither is before the
    // other.
    if (a.empty() || b.empty())
        return a.empty() && !b.empty();
    std::optional<RunFolderOrder> first = run_folder_order(a);
    std::optional<RunFolderOrder> second = run_folder_order(b);
    // Text that is no run's name still gets an order, by its bytes. Names from a parsed catalogue
    // have passed parse_run, so among themselves they do not come here.
    if (!first || !second)
        return a < b;
    return *first < *second;
}

std::vector<const CatalogueEntry*> state_when_run_began(const Catalogue& catalogue, std::string_view run)
{
    // What this run itself replaced was there when it began, so these entries settle their cloud
    // files outright. The test for an empty replaced_by keeps an empty run from matching the
    // copies.
    std::vector<const CatalogueEntry*> own = one_per_cloud_file(
        catalogue, [run](const CatalogueEntry& entry) { return !entry.replaced_by.empty() && entry.replaced_by == run; },
        [](const CatalogueEntry&, const CatalogueEntry&) { return false; });
    // Cloud files already settled by own, which the search below must leave out so that none
    // appears twice.
    std::set<std::pair<AppId_t, std::string_view>> kept_by_run;
    for (const CatalogueEntry* entry : own)
        kept_by_run.insert({entry->app_id, entry->cloud_name});
    std::map<const CatalogueEntry*, std::string_view> arrived = arrivals(catalogue);
    // There when the run began: arrived strictly before it and replaced, if at all, strictly after
    // it. An entry copied by run 1 and replaced by run 3 counts for run 2 but not for run 1, and
    // for run 3 it comes through own.
    auto there_at_start = [&](const CatalogueEntry& entry) {
        auto arrival = arrived.find(&entry);
        return arrival != arrived.end() && run_before(arrival->second, run) &&
               (entry.replaced_by.empty() || run_before(run, entry.replaced_by)) &&
               !kept_by_run.contains({entry.app_id, entry.cloud_name});
    };
    // Of several candidates for one cloud file, the one replaced soonest is taken, and among
    // equals the one that arrived last. A version that a later run replaced thus wins over a copy
    // that still stands.
    auto held_rather = [&arrived](const CatalogueEntry& a, const CatalogueEntry& b) {
        if (replaced_sooner(a, b) || replaced_sooner(b, a))
            return replaced_sooner(a, b);
        // Both entries have passed there_at_start, so their keys exist and the lookups add nothing
        // to the map.
        return run_before(arrived[&b], arrived[&a]);
    };
    std::vector<const CatalogueEntry*> state = one_per_cloud_file(catalogue, there_at_start, held_rather);
    state.insert(state.end(), own.begin(), own.end());
    // The two lists are each in the catalogue's order, and sorting by address brings the joined
    // one into it too.
    std::sort(state.begin(), state.end());
    return state;
}

std::vector<const CatalogueEntry*> current_state(const Catalogue& catalogue)
{
    // Where several copies stand for one cloud file, the one copied by the latest run wins. A copy
    // of unknown origin loses to any with a known run, and a tie stays with the first in the
    // catalogue.
    return one_per_cloud_file(
        catalogue, [](const CatalogueEntry& entry) { return entry.kind == CatalogueKind::copy; },
        [](const CatalogueEntry& a, const CatalogueEntry& b) { return run_before(b.copied_by, a.copied_by); });
}
