/*
 * Checks the configuration dump built for a machine identifier: the connect section gains
 * name=global, a vars section carries the GUID, and the run section lists screen_0, screen_1 and
 * so on, stopping at the first missing index.
 */
#include "foundation/Config.h"
#include "foundation/MemIniFile.h"
#include "shell/ConfigDump.h"

#include <gtest/gtest.h>

TEST(ConfigDumpTest, ListsScreensUntilTheFirstGap) {
    slib::CMemIniFile* settings = new slib::CMemIniFile();
    settings->SetValue("connect", "url", "http://updates/cgi-bin/server.cgi");
    settings->SetValue("run", "screen_0", "main.swf");
    settings->SetValue("run", "screen_1", "second.swf");
    // screen_2 is absent, so screen_3 must not appear in the dump.
    settings->SetValue("run", "screen_3", "unreached.swf");
    slib::AddConfigSource(settings, false);

    const slib::string text = BuildConfigDump("GUID-1");
    EXPECT_STREQ("[connect]\r\n"
                 "url=http://updates/cgi-bin/server.cgi\r\n"
                 "name=global\r\n"
                 "\r\n"
                 "[vars]\r\n"
                 "GUID=GUID-1\r\n"
                 "\r\n"
                 "[run]\r\n"
                 "screen_0=main.swf\r\n"
                 "screen_1=second.swf\r\n",
                 text.CStr());
}
