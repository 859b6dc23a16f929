/*
 * Lays out a Steam data folder as text files and folders, which a test builds up with chained
 * calls. Accounts and libraries pile up as text blocks in two members, and each addition rewrites
 * the whole file from them, so the file on disk is complete after every call. App manifests, cloud
 * files and cloud records keep no such state: a second call for the same target replaces what the
 * first one wrote.
 */
#include "tests/support/steam_folder.hpp"
#include "tests/support/process.hpp"

namespace fs = std::filesystem;

// Puts a backslash before each quote and backslash and leaves other bytes alone, so C:\Games
// becomes "C:\\Games" with its quotes. Going byte by byte is sound for UTF-8, where neither
// character occurs inside a longer sequence.
std::string vdf_quote(const std::string& text)
{
    std::string quoted = "\"";
    for (char byte : text) {
        if (byte == '"' || byte == '\\')
            quoted += '\\';
        quoted += byte;
    }
    return quoted + "\"";
}

// root_ is made from temp_, so temp_ must stay declared before it in the class.
SteamFolder::SteamFolder(const std::string& folder_name) : root_(temp_.path() / utf8_path(folder_name))
{
    // These two exist even when a test adds nothing; other folders come with the files written
    // into them.
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "steamapps");
}

// Blocks are appended without a look at earlier ones: adding an id twice lists it twice, and two
// accounts added with the defaults are both marked most recent.
SteamFolder& SteamFolder::add_account(std::uint64_t steam_id, const std::string& account_name,
                                      const std::string& persona_name, bool most_recent,
                                      std::uint64_t timestamp)
{
    accounts_ += "\t\"" + std::to_string(steam_id) + "\"\n\t{\n" +
                 "\t\t\"AccountName\"\t\t" + vdf_quote(account_name) + "\n" +
                 "\t\t\"PersonaName\"\t\t" + vdf_quote(persona_name) + "\n" +
                 "\t\t\"RememberPassword\"\t\t\"1\"\n" +
                 "\t\t\"MostRecent\"\t\t\"" + (most_recent ? "1" : "0") + "\"\n" +
                 "\t\t\"Timestamp\"\t\t\"" + std::to_string(timestamp) + "\"\n\t}\n";
    write_login_users();
    return *this;
}

// Only add_account calls this, so a folder without accounts has no loginusers.vdf at all.
void SteamFolder::write_login_users()
{
    write_file(root_ / "config/loginusers.vdf", "\"users\"\n{\n" + accounts_ + "}\n");
}

SteamFolder& SteamFolder::add_library(const fs::path& library)
{
    fs::create_directories(library / "steamapps");
    // Counting up before use gives the first added library the key "1"; "0" belongs to the Steam
    // folder itself, which write_library_folders puts in front.
    libraries_ += "\t\"" + std::to_string(++library_count_) + "\"\n\t{\n\t\t\"path\"\t\t" +
                  vdf_quote(utf8_string(library)) + "\n\t\t\"label\"\t\t\"\"\n\t}\n";
    write_library_folders();
    return *this;
}

void SteamFolder::write_library_folders()
{
    write_file(root_ / "steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t" + vdf_quote(utf8_string(root_)) +
                   "\n\t}\n" + libraries_ + "}\n");
}

// The library need not have been added with add_library, which lets a test place a manifest in a
// folder that libraryfolders.vdf does not list.
SteamFolder& SteamFolder::add_app(std::uint32_t app_id, const std::string& name,
                                  const std::string& install_dir, int state_flags,
                                  const fs::path& library)
{
    std::string manifest = "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(app_id) + "\"\n" +
                           "\t\"Universe\"\t\t\"1\"\n";
    if (!name.empty())
        manifest += "\t\"name\"\t\t" + vdf_quote(name) + "\n";
    manifest += "\t\"StateFlags\"\t\t\"" + std::to_string(state_flags) + "\"\n";
    if (!install_dir.empty())
        manifest += "\t\"installdir\"\t\t" + vdf_quote(install_dir) + "\n";
    manifest += "\t\"LastUpdated\"\t\t\"1629858536\"\n}\n";
    fs::path folder = library.empty() ? root_ : library;
    write_file(folder / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf"), manifest);
    return *this;
}

// Only names the path and creates nothing. The cast keeps the low 32 bits of the Steam id, the
// account number: 76561197960265733 gives 5.
fs::path SteamFolder::remote_folder(std::uint32_t app_id, std::uint64_t steam_id) const
{
    return root_ / "userdata" / std::to_string(static_cast<std::uint32_t>(steam_id)) /
           std::to_string(app_id) / "remote";
}

// Leaves remotecache.vdf alone, so a test can have a file without a record, or a record without
// its file.
SteamFolder& SteamFolder::add_cloud_file(std::uint32_t app_id, const std::string& name,
                                         const std::string& bytes, std::uint64_t steam_id)
{
    write_file(remote_folder(app_id, steam_id) / utf8_path(name), bytes);
    return *this;
}

SteamFolder& SteamFolder::write(const std::string& relative, const std::string& bytes)
{
    write_file(root_ / utf8_path(relative), bytes);
    return *this;
}

// Writes the whole record anew, so all entries of an app must come in one call.
SteamFolder& SteamFolder::add_cloud_record(std::uint32_t app_id,
                                           const std::vector<RecordEntry>& entries,
                                           std::uint64_t steam_id)
{
    std::string record = '"' + std::to_string(app_id) +
                         "\"\n{\n\t\"ChangeNumber\"\t\t\"2\"\n\t\"OSType\"\t\t\"0\"\n";
    // Appends one key to the record text, or nothing when the value is empty.
    auto value = [&](const char* key, const std::string& text) {
        if (!text.empty())
            record += std::string("\t\t\"") + key + "\"\t\t" + vdf_quote(text) + "\n";
    };
    for (const RecordEntry& entry : entries) {
        record += '\t' + vdf_quote(entry.name) + "\n\t{\n";
        value("root", entry.root);
        value("size", entry.size);
        // An empty local_time falls back to time, so localtime is left out only when both are
        // empty.
        value("localtime", entry.local_time.empty() ? entry.time : entry.local_time);
        value("time", entry.time);
        value("remotetime", entry.time);
        value("sha", entry.sha);
        value("syncstate", "1");
        value("persiststate", entry.persist_state);
        value("platformstosync2", "-1");
        record += "\t}\n";
    }
    // The record lies beside the remote folder, not in it, hence the parent.
    write_file(remote_folder(app_id, steam_id).parent_path() / "remotecache.vdf", record + "}\n");
    return *this;
}
