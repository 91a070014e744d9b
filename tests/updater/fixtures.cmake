# Local peers of the updater tests, started once per test run on loopback ports.

# Three reference update servers under lighttpd, each with the same two published revisions:
# 18610 read-only, 18611 package mode, 18612 publishing.
add_server_fixture(updater_master updater
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/master_cgi_fixture.py)

# The background updater's servers on 18663-18674 (18660-18662 stay closed): content in two
# revisions, the same on another host, signed, unsigned, tampered, older and failing programs,
# a slow server, a server without manifests, planted and changed resources, and one over
# HTTPS; the update-url service runs on 18663 (tests/updater/servers/background_fixture.py).
add_server_fixture(updater_background updater
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/background_fixture.py
  START_ARGS $<TARGET_FILE:SelfUpdateHost> TIMEOUT 120)

# Reference update servers and cutting proxies for the update engine, ports 18620-18648
# (tests/updater/servers/engine_fixture.py lists them).
add_server_fixture(updater_engine updater
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/engine_fixture.py TIMEOUT 120)

# A scripted update server that misbehaves on purpose (answers that inflate without end, a
# package announced as 2 GB, a download that drops before its first byte, device names),
# ports 18680-18684.
add_server_fixture(updater_hostile updater
  ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/hostile_fixture.py TIMEOUT 120)
