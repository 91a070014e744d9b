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

# --- updater_background: the background updater's servers on 18663-18668 (18660-18662 stay
#     closed): content in two revisions, the same on another host, a signed, an unsigned and
#     a tampered program, and a slow server; the update-url service runs on 18663 ---
add_test(NAME updater_background_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/background_fixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:SelfUpdateHost>)
add_test(NAME updater_background_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/background_fixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(updater_background_start PROPERTIES
  FIXTURES_SETUP updater_background LABELS updater TIMEOUT 120)
set_tests_properties(updater_background_stop PROPERTIES
  FIXTURES_CLEANUP updater_background LABELS updater)
list(APPEND fixtures updater_background)
# --- end updater_background ---

# --- updater_engine: reference update servers and cutting proxies for the update engine,
#     ports 18620-18636 (tests/updater/servers/engine_fixture.py lists them) ---
add_test(NAME updater_engine_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/engine_fixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME updater_engine_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updater/servers/engine_fixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(updater_engine_start PROPERTIES
  FIXTURES_SETUP updater_engine LABELS updater TIMEOUT 120)
set_tests_properties(updater_engine_stop PROPERTIES FIXTURES_CLEANUP updater_engine LABELS updater)
list(APPEND fixtures updater_engine)
# --- end updater_engine ---
