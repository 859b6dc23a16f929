#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/environment.hpp"

namespace {

#ifdef _WIN32
// Through the wide calls, so that values are UTF-8 whatever the code page;
// _wputenv_s changes the runtime's copies and the process's own environment.
std::wstring wide(const std::string& utf8)
{
    std::wstring text(utf8.size(), L'\0');
    text.resize(static_cast<std::size_t>(MultiByteToWideChar(
        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), static_cast<int>(text.size()))));
    return text;
}

std::optional<std::string> variable(const std::string& name)
{
    wchar_t value[32768];
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(wide(name).c_str(), value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    std::string text(4 * length, '\0');
    text.resize(static_cast<std::size_t>(WideCharToMultiByte(
        CP_UTF8, 0, value, static_cast<int>(length), text.data(), static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

// The runtime cannot hold an empty value, which removes the variable there;
// the process's own environment can, and the tool reads that one.
void set_variable(const std::string& name, const std::string& value)
{
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
    if (value.empty())
        SetEnvironmentVariableW(wide(name).c_str(), L"");
}

void unset_variable(const std::string& name)
{
    _wputenv_s(wide(name).c_str(), L"");
}
#else
std::optional<std::string> variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_variable(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

void unset_variable(const std::string& name)
{
    unsetenv(name.c_str());
}
#endif

}  // namespace

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            set_variable(name, *value);
        else
            unset_variable(name);
    }
}

void ScopedEnvironment::remember(const std::string& name)
{
    if (!saved_.contains(name))
        saved_[name] = variable(name);
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    set_variable(name, value);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    unset_variable(name);
    return *this;
}
