#include <cstdio>

#include "export/cloud_export.hpp"

std::string game_display_name(AppId_t app_id)
{
    std::printf("\n### GAME %u - %s ###\n", app_id, "");
    return std::string();
}

bool export_cloud_files(AppId_t app_id, RunMode, const char*)
{
    game_display_name(app_id);
    return true;
}
