// Any bytes as an app cache: indexing and naming every indexed app stay
// within the bytes, the index is ordered, and every name found is a
// non-empty text inside the bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "local_client/appinfo.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AppinfoWarning warn = [](const std::string& what) { check(!what.empty()); };
    AppinfoIndex index = index_appinfo({data, size}, warn);
    const char* begin = reinterpret_cast<const char*>(data);
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const AppinfoEntry& entry = index.entries[i];
        check(entry.app_id != 0 && entry.offset + 8 + entry.size <= size);
        check(i == 0 || index.entries[i - 1].app_id < entry.app_id);
        std::optional<std::string_view> name = appinfo_app_name(index, entry.app_id, warn);
        if (!name)
            continue;
        check(!name->empty() && name->data() >= begin &&
              name->data() + name->size() < begin + size);
        check(std::memchr(name->data(), 0, name->size()) == nullptr);
    }
    return 0;
}
