#pragma once

#include "pack/PackSettings.h"
#include "streams/Stream.h"

#include <cstdint>
#include <memory>

// The streams a pack's bytes pass through, lowest first: the file, an optional buffer, the
// cipher of the pack's method. Entries and the table go through Top(); the trailer, which is
// never enciphered, goes through Lower() (the buffer, else the file).
class PackLayers {
public:
    PackLayers() = default;
    ~PackLayers();
    PackLayers(const PackLayers&) = delete;
    PackLayers& operator=(const PackLayers&) = delete;

    // Takes the file, owned when owns is set, and puts a buffer of bufferSize bytes over it
    // (none for 0).
    void Open(slib::CStream* file, bool owns, int32_t bufferSize);
    // Replaces the cipher layer by one for the trailer's method.
    void SetCipher(int cryptMethod, const PackSettings& settings);
    // Drops every layer, top first, and closes an owned file.
    void Close();

    bool IsOpen() const { return file != nullptr; }
    bool OwnsFile() const { return ownedFile != nullptr; }
    slib::CStream& Top() const;
    slib::CStream& Lower() const;
    slib::CStream& File() const;

private:
    slib::CStream* file = nullptr;
    // Declared in this order so that they go top first.
    std::unique_ptr<slib::CStream> ownedFile;
    std::unique_ptr<slib::CStream> buffer;
    std::unique_ptr<slib::CStream> cipher;
};
