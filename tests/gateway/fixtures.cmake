# Local peers of the gateway tests, started once per test run on loopback ports.
# Every fixture listed in `fixtures` is required by every test of the label.
set(fixtures)

# --- gateway_simulators: the game server simulators of the link and relay tests, ports
#     18720-18769; the tests' gateways listen on 18770-18788 (see SimulatorFixture.py) ---
add_test(NAME gateway_simulators_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/SimulatorFixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} gateway)
add_test(NAME gateway_simulators_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/gateway/SimulatorFixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} gateway)
set_tests_properties(gateway_simulators_start PROPERTIES
  FIXTURES_SETUP gateway_simulators LABELS gateway)
set_tests_properties(gateway_simulators_stop PROPERTIES
  FIXTURES_CLEANUP gateway_simulators LABELS gateway)
list(APPEND fixtures gateway_simulators)
# --- end gateway_simulators ---
