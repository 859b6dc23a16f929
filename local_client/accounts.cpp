#include <algorithm>
#include <charconv>

#include "local_client/accounts.hpp"
#include "local_client/problems.hpp"
#include "platform/ascii.hpp"

namespace {

std::string text_or_empty(const KeyValue& block, std::string_view key)
{
    const std::string* text = find_text(block, key);
    return text ? *text : std::string();
}

std::optional<std::size_t> first_most_recent(const std::vector<Account>& accounts)
{
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [](const Account& account) { return account.most_recent; });
    if (found == accounts.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - accounts.begin());
}

std::optional<std::size_t> named_account(const std::vector<Account>& accounts,
                                         std::string_view selector)
{
    std::optional<uint64> id = decimal_number(selector);
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        if (id && accounts[index].steam_id == *id)
            return index;
    }
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        if (equals_ignoring_case(accounts[index].account_name, selector))
            return index;
    }
    return std::nullopt;
}

std::optional<std::size_t> latest_account(const std::vector<Account>& accounts)
{
    std::optional<std::size_t> latest;
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        const std::optional<uint64>& timestamp = accounts[index].timestamp;
        if (timestamp && (!latest || *timestamp > *accounts[*latest].timestamp))
            latest = index;
    }
    return latest;
}

}  // namespace

std::optional<uint64> decimal_number(std::string_view text)
{
    uint64 value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::vector<Account> read_accounts(const KeyValue& login_users, const std::filesystem::path& file)
{
    std::vector<Account> accounts;
    const KeyValue* users = find_block(login_users, "users");
    if (!users) {
        report_problem(Severity::warning, file, 0, "no \"users\" block");
        return accounts;
    }
    for (const KeyValue* entry : distinct_entries(*users)) {
        std::optional<uint64> id = decimal_number(entry->key);
        if (!id || !entry->is_block) {
            report_problem(Severity::warning, file, entry->line,
                           "account \"" + entry->key + "\" passed over: " +
                               (id ? "no block" : "not an account ID"));
            continue;
        }
        Account account;
        account.steam_id = *id;
        account.account_name = text_or_empty(*entry, "AccountName");
        account.persona_name = text_or_empty(*entry, "PersonaName");
        account.most_recent = text_or_empty(*entry, "MostRecent") == "1";
        account.timestamp = decimal_number(text_or_empty(*entry, "Timestamp"));
        accounts.push_back(std::move(account));
    }
    return accounts;
}

std::optional<std::size_t> choose_account(const std::vector<Account>& accounts,
                                          const char* selector)
{
    if (selector && *selector)
        return named_account(accounts, selector);
    if (std::optional<std::size_t> recent = first_most_recent(accounts))
        return recent;
    if (std::optional<std::size_t> latest = latest_account(accounts))
        return latest;
    if (accounts.empty())
        return std::nullopt;
    return 0;
}

bool is_logged_on(const std::vector<Account>& accounts, std::size_t chosen)
{
    return first_most_recent(accounts) == chosen;
}
