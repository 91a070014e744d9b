# Local peers of the gateway tests, started once per test run on loopback ports.
# Every fixture listed in `fixtures` is required by every test of the label.
set(fixtures)

# --- gateway_links: game server simulators of the server link tests, ports 18720-18738
#     (see ServerLinkFixture.py for which simulator listens where) ---
add_test(NAME gateway_links_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/ServerLinkFixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME gateway_links_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/ServerLinkFixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(gateway_links_start PROPERTIES FIXTURES_SETUP gateway_links LABELS gateway)
set_tests_properties(gateway_links_stop PROPERTIES FIXTURES_CLEANUP gateway_links LABELS gateway)
list(APPEND fixtures gateway_links)
# --- end gateway_links ---

# --- gateway relay fixtures: the gateway tests add theirs here (own ports, own names), each
#     appended to `fixtures` with list(APPEND fixtures ...) ---

# --- gateway_relay: game server simulators of the gateway tests, ports 18760-18769;
#     the tests' gateways listen on 18770-18788 (see GatewayFixture.py) ---
add_test(NAME gateway_relay_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/GatewayFixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME gateway_relay_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/GatewayFixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(gateway_relay_start PROPERTIES FIXTURES_SETUP gateway_relay LABELS gateway)
set_tests_properties(gateway_relay_stop PROPERTIES FIXTURES_CLEANUP gateway_relay LABELS gateway)
list(APPEND fixtures gateway_relay)
# --- end gateway_relay ---

# --- end gateway relay fixtures ---
