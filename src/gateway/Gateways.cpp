#include "gateway/Gateways.h"

#include "foundation/Log.h"
#include "foundation/MemIniFile.h"
#include "foundation/Path.h"

#include <chrono>
#include <cstdlib>
#include <vector>

using slib::string;

namespace {

const int MaxGatewaySections = 9999;
// A gateway's own stop is bounded by its stop limit; this is on top of that, for the forced
// end of what did not stop.
const int GatewayStopMarginMs = 300;

bool IsOn(const string& value) {
    return value == "1";
}

} // namespace

slib::CPointerList<Gateway>& GatewayList() {
    static slib::CPointerList<Gateway> gateways(true);
    return gateways;
}

bool ReadGatewaySettings(slib::ConfigurationChain& chain, slib::ConfigurationChain& localChain,
                         int index, GatewaySettings& settings) {
    const string section = string::Format("gateway.%d", index);
    auto value = [&](const char* key) {
        return slib::GetConfigString(chain, section, key, string());
    };
    settings.connectHost = value("connect_host");
    settings.connectUrl = value("connect_url");
    if (settings.connectHost.IsEmpty() && settings.connectUrl.IsEmpty())
        return false;
    settings.connectPort = std::atoi(value("connect_port").CStr());
    settings.listenHost = value("listen_host");
    settings.listenPort = static_cast<uint16_t>(std::atoi(value("listen_port").CStr()));
    settings.minSessions = std::atoi(value("min").CStr());
    settings.maxSessions = std::atoi(value("max").CStr());
    settings.ssl = IsOn(value("ssl"));
    settings.httpAuth = IsOn(value("http_auth"));
    settings.allowOtherProcesses = IsOn(value("allow_other_processes"));
    const int maxHeld = std::atoi(value("max_held").CStr());
    if (maxHeld > 0)
        settings.maxHeldLinks = maxHeld;
    settings.allowNetworkListen =
        IsOn(slib::GetConfigString(localChain, section, "allow_network_listen", string()));
    return true;
}

bool ReadGatewaySettings(slib::ConfigurationChain& chain, int index, GatewaySettings& settings) {
    return ReadGatewaySettings(chain, chain, index, settings);
}

// The files beside the program and the command line: what the person at this computer set.
void StartGateways() {
    slib::ConfigurationChain local;
    slib::AddExecutableSources(local, slib::ExecutablePath());
    slib::AddConfigSource(local, slib::CommandLineSettings(), false);
    StartGateways(slib::ConfigChain(), local);
}

void StartGateways(slib::ConfigurationChain& chain, slib::ConfigurationChain& localChain) {
    for (int index = 1; index <= MaxGatewaySections; ++index) {
        GatewaySettings settings;
        if (!ReadGatewaySettings(chain, localChain, index, settings))
            break;
        Gateway* gateway = new Gateway(settings);
        GatewayList().Add(gateway);
        gateway->Start();
    }
}

void StartGateways(slib::ConfigurationChain& chain) {
    StartGateways(chain, chain);
}

// Every gateway is asked first, so that they all wind down together within one bound. One
// that does not end in time is ended by force and then left alone (taken out of the list, not
// destroyed): its sessions may still use it.
void StopGateways() {
    slib::CPointerList<Gateway>& gateways = GatewayList();
    int limitMs = 0;
    for (int i = 0; i < gateways.Count; ++i) {
        gateways.Get(i)->Terminate();
        if (gateways.Get(i)->Settings().stopLimitMs > limitMs)
            limitMs = gateways.Get(i)->Settings().stopLimitMs;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs + GatewayStopMarginMs);
    std::vector<Gateway*> leftRunning;
    for (int i = 0; i < gateways.Count; ++i) {
        Gateway* gateway = gateways.Get(i);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (gateway->WaitFor(left > 0 ? static_cast<uint32_t>(left) : 0))
            continue;
        gateway->Kill();
        slib::Log("[gateway] warning : a gateway did not stop and is left running.");
        leftRunning.push_back(gateway);
    }
    for (Gateway* gateway : leftRunning)
        gateways.Extract(gateway);
    gateways.Clear();
}
