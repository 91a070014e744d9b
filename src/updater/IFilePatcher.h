#pragma once

#include "foundation/String.h"

namespace slib {
class CStream;
}

// Changes files on their way from the pack to the movie.
class IFilePatcher {
public:
    virtual ~IFilePatcher() {}

    // Whether the file (named exactly as the movie asked for it) has changes.
    virtual bool HasPatches(const slib::string& name) = 0;
    // Applies the file's changes to the bytes in the stream, in place.
    virtual void Apply(const slib::string& name, slib::CStream& file) = 0;
};
