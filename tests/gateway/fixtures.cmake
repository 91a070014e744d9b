# Local peers of the gateway tests, started once per test run on loopback ports.
# Every fixture listed in `fixtures` is required by every test of the label.

# The game server simulators of the link and relay tests, ports 18720-18769; the tests'
# gateways listen on 18740-18754, 18758 and 18770-18788 (see SimulatorFixture.py).
add_server_fixture(gateway_simulators gateway
  ${CMAKE_CURRENT_SOURCE_DIR}/gateway/SimulatorFixture.py ARGS gateway)
