// Where a cloud file of an app is kept on this machine, as a restore asks:
// the same folders and the same checks of its name as the listing's, so that
// nothing is ever put outside the app's remote/ folder and its roots' folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "local_client/auto_cloud.hpp"
#include "client/steam_client.hpp"

CloudFilePlace cloud_file_place(std::string_view name, bool below_remote, const std::filesystem::path& account_folder,
                                const AppPlaces& places);
