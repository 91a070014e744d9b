// Throughput of writing and reading a 64 MiB set of entries through the pack, for each cipher
// with and without the buffer layer, against writing and reading the same bytes to and from a
// plain file through the same file stream.
#include "Bench.h"

#include "pack/PackFile.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two hundred fifty-six entries of 262144 bytes each come to 67108864 bytes, which is the 64 MiB
// the reports are labelled with.
const int EntryCount = 256;
const int32_t EntrySize = 256 * 1024; // 64 MiB in all
const double MiB = 1024.0 * 1024.0;
const int Rounds = 3;

// One memory stream per entry, each with bytes of its own.
std::vector<slib::CMemoryStream*>& Entries() {
    // The lambda runs once, on the first call, so every later call and every timed round reuse the
    // same 256 streams.
    static std::vector<slib::CMemoryStream*> entries = [] {
        std::vector<slib::CMemoryStream*> made;
        std::vector<char> bytes(EntrySize);
        uint32_t state = 12345;
        for (int i = 0; i < EntryCount; ++i) {
            for (char& b : bytes) {
                // Each byte is the top 8 bits of a 32-bit linear congruential step. The state
                // carries on from one entry to the next, so no two entries hold the same bytes.
                state = state * 1664525u + 1013904223u;
                b = static_cast<char>(state >> 24);
            }
            slib::CMemoryStream* entry = new slib::CMemoryStream;
            slib::Write(*entry, bytes.data(), EntrySize);
            made.push_back(entry);
        }
        return made;
    }();
    return entries;
}

// Index 7 gives "content\entry7.bin". Writing and reading build the name the same way, so PackRead
// asks for exactly what PackWrite stored.
std::string EntryName(int i) {
    return "content\\entry" + std::to_string(i) + ".bin";
}

void PlainWrite(const std::string& path) {
    slib::CFileStream file(slib::FileCreate, path.c_str(), 0);
    for (slib::CMemoryStream* entry : Entries()) {
        // Rewinding makes every round copy the entry from its first byte, because the previous
        // round's copy moved the position forward.
        entry->set_position(0);
        slib::CopyFrom(file, *entry, EntrySize);
    }
    // The flush is inside the timed call, so bytes still held by the stream count towards the
    // plain write.
    file.Flush();
}

void PlainRead(const std::string& path) {
    slib::CFileStream file(slib::FileOpenRead, path.c_str(), 1);
    slib::CMemoryStream target;
    for (int i = 0; i < EntryCount; ++i) {
        // Emptying the target keeps at most one entry in memory. The 256 copies of EntrySize read
        // the plain file through in the order it was written.
        target.set_size(0);
        slib::CopyFrom(target, file, EntrySize);
    }
}

void PackWrite(const std::string& path, const PackSettings& settings) {
    slib::CFileStream* file = new slib::CFileStream(slib::FileCreate, path.c_str(), 0);
    CPackFile pack(file, true, settings);
    for (int i = 0; i < EntryCount; ++i) {
        Entries()[i]->set_position(0);
        pack.Write(EntryName(i).c_str(), Entries()[i]);
    }
    // The table is saved once, after all 256 entries, and this is part of the timed pack write.
    pack.SaveFat();
}

void PackRead(const std::string& path, const PackSettings& settings) {
    slib::CFileStream* file = new slib::CFileStream(slib::FileOpenReadWrite, path.c_str(), 0);
    CPackFile pack(file, true, settings);
    slib::CMemoryStream target;
    for (int i = 0; i < EntryCount; ++i) {
        target.set_size(0);
        pack.Read(EntryName(i).c_str(), target);
        // Only the length is checked, so a short or missing entry shows up in the output without
        // stopping the benchmark.
        if (target.size() != EntrySize)
            printf("entry %d came back with %d bytes\n", i, target.size());
    }
}

void Run() {
    const std::string folder = bench::ScratchFolder("pack");
    const std::string plainPath = folder + "\\plain.bin";
    const std::string packPath = folder + "\\bench.dat";
    // 256 × (262144 / 1048576) = 256 × 0.25 = 64.
    const double megabytes = EntryCount * (EntrySize / MiB);
    // Generating the 64 MiB here keeps it out of the first timed round.
    Entries();

    const struct {
        const char* name;
        int method;
    } ciphers[] = {{"none", PackCryptNone}, {"xor", PackCryptXor}, {"aes", PackCryptAes}};
    // Zero means no buffer layer, and 65536 is the buffer size the label names.
    const int32_t buffers[] = {0, 65536};
    for (const auto& cipher : ciphers) {
        for (int32_t buffer : buffers) {
            PackSettings settings;
            settings.cryptMethod = cipher.method;
            settings.bufferSize = buffer;
            const std::string label =
                std::string("pack ") + cipher.name + (buffer ? " buf_size=65536" : " no buffer");
            // The plain file is written and read in turn with the pack, so that neither side
            // inherits a cache the other one warmed.
            const std::vector<double> writes = bench::TimeInterleaved(
                {[&] { PlainWrite(plainPath); }, [&] { PackWrite(packPath, settings); }}, Rounds);
            // The reads come after the writes because they need plain.bin and the pack that was
            // just written with the same cipher and buffer settings.
            const std::vector<double> reads = bench::TimeInterleaved(
                {[&] { PlainRead(plainPath); }, [&] { PackRead(packPath, settings); }}, Rounds);
            // The times come back in the order the callables were passed: index 1 is the pack and
            // index 0 is the plain file. Dividing 64 by each time gives MiB/s.
            bench::Report(label + " write 64 MiB", megabytes / writes[1], megabytes / writes[0],
                          "MiB/s");
            bench::Report(label + " read 64 MiB", megabytes / reads[1], megabytes / reads[0],
                          "MiB/s");
        }
    }
}

// This registers Run under "pack throughput" during static initialisation.
bench::Registration registration("pack throughput", Run);

} // namespace
