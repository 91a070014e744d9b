#pragma once

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/String.h"
#include "foundation/StringList.h"

#include <cstdint>

// Where the variables end up: the main movie's player.
class IMovieVariableSink {
public:
    virtual ~IMovieVariableSink() {}
    // Hands one variable to the main player; nothing happens while there is none.
    virtual void HandVariable(const slib::string& name, const slib::string& value) = 0;
    virtual bool HasMainPlayer() const = 0;
};

// The movie's variables. Every variable set is also listed in "_LAUNCHER_", one name=value
// per line, which the movie receives after each variable handed over on its own and once at
// the end of a batch. A batch hands each of its variables over once, in the order they were
// first set, with the last value set.
class MovieVariables {
public:
    static const char kLauncherVariable[];

    explicit MovieVariables(IMovieVariableSink& sink);
    MovieVariables(const MovieVariables&) = delete;
    MovieVariables& operator=(const MovieVariables&) = delete;

    void Set(const slib::string& name, const slib::string& value);
    void Set(const slib::string& name, int32_t value);

    void BeginBatch();
    void EndBatch();
    bool Batching() const { return batching; }

    // Forgets what "_LAUNCHER_" lists: a new movie starts its own list.
    void ClearLauncherVars() { launcherVars.Clear(); }
    // What "_LAUNCHER_" carries now.
    slib::string LauncherText() const { return launcherVars.Join("\n"); }

    // A text value as "_LAUNCHER_" lists it: percent-encoded, line breaks included, so that
    // every variable stays on its own line.
    static slib::string EncodeValue(const slib::string& value);

private:
    void Remember(const slib::string& name, const slib::string& listed, const slib::string& value);
    void SendLauncherVars();

    IMovieVariableSink& sink;
    slib::StringList launcherVars;
    bool batching = false;
    slib::List<slib::string> pendingNames;
    slib::HashMap<slib::string> pendingValues;
};
