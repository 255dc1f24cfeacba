#include "WinPorts.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "serial/Serial.h"

namespace {

// The class of serial and parallel ports ({4D36E978-E325-11CE-BFC1-08002BE10318}).
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

const std::string kDevicePrefix = "\\\\.\\";

// What SetupAPI says of one port's device.
struct DeviceFacts {
    std::string friendlyName;  // "USB-SERIAL CH340 (COM5)"
    std::string description;   // "USB-SERIAL CH340"
    std::string hardwareId;    // the first: "USB\VID_1A86&PID_7523&REV_0254"
};

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The four hex digits after key ("VID_") in id, lower-case; "" when absent.
std::string IdAfter(const std::string& id, const std::string& key)
{
    const std::size_t at = Upper(id).find(key);
    if (at == std::string::npos || at + key.size() + 4 > id.size())
        return "";
    const std::string digits = id.substr(at + key.size(), 4);
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return "";
    return Lower(digits);
}

// SetupAPI's functions, looked up at run time: Windows 95 and NT 4.0 have no
// setupapi.dll of their own, and an older one lacks them.
class SetupApi {
public:
    SetupApi() : library_(LoadLibraryA("setupapi.dll"))
    {
        if (!library_)
            return;
        getClassDevs_ = Function<GetClassDevs>("SetupDiGetClassDevsA");
        enumDeviceInfo_ = Function<EnumDeviceInfo>("SetupDiEnumDeviceInfo");
        getProperty_ = Function<GetProperty>("SetupDiGetDeviceRegistryPropertyA");
        openDevRegKey_ = Function<OpenDevRegKey>("SetupDiOpenDevRegKey");
        destroyList_ = Function<DestroyList>("SetupDiDestroyDeviceInfoList");
    }
    ~SetupApi()
    {
        if (library_)
            FreeLibrary(library_);
    }
    SetupApi(const SetupApi&) = delete;
    SetupApi& operator=(const SetupApi&) = delete;

    // The present devices of the ports class, by the port name their
    // device key holds ("COM5").
    std::map<std::string, DeviceFacts> Ports() const
    {
        std::map<std::string, DeviceFacts> ports;
        if (!getClassDevs_ || !enumDeviceInfo_ || !getProperty_ || !openDevRegKey_ || !destroyList_)
            return ports;
        const HDEVINFO set = getClassDevs_(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return ports;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; enumDeviceInfo_(set, i, &device); ++i) {
            const std::string name = PortName(set, device);
            if (name.empty())
                continue;
            DeviceFacts& facts = ports[Upper(name)];
            facts.friendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
            facts.description = Property(set, device, SPDRP_DEVICEDESC);
            facts.hardwareId = Property(set, device, SPDRP_HARDWAREID);  // the first of the list
        }
        destroyList_(set);
        return ports;
    }

private:
    using GetClassDevs = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
    using EnumDeviceInfo = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
    using GetProperty = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
    using OpenDevRegKey = HKEY(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
    using DestroyList = BOOL(WINAPI*)(HDEVINFO);

    template <typename F>
    F Function(const char* name) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library_, name)));
    }

    std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) const
    {
        char value[512] = {};
        DWORD type = 0;
        if (!getProperty_(set, &device, property, &type, reinterpret_cast<BYTE*>(value), sizeof value - 2, nullptr))
            return "";
        return value;  // a multi-string's first, or the string
    }

    std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) const
    {
        const HKEY key = openDevRegKey_(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE || !key)
            return "";
        char value[64] = {};
        DWORD type = 0, size = sizeof value - 1;
        const bool read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                              ERROR_SUCCESS &&
                          type == REG_SZ;
        RegCloseKey(key);
        return read ? std::string(value) : "";
    }

    HMODULE library_;
    GetClassDevs getClassDevs_ = nullptr;
    EnumDeviceInfo enumDeviceInfo_ = nullptr;
    GetProperty getProperty_ = nullptr;
    OpenDevRegKey openDevRegKey_ = nullptr;
    DestroyList destroyList_ = nullptr;
};

// The serial-port map: port name ("COM5") -> the driver's device
// ("\Device\Serial4", "\Device\VCP0", "\Device\USBSER000").
std::map<std::string, std::string> SerialComm()
{
    std::map<std::string, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char device[256] = {}, name[64] = {};
        DWORD deviceSize = sizeof device, nameSize = sizeof name - 1, type = 0;
        const LONG r = RegEnumValueA(key, i, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE*>(name),
                                     &nameSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r == ERROR_SUCCESS && type == REG_SZ && name[0])
            ports[Upper(name)] = device;
    }
    RegCloseKey(key);
    return ports;
}

// "USB-SERIAL CH340 (COM5)" -> "USB-SERIAL CH340".
std::string WithoutPortName(const std::string& friendly, const std::string& port)
{
    const std::string suffix = " (" + port + ")";
    if (friendly.size() > suffix.size() && Upper(friendly).compare(friendly.size() - suffix.size(), suffix.size(),
                                                                    Upper(suffix)) == 0)
        return friendly.substr(0, friendly.size() - suffix.size());
    return friendly;
}

SerialPortEntry Entry(const std::string& name, const std::string* driverDevice, const DeviceFacts* facts)
{
    SerialPortEntry p;
    p.device = name;
    p.byId.push_back(kDevicePrefix + name);
    const int number = ComNumber(name);
    p.configLine = number > 0 ? "port=" + std::to_string(number) : "device=" + kDevicePrefix + name;
    if (facts) {
        const std::string vendor = IdAfter(facts->hardwareId, "VID_"), product = IdAfter(facts->hardwareId, "PID_");
        const std::string called = !facts->friendlyName.empty() ? WithoutPortName(facts->friendlyName, name)
                                                                 : facts->description;
        if (!vendor.empty() && !product.empty()) {
            p.usbVendorId = vendor;
            p.usbProductId = product;
            p.usbProduct = called;
            p.chip = UsbSerialChip(vendor, product);
            return p;
        }
        // The computer's own UART (a 16550 on the board, PNP0501) says nothing more.
        if (Upper(facts->hardwareId).find("PNP050") == std::string::npos)
            p.systemName = called;
        return p;
    }
    if (driverDevice && Upper(*driverDevice).rfind("\\DEVICE\\SERIAL", 0) != 0)
        p.systemName = *driverDevice;  // another driver's: "\Device\BthModem0"
    return p;
}

// "\\.\COM5" -> "COM5".
std::string Bare(const std::string& name)
{
    return name.rfind(kDevicePrefix, 0) == 0 ? name.substr(kDevicePrefix.size()) : name;
}

}  // namespace

int ComNumber(const std::string& name)
{
    const std::string bare = Upper(Bare(name));
    if (bare.size() < 4 || bare.size() > 6 || bare.compare(0, 3, "COM") != 0)
        return 0;
    for (std::size_t i = 3; i < bare.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(bare[i])))
            return 0;
    return std::stoi(bare.substr(3));
}

std::string ComOpenName(const std::string& name)
{
    const int number = ComNumber(name);
    return number > 0 ? TSerial::DeviceNameForPort(number) : name;
}

std::vector<SerialPortEntry> ListComPorts()
{
    const std::map<std::string, std::string> map = SerialComm();
    const std::map<std::string, DeviceFacts> devices = SetupApi().Ports();
    std::vector<std::string> names;
    for (const auto& [name, device] : map)
        names.push_back(name);
    for (const auto& [name, facts] : devices)
        if (!map.count(name))
            names.push_back(name);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortNameKey(a) < PortNameKey(b); });
    std::vector<SerialPortEntry> ports;
    for (const std::string& name : names) {
        const auto device = map.find(name);
        const auto facts = devices.find(name);
        ports.push_back(Entry(name, device != map.end() ? &device->second : nullptr,
                              facts != devices.end() ? &facts->second : nullptr));
    }
    return ports;
}

const SerialPortEntry* FindPort(const std::vector<SerialPortEntry>& ports, const std::string& name)
{
    const std::string bare = Upper(Bare(name));
    for (const SerialPortEntry& p : ports)
        if (Upper(p.device) == bare)
            return &p;
    return nullptr;
}

bool WinPorts::Exists(const std::string& name) const
{
    if (FindPort(ListComPorts(), name))
        return true;
    // Not in the map: a name the system has all the same. QueryDosDevice is
    // the NT family's.
    using QueryDosDeviceFn = DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD);
    const auto query = reinterpret_cast<QueryDosDeviceFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryDosDeviceA")));
    char target[512];
    return query && query(Bare(name).c_str(), target, sizeof target) != 0;
}

std::string WinPorts::ConfigLine(const std::string& name) const
{
    const int number = ComNumber(name);
    return number > 0 ? "port=" + std::to_string(number) : "device=" + name;
}
