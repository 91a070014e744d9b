#pragma once

#include "foundation/Config.h"
#include "foundation/PointerList.h"
#include "gateway/Gateway.h"

// The process-wide list of running gateways, in the order of their sections.
slib::CPointerList<Gateway>& GatewayList();

// The settings of section "gateway.<index>"; false when the section names no server. Keys
// that open the gateway beyond this computer are read from localChain only: the sources of
// this computer, not content that came with an update.
bool ReadGatewaySettings(slib::ConfigurationChain& chain, slib::ConfigurationChain& localChain,
                         int index, GatewaySettings& settings);
bool ReadGatewaySettings(slib::ConfigurationChain& chain, int index, GatewaySettings& settings);

// Starts one gateway for each "gateway.N" section, N = 1, 2, ..., up to the first section
// without connect_host and connect_url.
void StartGateways();
void StartGateways(slib::ConfigurationChain& chain, slib::ConfigurationChain& localChain);
void StartGateways(slib::ConfigurationChain& chain);

// Stops every gateway, waits for it (about a second at most) and empties the list.
void StopGateways();
