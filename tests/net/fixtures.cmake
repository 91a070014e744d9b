# Local peers of the network tests, started once per test run on loopback ports.
set(fixtures)

# --- net_http: the HTTP client's scripted server (18550) and lighttpd (18551) ---
add_test(NAME net_http_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/http_fixture.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME net_http_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/http_fixture.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(net_http_start PROPERTIES FIXTURES_SETUP net_http LABELS net)
set_tests_properties(net_http_stop PROPERTIES FIXTURES_CLEANUP net_http LABELS net)
list(APPEND fixtures net_http)
# --- end net_http ---

# --- net_tls: openssl s_server -www with a test CA made at set-up in BINARY_DIR/net_tls:
#     18443 trusted (localhost, 127.0.0.1), 18444 wrong host name, 18445 self-signed,
#     18446 right certificate only for the server name "localhost";
#     and the scripted HTTP peer over TLS: 18580 trusted, 18581 wrong host name, 18582
#     self-signed ---
add_test(NAME net_tls_start
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/tls_servers.py start
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME net_tls_stop
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/tls_servers.py stop
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(net_tls_start PROPERTIES FIXTURES_SETUP net_tls LABELS net)
set_tests_properties(net_tls_stop PROPERTIES FIXTURES_CLEANUP net_tls LABELS net)
list(APPEND fixtures net_tls)
# --- end net_tls ---

