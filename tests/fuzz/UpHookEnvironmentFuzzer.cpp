// The environment openvpn gives its --up program, from a server's pushed options: entries
// "NAME=value" separated by NUL, any bytes. The program's parse and the line it sends never fail;
// the adapter reads that line back to the same settings, so what the program accepts the adapter
// accepts too.

#include <map>
#include <string>

#include "openvpn_adapter/UpHookEnvironment.h"
#include "tests/fuzz/FuzzInput.h"

using namespace ravix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::map<std::string, std::string> environment;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        const std::string entry = input.substr(start, end - start);
        const auto equals = entry.find('=');
        if (equals != std::string::npos && equals > 0)
            environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        start = end + 1;
    }

    const UpHookEnvironment::Result result = UpHookEnvironment::parse(environment);
    if (result.settings.has_value() == !result.error.empty())
        __builtin_trap();
    const std::string line = UpHookEnvironment::message(result);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        __builtin_trap(); // the adapter reads exactly one line
    const auto message = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("warnings"))
        __builtin_trap();
    if (result.settings) {
        const auto settings = OpenVPNNetworkSettings::fromJson(message.at("settings"));
        if (!settings || *settings != *result.settings)
            __builtin_trap();
    }
    return 0;
}
