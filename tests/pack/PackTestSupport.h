#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "support/ProgramRunner.h"
#include "support/ScratchFolder.h"
#include "support/TestText.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pack_test {

using testing_support::Text;

// The keys packs on users' disks are enciphered with, written out here on purpose: a change of
// the program's built-in keys would make every existing pack unreadable.
const char XorKey[] = "q8Vt#Lw2Zr!m6Kp$Xe9Hs4Nd@Jc7Fb3G";
const char AesKey[] = "Tq4#Wn8!Rb2$Ym6@";

typedef std::vector<unsigned char> Bytes;

inline std::string Pattern(size_t length, int seed) {
    std::string bytes(length, '\0');
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(seed);
    for (size_t i = 0; i < length; ++i) {
        state = state * 16777619u + 977u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A memory stream holding the text, positioned at its start.
class Source : public slib::CMemoryStream {
public:
    explicit Source(const std::string& content) {
        if (!content.empty())
            slib::Write(*this, content.data(), static_cast<int32_t>(content.size()));
        set_position(0);
    }
};

inline std::string ReadEntry(CPackFile& pack, const char* name) {
    slib::CMemoryStream content;
    pack.Read(name, content);
    return std::string(content.Memory() ? content.Memory() : "", content.size());
}

inline void WriteEntry(CPackFile& pack, const std::string& name, const std::string& content) {
    Source source(content);
    pack.Write(slib::string(name.data(), static_cast<int>(name.size())), &source);
}

inline std::vector<std::string> Names(CPackFile& pack) {
    slib::StringList names;
    pack.GetNames(names);
    std::vector<std::string> result;
    for (int i = 0; i < names.Count; ++i)
        result.push_back(Text(names.Get(i)));
    return result;
}

// A stream over bytes the test owns: the "disk" a pack is opened on.
class DiskStream : public slib::CStream {
public:
    explicit DiskStream(Bytes& disk) : disk(disk) {}

    int32_t WriteBuffer(const void* bytes, int32_t count) override {
        if (count <= 0)
            return 0;
        if (disk.size() < static_cast<size_t>(position + count))
            disk.resize(position + count);
        std::memcpy(disk.data() + position, bytes, count);
        position += count;
        return count;
    }

    int32_t ReadBuffer(void* bytes, int32_t count) override {
        int32_t available = static_cast<int32_t>(disk.size()) - position;
        if (count > available)
            count = available > 0 ? available : 0;
        if (count > 0)
            std::memcpy(bytes, disk.data() + position, count);
        position += count;
        return count;
    }

    int32_t seek(int32_t offset, int origin) override {
        int64_t base = origin == slib::FromCurrent ? position
                       : origin == slib::FromEnd   ? static_cast<int64_t>(disk.size())
                                                   : 0;
        if (base + offset < 0)
            return -1;
        position = static_cast<int32_t>(base + offset);
        return position;
    }

    void set_size(int32_t value) override {
        disk.resize(value);
        position = value;
    }

protected:
    Bytes& disk;
    int32_t position = 0;
};

// A disk that stops after `budget` bytes, as a machine does that loses power: a write that
// crosses the limit reaches the disk up to the last 512-byte sector it completed (a sector is
// written whole or not at all); from then on every write and every size change fails.
class FailingDisk : public DiskStream {
public:
    FailingDisk(Bytes& disk, int64_t budget) : DiskStream(disk), budget(budget) {}

    int32_t WriteBuffer(const void* bytes, int32_t count) override {
        if (count <= 0)
            return 0;
        if (count <= budget) {
            budget -= count;
            return DiskStream::WriteBuffer(bytes, count);
        }
        int64_t end = position + budget;
        int32_t landed = static_cast<int32_t>((end / 512) * 512 - position);
        if (landed > 0)
            DiskStream::WriteBuffer(bytes, landed);
        budget = -1;
        throw slib::exception("disk gone");
    }

    void set_size(int32_t value) override {
        if (budget <= 0) {
            budget = -1;
            throw slib::exception("disk gone");
        }
        DiskStream::set_size(value);
    }

    bool Failed() const { return budget < 0; }
    int64_t Remaining() const { return budget; }

private:
    int64_t budget;
};

// AES-128 in ECB mode on whole 16-byte blocks, straight from the library.
inline Bytes Aes(const Bytes& input, bool encrypt) {
    Bytes output(input.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(AesKey), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    int produced = 0;
    EVP_CipherUpdate(context, output.data(), &produced, input.data(),
                     static_cast<int>(input.size()));
    EVP_CIPHER_CTX_free(context);
    return output;
}

// Enciphers (or deciphers) bytes that start at file offset 0 with the pack's method.
inline Bytes Cipher(const Bytes& plain, int method, bool encrypt) {
    if (method == PackCryptXor) {
        Bytes result(plain);
        for (size_t i = 0; i < result.size(); ++i)
            result[i] ^= static_cast<unsigned char>(XorKey[i % 32]);
        return result;
    }
    if (method == PackCryptAes)
        return Aes(plain, encrypt);
    return plain;
}

inline void PutU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline uint32_t GetU32(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

struct Record {
    std::string name;
    uint32_t offset;
    uint32_t size;
};

// One pack as the layout tables describe it, read without the engine.
struct ParsedPack {
    uint32_t reserved = 0;
    uint32_t fatOffset = 0;
    uint32_t fatSize = 0;
    uint16_t cryptMethod = 0;
    uint16_t version = 0;
    Bytes plain; // everything before the trailer, deciphered
    std::vector<Record> records;

    std::string Content(const Record& record) const {
        return std::string(plain.begin() + record.offset,
                           plain.begin() + record.offset + record.size);
    }
};

// Reads the table records of a deciphered pack from fatOffset to its end; answers where the
// last record ends.
inline size_t ReadRecords(ParsedPack& pack) {
    size_t at = pack.fatOffset;
    while (at < pack.fatOffset + pack.fatSize) {
        Record record;
        size_t length = pack.plain[at];
        record.name.assign(pack.plain.begin() + at + 1, pack.plain.begin() + at + 1 + length);
        record.offset = GetU32(pack.plain, at + 1 + length);
        record.size = GetU32(pack.plain, at + 5 + length);
        pack.records.push_back(record);
        at += 1 + length + 8;
    }
    return at;
}

// Parses a pack of the current layout and checks the rules every reader relies on: the
// trailer at the end, the table at fatOffset, zero padding after the table and after every
// live entry, and 16-byte alignment of entries and table.
inline ParsedPack ParseCurrent(const Bytes& file) {
    ParsedPack pack;
    EXPECT_GE(file.size(), 16u);
    EXPECT_EQ(0u, file.size() % 16);
    size_t trailer = file.size() - 16;
    pack.reserved = GetU32(file, trailer);
    pack.fatOffset = GetU32(file, trailer + 4);
    pack.fatSize = GetU32(file, trailer + 8);
    pack.cryptMethod = static_cast<uint16_t>(file[trailer + 12] | (file[trailer + 13] << 8));
    pack.version = static_cast<uint16_t>(file[trailer + 14] | (file[trailer + 15] << 8));
    EXPECT_EQ(1, pack.version);
    EXPECT_EQ(0u, pack.fatOffset % 16);
    EXPECT_EQ(trailer, (pack.fatOffset + pack.fatSize + 15) / 16 * 16)
        << "the table and its padding end where the trailer starts";
    pack.plain = Cipher(Bytes(file.begin(), file.begin() + trailer), pack.cryptMethod, false);
    size_t at = ReadRecords(pack);
    EXPECT_EQ(pack.fatOffset + pack.fatSize, at);
    for (size_t i = pack.fatOffset + pack.fatSize; i < trailer; ++i)
        EXPECT_EQ(0, pack.plain[i]) << "table padding at " << i;
    for (const Record& record : pack.records) {
        const bool free = !record.name.empty() && record.name[0] == '"';
        if (record.size == 0) {
            EXPECT_TRUE(free || record.offset == 0) << record.name;
            continue;
        }
        EXPECT_EQ(0u, record.offset % 16) << record.name;
        EXPECT_LE(record.offset + record.size, pack.fatOffset) << record.name;
        if (free)
            continue;
        for (uint32_t i = record.offset + record.size; i % 16 != 0; ++i)
            EXPECT_EQ(0, pack.plain[i]) << "entry padding of " << record.name;
    }
    return pack;
}

// One entry of a hand-built pack.
struct HandEntry {
    std::string name;
    std::string content;
};

// A pack of the current layout from raw data and records as given, overlaps and all.
inline Bytes BuildFromRecords(Bytes data, const std::vector<Record>& records, int method,
                              uint32_t reserved = 0) {
    while (data.size() % 16 != 0)
        data.push_back(0);
    uint32_t fatOffset = static_cast<uint32_t>(data.size());
    for (const Record& record : records) {
        data.push_back(static_cast<unsigned char>(record.name.size()));
        data.insert(data.end(), record.name.begin(), record.name.end());
        PutU32(data, record.offset);
        PutU32(data, record.size);
    }
    uint32_t fatSize = static_cast<uint32_t>(data.size()) - fatOffset;
    while (data.size() % 16 != 0)
        data.push_back(0);
    Bytes file = Cipher(data, method, true);
    PutU32(file, reserved);
    PutU32(file, fatOffset);
    PutU32(file, fatSize);
    file.push_back(static_cast<unsigned char>(method));
    file.push_back(0);
    file.push_back(1);
    file.push_back(0);
    return file;
}

// Builds a pack of the current layout from the tables: each entry padded to 16 bytes, the
// table, its padding and the trailer.
inline Bytes BuildCurrent(const std::vector<HandEntry>& entries, int method) {
    Bytes plain;
    std::vector<Record> records;
    for (const HandEntry& entry : entries) {
        Record record{entry.name, entry.content.empty() ? 0u : static_cast<uint32_t>(plain.size()),
                      static_cast<uint32_t>(entry.content.size())};
        plain.insert(plain.end(), entry.content.begin(), entry.content.end());
        while (plain.size() % 16 != 0)
            plain.push_back(0);
        records.push_back(record);
    }
    return BuildFromRecords(plain, records, method, 0x5A5A0001); // reserved: kept as read
}

// A pack of the legacy layout: entries back to back, the table, then fatOffset in 4 bytes,
// everything xor-enciphered.
inline Bytes BuildLegacy(const std::vector<HandEntry>& entries) {
    Bytes plain;
    std::vector<Record> records;
    for (const HandEntry& entry : entries) {
        records.push_back(Record{entry.name, static_cast<uint32_t>(plain.size()),
                                 static_cast<uint32_t>(entry.content.size())});
        plain.insert(plain.end(), entry.content.begin(), entry.content.end());
    }
    uint32_t fatOffset = static_cast<uint32_t>(plain.size());
    for (const Record& record : records) {
        plain.push_back(static_cast<unsigned char>(record.name.size()));
        plain.insert(plain.end(), record.name.begin(), record.name.end());
        PutU32(plain, record.offset);
        PutU32(plain, record.size);
    }
    PutU32(plain, fatOffset);
    return Cipher(plain, PackCryptXor, true);
}

// Reads a legacy pack without the engine.
inline ParsedPack ParseLegacy(const Bytes& file) {
    ParsedPack pack;
    pack.plain = Cipher(file, PackCryptXor, false);
    pack.fatOffset = GetU32(pack.plain, file.size() - 4);
    pack.fatSize = static_cast<uint32_t>(file.size()) - pack.fatOffset - 4;
    size_t at = ReadRecords(pack);
    EXPECT_EQ(file.size() - 4, at);
    return pack;
}

// A fresh folder under the system's temporary folder that becomes the current folder, removed
// with everything in it afterwards.
class TempFolder {
public:
    TempFolder() : folder("pack_test"), path(folder.Path().substr(0, folder.Path().size() - 1)) {
        char previousFolder[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, previousFolder);
        previous = previousFolder;
        SetCurrentDirectoryA(path.c_str());
    }

    ~TempFolder() { SetCurrentDirectoryA(previous.c_str()); }

    const std::string& Path() const { return path; }

    static void WriteFile(const std::string& name, const std::string& content) {
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }

    static std::string ReadFile(const std::string& name) {
        HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::string();
        std::string content(GetFileSize(file, nullptr), '\0');
        DWORD received = 0;
        if (!content.empty())
            ::ReadFile(file, &content[0], static_cast<DWORD>(content.size()), &received, nullptr);
        CloseHandle(file);
        return content;
    }

    static bool Exists(const std::string& name) {
        return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    static Bytes ReadBytes(const std::string& name) {
        std::string content = ReadFile(name);
        return Bytes(content.begin(), content.end());
    }

    static void WriteBytes(const std::string& name, const Bytes& bytes) {
        WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    testing_support::ScratchFolder folder;
    std::string path;
    std::string previous;
};

// The layers a pack is tested through: its cipher and its write buffer (0 = none).
struct Layers {
    int method;
    int32_t bufferSize;
};

inline PackSettings SettingsOf(const Layers& layers) {
    PackSettings settings;
    settings.cryptMethod = layers.method;
    settings.bufferSize = layers.bufferSize;
    return settings;
}

// A readable test name for a set of layers, e.g. "aes_buffered".
inline std::string LayersName(const testing::TestParamInfo<Layers>& info) {
    const char* method = info.param.method == PackCryptNone  ? "none"
                         : info.param.method == PackCryptXor ? "xor"
                                                             : "aes";
    return std::string(method) + (info.param.bufferSize > 0 ? "_buffered" : "_direct");
}

} // namespace pack_test
