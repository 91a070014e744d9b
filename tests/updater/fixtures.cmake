# Local peers of the updater tests, started once per test run on loopback ports.
set(fixtures)

# --- updater_master: three reference update servers under lighttpd, each with the same two
#     published revisions: 18610 read-only, 18611 package mode, 18612 publishing ---
add_test(NAME updater_master_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/master_cgi_fixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME updater_master_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/master_cgi_fixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(updater_master_start PROPERTIES FIXTURES_SETUP updater_master LABELS updater)
set_tests_properties(updater_master_stop PROPERTIES FIXTURES_CLEANUP updater_master LABELS updater)
list(APPEND fixtures updater_master)
# --- end updater_master ---
