// Arbitrary text as config.ini, and what the reader promises for any of it:
// it reads the same every time; names are found whatever their case and the
// blanks around them, in the file and in the question; a missing key gives
// its default; text added after a key never changes what it reads;
// and the integer rule takes back every 32-bit integer written in decimal
// or hexadecimal, and nothing beyond 32 bits or with a trailing letter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "app/Config.h"
#include "fuzz/FuzzCheck.h"

namespace {

TIniFile Read(const std::string& text)
{
    std::istringstream in(text);
    return TIniFile(in);
}

bool operator==(const PortSettings& a, const PortSettings& b)
{
    return a.port == b.port && a.baudRate == b.baudRate && a.device == b.device;
}

void CheckAnyText(const std::string& text)
{
    const TIniFile ini = Read(text);
    const PortSettings s = ReadPortSettings(ini);
    CHECK(ReadPortSettings(Read(text)) == s);

    const struct {
        const char* key;
        const char* otherCase;
    } keys[] = {{"port", " PORT\t"}, {"baud_rate", "Baud_Rate "}, {"device", "\tDevice"}};
    for (const auto& k : keys) {
        const std::optional<std::string> value = ini.ReadValue("COM", k.key);
        CHECK(ini.ReadValue(" com ", k.otherCase) == value);
        if (value)
            CHECK(value->find('\n') == std::string::npos);  // a value ends with its line
    }
    if (!ini.ReadValue("COM", "port"))
        CHECK(s.port == 1);
    if (!ini.ReadValue("COM", "baud_rate"))
        CHECK(s.baudRate == 115200);
    if (!ini.ReadValue("COM", "device"))
        CHECK(s.device.empty());

    // The first occurrence wins: more of the same keys after the text read
    // only where the text had none.
    const PortSettings later = ReadPortSettings(Read(text + "\n[COM]\nport=7\nbaud_rate=9600\ndevice=/dev/later\n"));
    CHECK(later.port == (ini.ReadValue("COM", "port") ? s.port : 7));
    CHECK(later.baudRate == (ini.ReadValue("COM", "baud_rate") ? s.baudRate : 9600));
    CHECK(later.device == (ini.ReadValue("COM", "device") ? s.device : "/dev/later"));
}

// One line of the input as a value, written plainly and with the names in
// another case and blanks everywhere they may go.
void CheckNamesWrittenAnyWay(const std::string& text)
{
    const std::string value = text.substr(0, text.find('\n'));
    const TIniFile plain = Read("[COM]\nport=" + value + "\nbaud_rate=" + value + "\ndevice=" + value + "\n");
    const TIniFile loose =
        Read("  [ cOm ]\t\r\n\tPORT =  " + value + " \r\n BAUD_rate\t=\t" + value + "\t\ndeVICE=" + value + "\n");
    CHECK(ReadPortSettings(plain) == ReadPortSettings(loose));
    CHECK(plain.ReadValue("COM", "port") == loose.ReadValue("COM", "port"));
}

void CheckIntegerRule(std::uint32_t bits)
{
    const int n = static_cast<std::int32_t>(bits);
    CHECK(ParseIniInteger(std::to_string(n)) == n);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", bits);
    CHECK(ParseIniInteger(hex) == n);
    std::snprintf(hex, sizeof hex, "0X%08X", bits);
    CHECK(ParseIniInteger(hex) == n);

    // Beyond 32 bits, either way.
    const std::int64_t beyond = n >= 0 ? std::int64_t{n} + (std::int64_t{1} << 31) : std::int64_t{n} - (std::int64_t{1} << 31) - 1;
    CHECK(!ParseIniInteger(std::to_string(beyond)));
    std::snprintf(hex, sizeof hex, "0x1%08x", bits);
    CHECK(!ParseIniInteger(hex));
    // Not a whole integer.
    CHECK(!ParseIniInteger(std::to_string(n) + "g"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckAnyText(text);
    CheckNamesWrittenAnyWay(text);

    std::uint32_t bits = 0;
    std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    CheckIntegerRule(bits);

    // No text that reads as an integer still does with a letter after it.
    if (ParseIniInteger(text))
        CHECK(!ParseIniInteger(text + "g"));
    return 0;
}
