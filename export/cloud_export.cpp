#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/steam_client.hpp"
#include "export/cloud_export.hpp"
#include "export/stream_export.hpp"
#include "platform/host.hpp"

namespace {

// The longest name of one folder that the hosts' file systems take, in bytes.
constexpr std::size_t LONGEST_FOLDER_NAME = 255;

void count_file(const ListedFile& file, bool whole, bool to_be_copied, CopyTally& tally)
{
    ++tally.files_listed;
    if (!whole) {
        tally.files_not_copied += file.gone ? 0 : 1;
    } else if (to_be_copied) {
        ++tally.files_copied;
        tally.bytes_copied += static_cast<std::uint64_t>(file.size);
    }
    if (tally.after_file)
        tally.after_file();
}

bool is_continuation_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// "<id> - <game name>", one folder whatever the name holds: a separator
// in it would lead into other folders, or out through "..". Cut to the
// longest name the hosts take, before a character rather than inside one.
std::string game_folder_name(AppId_t app_id, const std::string& game_name)
{
    std::string name = std::to_string(app_id) + " - " + game_name;
    std::replace_if(name.begin(), name.end(), [](char byte) { return byte == '/' || byte == '\\'; }, '_');
    if (name.size() > LONGEST_FOLDER_NAME) {
        std::size_t cut = LONGEST_FOLDER_NAME;
        // A character takes four bytes at most; bytes that are no UTF-8 are
        // cut anywhere.
        while (cut > LONGEST_FOLDER_NAME - 3 && is_continuation_byte(name[cut]))
            --cut;
        name.resize(cut);
    }
    return name;
}

// An app named twice in a run (in a list, or in two ranges that overlap) is
// listed each time, but its files go to the folder once: they land on the
// very files of its first export, which a second copy would only replace.
bool first_export_of_app(AppId_t app_id, CopyTally& tally)
{
    return tally.apps_exported.insert(app_id).second;
}

// Earlier builds named a game's folder after the header's cut name, which
// two games could share. Such a folder stays as it is, unread and unchanged,
// as its files may be another game's: they are no earlier versions of the
// new folder's.
void note_folder_of_earlier_runs(AppId_t app_id, const GameName& name, const OutputFolder& output)
{
    std::string earlier = game_folder_name(app_id, name.shown);
    std::string now = game_folder_name(app_id, name.whole);
    OutputFolder found;
    if (earlier == now || open_held_folder(output, earlier, FolderOpening::existing, found))
        return;
    write_message("nimbex: note: app %u: the folder \"%s\" of earlier runs is left as it is; its files now go to "
                  "\"%s\"\n",
                  app_id, stored_output_path(earlier).c_str(), stored_output_path(now).c_str());
}

void export_app(AppId_t app_id, RunMode mode, Destination& destination, CopyTally& tally)
{
    GameName name = print_game_header(app_id);
    int32 count = SteamRemoteStorage()->GetFileCount();
    CopyBuffer buffer;
    std::string line;  // the listing's line of the file under way
    AppFolderCopies copies(destination.folder, tally, buffer, app_id);
    if (mode == RunMode::installed)
        copies.folder_prefix = game_folder_name(app_id, name.whole) + HOST_SEPARATOR;
    if (destination.kind == DestinationKind::folder) {
        copies.account = SteamUser()->GetSteamID().ConvertToUint64();
        record_app(destination.folder.catalogue, app_id, name.shown);
    }

    bool again = count > 0 && !first_export_of_app(app_id, tally);
    if (count > 0 && !again)
        ++tally.apps_with_files;
    DestinationKind kind =
        again && destination.kind == DestinationKind::folder ? DestinationKind::nowhere : destination.kind;
    if (count > 0 && mode == RunMode::installed && kind == DestinationKind::folder)
        note_folder_of_earlier_runs(app_id, name, destination.folder.output);
    for (int32 index = 0; index < count; ++index) {
        ListedFile file;
        file.index = index;
        bool whole = kind == DestinationKind::standard_output ? stream_cloud_file(file, buffer, line)
                                                              : list_cloud_file(file, line);
        if (whole && kind == DestinationKind::folder)
            whole = copy_to_folder(file, copies);
        count_file(file, whole, kind != DestinationKind::nowhere, tally);
    }
}

}  // namespace

GameName print_game_header(AppId_t app_id)
{
    char text[NAME_BUFFER_SIZE];
    text[0] = '\0';
    bool named = SteamAppList()->GetAppName(app_id, text, NAME_BUFFER_SIZE) >= 0;
    if (!named && SteamAppList()->GetAppInstallDir(app_id, text, NAME_BUFFER_SIZE) < 0 &&
        SteamApps()->GetAppInstallDir(app_id, text, NAME_BUFFER_SIZE) == 0)
        text[0] = '\0';
    // A library that filled the whole buffer still leaves a text that ends in it.
    text[NAME_BUFFER_SIZE - 1] = '\0';

    const char* cut = std::strrchr(text, '\\');
    if (!cut)
        cut = std::strrchr(text, '/');
    const char* display_name = cut ? cut + 1 : text;
    print_output("\n### GAME %u - %s ###\n", app_id, display_name);
    return GameName{display_name, named ? text : display_name};
}

void export_cloud_files(AppId_t app_id, RunMode mode, Destination& destination, CopyTally& tally)
{
    try {
        export_app(app_id, mode, destination, tally);
    } catch (const std::bad_alloc&) {
        fatal_error(std::make_error_code(std::errc::not_enough_memory));
    }
}
