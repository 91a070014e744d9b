# Local peers of the network tests, started once per test run on loopback ports.

# The HTTP client's scripted server (18550, a second one on 18552) and lighttpd (18551).
add_server_fixture(net_http net ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/http_fixture.py)

# openssl s_server -www with a test CA made at set-up in BINARY_DIR/net_tls: 18443 trusted
# (localhost, 127.0.0.1), 18444 wrong host name, 18445 self-signed, 18446 right certificate
# only for the server name "localhost"; and the scripted HTTP peer over TLS: 18580 trusted,
# 18581 wrong host name, 18582 self-signed.
add_server_fixture(net_tls net ${CMAKE_CURRENT_SOURCE_DIR}/net/servers/tls_servers.py)
