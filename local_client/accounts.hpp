// The accounts that have logged on at this machine, from config/loginusers.vdf.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_client/keyvalues.hpp"
#include "client/steam_types.hpp"

struct Account {
    uint64 steam_id = 0;
    std::string account_name;
    std::string persona_name;
    bool most_recent = false;
    std::optional<uint64> timestamp;
};

// The accounts in the order listed; a block whose key is no account ID is
// passed over with a warning.
std::vector<Account> read_accounts(const KeyValue& login_users, const std::filesystem::path& file);

// The account a connection belongs to: the one the selector names by ID or
// by account name (letter case ignored) when there is a selector, else the
// most recent, else the one with the latest timestamp, else the first.
std::optional<std::size_t> choose_account(const std::vector<Account>& accounts,
                                          const char* selector);

// Only the account the file marks as the last to log on counts as logged on.
bool is_logged_on(const std::vector<Account>& accounts, std::size_t chosen);

// The whole text as an unsigned decimal number, or none.
std::optional<uint64> decimal_number(std::string_view text);
