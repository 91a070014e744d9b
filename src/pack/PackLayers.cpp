#include "pack/PackLayers.h"

#include "foundation/Exception.h"
#include "foundation/Translator.h"
#include "pack/PackCipher.h"
#include "streams/BufferedStream.h"

namespace {

// The buffer beneath the byte cipher when the settings ask for none.
const int32_t XorBufferSize = 65536;

} // namespace

PackLayers::~PackLayers() {
    Close();
}

void PackLayers::Open(slib::CStream* file, bool owns, int32_t bufferSize) {
    Close();
    if (owns)
        ownedFile.reset(file);
    this->file = file;
    if (bufferSize > 0)
        buffer.reset(new slib::CBufferedStream(*file, bufferSize));
}

void PackLayers::SetCipher(int cryptMethod, const PackSettings& settings) {
    cipher.reset();
    // The byte cipher hands the layer below 32 bytes at a time; without a buffer beneath it
    // every 32 bytes would be a call into the system.
    if (cryptMethod == PackCryptXor && !buffer)
        buffer.reset(new slib::CBufferedStream(File(), XorBufferSize));
    cipher = NewPackCipher(cryptMethod, Lower(), settings);
}

void PackLayers::Close() {
    cipher.reset();
    buffer.reset();
    ownedFile.reset();
    file = nullptr;
}

slib::CStream& PackLayers::Top() const {
    return cipher ? *cipher : Lower();
}

// A pack whose file could not be opened again after a rebuild has no layers left.
slib::CStream& PackLayers::Lower() const {
    if (buffer)
        return *buffer;
    if (file == nullptr)
        throw slib::exception(slib::Tr("The pack is closed"));
    return *file;
}

slib::CStream& PackLayers::File() const {
    if (file == nullptr)
        throw slib::exception(slib::Tr("The pack is closed"));
    return *file;
}
