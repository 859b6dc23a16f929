#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.hpp"
#include "local_client/cloud_file_place.hpp"
#include "local_client/cloud_roots.hpp"
#include "local_client/relative_names.hpp"

namespace fs = std::filesystem;

namespace {

CloudFilePlace refused(std::string why)
{
    return CloudFilePlace{true, {}, {}, std::move(why)};
}

CloudFilePlace no_place(std::string why)
{
    return CloudFilePlace{false, {}, {}, std::move(why)};
}

CloudFilePlace place_at(const fs::path& folder, std::string path)
{
    return CloudFilePlace{false, utf8_text(folder), std::move(path), {}};
}

// The client makes an app's folder and its remote/ as the app first saves;
// a restore makes them below the account's folder as the client would.
CloudFilePlace remote_place(std::string_view name, const fs::path& account_folder, AppId_t app_id)
{
    std::string why;
    if (!check_relative_name(name, HOST_NAME_RULES, &why))
        return refused(why);
    std::string app = std::to_string(app_id);
    if (fs::path remote = account_folder / app / "remote"; is_folder_at(remote))
        return place_at(remote, std::string(name));
    if (!is_folder_at(account_folder))
        return no_place("there is no folder " + utf8_text(account_folder));
    return place_at(account_folder, app + "/remote/" + std::string(name));
}

// The client's own folders: the Steam folder, and each other library's
// steamapps (its manifests, and the games' folders below it).
std::vector<fs::path> client_folders(const AppPlaces& places)
{
    std::vector<fs::path> folders;
    for (std::size_t at = 0; at < places.libraries->size(); ++at)
        folders.push_back(at == 0 ? (*places.libraries)[at].folder : (*places.libraries)[at].folder / "steamapps");
    return folders;
}

bool same_component(std::string_view a, std::string_view b, bool ignore_case)
{
    return ignore_case ? equals_ignoring_case(a, b) : a == b;
}

// The client folder that a key below the root's folder leads into, where
// one lies in that folder; a root's folder that lies in a client folder
// (a game's install folder, a compatibility prefix) has keys only below it,
// which lead into nothing else of the client's. Links are no way in: a
// restore follows none below a root's folder.
std::optional<fs::path> client_folder_entered(const fs::path& root_folder, std::string_view key, uint64 root,
                                              const AppPlaces& places)
{
    std::error_code error;
    fs::path root_path = resolved_path(root_folder, error);
    if (error)
        return std::nullopt;
    for (const fs::path& client : client_folders(places)) {
        fs::path client_path = resolved_path(client, error);
        if (error)
            continue;
        fs::path below = client_path.lexically_relative(root_path);
        if (below.empty() || *below.begin() == "..")
            continue;
        std::size_t start = 0;
        bool inside = true;
        for (const fs::path& component : below) {
            if (component == ".")
                break;
            std::size_t end = key.find('/', start);
            if (end == std::string_view::npos ||
                !same_component(key.substr(start, end - start), utf8_text(component), root_ignores_case(root))) {
                inside = false;
                break;
            }
            start = end + 1;
        }
        if (inside)
            return client;
    }
    return std::nullopt;
}

CloudFilePlace root_place(std::string_view name, const AppPlaces& places)
{
    std::size_t end = name.find("%/");
    std::optional<uint64> root =
        name.starts_with('%') && end != std::string_view::npos ? cloud_root_number(name.substr(1, end - 1)) : std::nullopt;
    if (!root)
        return refused("its name names no root of the client's");
    std::string_view key = name.substr(end + 2);
    std::string why;
    if (!check_relative_name(key, NameRules::windows, &why))
        return refused(why);
    std::vector<RootFolder> folders = root_folders_on_this_host(*root, places);
    if (folders.empty())
        return no_place("no " + cloud_root_name(*root) + " folder on this system");
    for (RootFolder& folder : folders) {
        if (std::optional<fs::path> client = client_folder_entered(folder.path(), key, *root, places))
            return no_place("it would lie in the Steam client's own folder " + utf8_text(*client) +
                            ", where a restore writes nothing");
        FoundFile found = folder.find(key);
        if (found.outcome == Lookup::found)
            return place_at(folder.path(), std::string(path_on_disk(found.path, key)));
        if (found.outcome != Lookup::missing)
            return no_place(utf8_text(folder.path() / host_path(key)) + ": " + lookup_failure(found, folder.path()));
    }
    return place_at(folders.front().path(), std::string(key));
}

}  // namespace

CloudFilePlace cloud_file_place(std::string_view name, bool below_remote, const fs::path& account_folder,
                                const AppPlaces& places)
{
    return below_remote ? remote_place(name, account_folder, places.app_id) : root_place(name, places);
}
