#include "gateway/Gateways.h"

#include "foundation/Log.h"

#include <cstdlib>

using slib::string;

namespace {

const int MaxGatewaySections = 9999;
// A gateway's own stop waits for its sessions and its manager; this is on top of that.
const int GatewayStopMarginMs = 3000;

} // namespace

slib::CPointerList<Gateway>& GatewayList() {
    static slib::CPointerList<Gateway> gateways(true);
    return gateways;
}

bool ReadGatewaySettings(slib::ConfigurationChain& chain, int index, GatewaySettings& settings) {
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
    settings.ssl = value("ssl") == "1";
    settings.httpAuth = value("http_auth") == "1";
    return true;
}

void StartGateways() {
    StartGateways(slib::ConfigChain());
}

void StartGateways(slib::ConfigurationChain& chain) {
    for (int index = 1; index <= MaxGatewaySections; ++index) {
        GatewaySettings settings;
        if (!ReadGatewaySettings(chain, index, settings))
            break;
        Gateway* gateway = new Gateway(settings);
        GatewayList().Add(gateway);
        gateway->Start();
    }
}

// Every gateway is asked first, so that they all wind down together. One that does not end
// in time is ended by force and then left alone: its sessions may still use it.
void StopGateways() {
    slib::CPointerList<Gateway>& gateways = GatewayList();
    for (int i = 0; i < gateways.Count; ++i)
        gateways.Get(i)->Terminate();
    for (int i = 0; i < gateways.Count; ++i) {
        Gateway* gateway = gateways.Get(i);
        const int limit = 2 * gateway->Settings().stopLimitMs + GatewayStopMarginMs;
        if (gateway->WaitFor(static_cast<uint32_t>(limit))) {
            delete gateway;
            continue;
        }
        gateway->Kill();
        slib::Log("[gateway] warning : a gateway did not stop and is left running.");
    }
    gateways.SetOwns(false);
    gateways.Clear();
    gateways.SetOwns(true);
}
