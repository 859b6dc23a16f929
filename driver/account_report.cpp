/*
 * Prints the connected account's 64-bit ID, the fields packed into it and the persona name; a user
 * who is not logged on is reported, and the rest still prints.
 */
#include <cstdio>

#include "driver/account_report.hpp"
#include "platform/host.hpp"
#include "client/steam_client.hpp"

void print_account_identity()
{
    ISteamUser* user = SteamUser();
    if (!user->BLoggedOn())
        print_output("Steam user is not logged in\n");

    uint64 id = user->GetSteamID().ConvertToUint64();
    uint32 account = static_cast<uint32>(id);
    uint32 high = static_cast<uint32>(id >> 32);
    // The high word splits into its low 20 bits, the next 4 and the top 8.
    print_output("%s %llu - %u %u %u %u\n", "Your ID", static_cast<unsigned long long>(id), account,
                high & 0xFFFFF, (high >> 20) & 0xF, high >> 24);

    const char* persona = SteamFriends()->GetPersonaName();
    print_output("GetPersonaName %s\n", persona ? persona : "");
}
