/*
 * Defines Steam entry points that offer no client: initialisation fails, shutdown does nothing and
 * every interface getter returns null.
 */
#include "platform/steam_client.hpp"

bool SteamAPI_Init()
{
    return false;
}

void SteamAPI_Shutdown() {}

ISteamClient* SteamClient() { return nullptr; }
ISteamUser* SteamUser() { return nullptr; }
ISteamFriends* SteamFriends() { return nullptr; }
ISteamAppList* SteamAppList() { return nullptr; }
ISteamApps* SteamApps() { return nullptr; }
ISteamRemoteStorage* SteamRemoteStorage() { return nullptr; }
