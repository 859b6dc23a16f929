#include <cstdlib>

#include "tests/support/process.hpp"

#if !defined(NIMBEX_BINARY) || !defined(NIMBEX_EXAMPLES)
#error "NIMBEX_BINARY names the executable under test, NIMBEX_EXAMPLES the sample folders"
#endif

std::filesystem::path nimbex_binary()
{
    return utf8_path(NIMBEX_BINARY);
}

std::filesystem::path idle_program()
{
    return utf8_path(NIMBEX_IDLE_PROGRAM);
}

std::filesystem::path examples_folder()
{
    return utf8_path(NIMBEX_EXAMPLES);
}

std::map<std::string, std::string> steam_environment(const std::filesystem::path& steam_root,
                                                     const std::filesystem::path& home)
{
    std::map<std::string, std::string> environment = {
        {"HOME", utf8_string(home)},
        {"NIMBEX_STEAM_DIR", utf8_string(steam_root)},
        {"LANG", "C.UTF-8"},
        // The folders are freshly written: the quiet time's own tests ask for it.
        {"NIMBEX_QUIET_TIME", "0"},
    };
    // What a program needs of its environment to start and run normally:
    // sanitizer runtimes read their options from it, a Windows program needs
    // its system folders, and Wine its own settings.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "SystemRoot",
                             "SystemDrive", "windir", "TEMP", "TMP", "WINEDEBUG"}) {
        if (const char* value = std::getenv(name))
            environment[name] = value;
    }
    return environment;
}

std::string utf8_string(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path utf8_path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
