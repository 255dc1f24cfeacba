// Arbitrary text as config.ini: reading must never crash, and what it yields
// is either the default or a value the integer rule accepts.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const TIniFile ini(in);
    const PortSettings s = ReadPortSettings(ini);

    const auto raw = ini.ReadValue("COM", "port");
    const auto parsed = raw ? ParseIniInteger(*raw) : std::nullopt;
    if (s.port != parsed.value_or(1))
        std::abort();

    // The integer rule on the raw text: decimal answers print back the same.
    if (const auto v = ParseIniInteger(text); v && !text.empty() && text[0] != '0' && text[0] != '+' &&
                                              text.find_first_not_of("-0123456789") == std::string::npos &&
                                              text != "-0" && text.rfind("-0", 0) != 0) {
        if (std::to_string(*v) != text)
            std::abort();
    }
    return 0;
}
