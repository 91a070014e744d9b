# Local peers of the update window's and the login's tests, ports 18860-18863
# (tests/ui/servers/ui_fixture.py lists them).
add_server_fixture(ui_servers ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/servers/ui_fixture.py TIMEOUT 120)
