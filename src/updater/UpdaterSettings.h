#pragma once

#include "foundation/String.h"
#include "updater/ProgramVersion.h"
#include "updater/Signature.h"

// What decides whether the updater trusts what an update server delivers. The update server
// itself writes pack entries and files beside the program, and both can carry settings, so
// these come only from the command line and the built-in SETUP.INI.
struct UpdateTrust {
    // [updater] publisher_key: signs revision manifests and new programs.
    CPublisherKey publisherKey{slib::string()};
    // [updater] allow_unsigned=1: a server without revision manifests (an older server of the
    // protocol) is let through with a warning instead of refused.
    bool allowUnsigned = false;
    // A new program must be newer than this.
    ProgramVersion runningVersion;
};

// The engine's settings, read once by its owner.
struct UpdateEngineSettings {
    UpdateTrust trust;
    // The program's file name without folder: the resource that is the program itself.
    slib::string selfName;
    // [connect] timeout in milliseconds, for the protocol's requests (0: a blocking connect).
    int connectTimeout = 0;
    // Pause after a dropped connection before the same request is sent again.
    int retryPauseMs = 500;
    // The program's own folder for update packages and resources on their way in, with its
    // trailing separator.
    slib::string workFolder;
};

// The value of a setting from the command line, or without one from the built-in SETUP.INI;
// no other source of settings is asked.
slib::string TrustedSettingValue(const char* section, const char* key);
UpdateTrust ConfiguredUpdateTrust();
// The settings for an engine that updates the program at `programPath`.
UpdateEngineSettings ConfiguredEngineSettings(const slib::string& programPath);

// "<temporary folder><program file name>.update\": a folder only this program writes to, so
// that no name a server sends can point at a file of the user's temporary folder. Empty when
// the system has no temporary folder.
slib::string UpdateWorkFolder(const slib::string& programPath);
