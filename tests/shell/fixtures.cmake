# Local peers of the shell tests, started once per test run on loopback ports.
# Every fixture listed in `fixtures` is required by every test of the label.

# The game server simulators the sample plug-in's tables connect to, ports 18830-18849
# (see gateway/SimulatorFixture.py).
add_server_fixture(shell_simulators shell
  ${CMAKE_CURRENT_SOURCE_DIR}/gateway/SimulatorFixture.py ARGS shell)
