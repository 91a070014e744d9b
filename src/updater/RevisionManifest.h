#pragma once

#include "foundation/String.h"
#include "updater/ProgramVersion.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

class CPublisherKey;

// What the publisher signed for one resource of a revision.
struct ManifestEntry {
    uint32_t type = 0;
    uint32_t size = 0;
    slib::string sha256; // 64 lower-case hexadecimal digits
};

// The publisher's signed list of one revision: every resource with its type, size and
// SHA-256, the resources earlier revisions had and this one has not, and the program's
// version. Served by the update server as the resources ":manifest" and ":manifest.sig";
// one item per line:
//   manifest=1
//   revision=N
//   program_version=A.B.C.D          (when the revision has a program)
//   resource=TYPE:SIZE:SHA256:NAME   (one per resource)
//   removed=TYPE:NAME                (one per removed resource)
// The updater writes, deletes and installs only what such a list allows.
class CRevisionManifest {
public:
    // Checks the Ed25519 signature of `text` with the key, then reads it. Raises exception
    // when the signature does not verify or the text is not a manifest.
    CRevisionManifest(const slib::string& text, const slib::string& signature,
                      const CPublisherKey& key);
    CRevisionManifest(const CRevisionManifest&) = delete;
    CRevisionManifest& operator=(const CRevisionManifest&) = delete;

    uint32_t Revision() const { return revision; }
    // Invalid when the revision has no program or its version is not known.
    const ProgramVersion& ListedProgramVersion() const { return programVersion; }

    // The entry of exactly this type and name; null when the manifest does not list it.
    const ManifestEntry* Find(uint32_t type, const slib::string& name) const;
    // The program's entry (the one resource of type 0); null when there is none.
    const ManifestEntry* Program() const;
    // Whether the resource existed in an earlier revision and was removed since.
    bool IsRemoved(uint32_t type, const slib::string& name) const;
    // The sum of all listed sizes: what a package of this revision can hold at most.
    uint64_t TotalSize() const { return totalSize; }
    int Count() const { return static_cast<int>(entries.size()); }

private:
    using Key = std::pair<uint32_t, std::string>;

    void Parse(const slib::string& text);
    void ParseLine(const std::string& name, const std::string& value);
    void AddResource(const std::string& value);
    void AddRemoved(const std::string& value);

    uint32_t revision = 0;
    bool haveRevision = false;
    ProgramVersion programVersion;
    std::map<Key, ManifestEntry> entries;
    std::set<Key> removed;
    const ManifestEntry* program = nullptr;
    uint64_t totalSize = 0;
};

// The two resource names under which the update server serves a revision's manifest
// (type 0, like the program's signature; a colon never appears in a resource name).
extern const char kManifestResourceName[];
extern const char kManifestSignatureResourceName[];
