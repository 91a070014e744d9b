#pragma once

#include "foundation/PointerList.h"
#include "foundation/String.h"
#include "foundation/StringList.h"
#include "updater/IFilePatcher.h"

class CPackFile;

namespace slib {
class CStream;
}

// Changes single elements and attributes of XML files (such as the movie's loader.ini) on
// their way from the pack to the movie, without rewriting the pack. The changes come from
// sections "[ini\<file name>]" of ini texts: each line "path=value" names elements from the
// document's top down, separated by '\', and ends with "@attribute" or with an element whose
// text is set. A value "$NAME$" stands for the substitution value NAME (the command line's
// name=value arguments, the machine identifier). Main thread only.
class CXmlFilePatcher : public IFilePatcher {
public:
    // `programPath` is the running program: the pack entry named like it with the extension
    // "ini" is the first source of patches.
    explicit CXmlFilePatcher(const slib::string& programPath);
    ~CXmlFilePatcher() override;
    CXmlFilePatcher(const CXmlFilePatcher&) = delete;
    CXmlFilePatcher& operator=(const CXmlFilePatcher&) = delete;

    // When `currentPack` is not the pack the patches were read from: forgets every patch and
    // reads the known sources again from it. Otherwise nothing.
    void Refresh(CPackFile* currentPack);
    // Collects the patch sections of an ini text.
    void AddLines(const slib::StringList& lines);
    // Reads the pack entry (or loose file) of that name as a source, once per name.
    void AddSource(const slib::string& entryName);

    // Whether the file, named exactly as a patch section names it, has patches.
    bool HasPatches(const slib::string& fileName) override;
    // Rewrites the stream's content, from its start, with the file's patches applied; the
    // stream then holds exactly the printed document. Nothing when the file has no patches.
    void Apply(const slib::string& fileName, slib::CStream& stream) override;

    slib::StringList& Values() { return values; }
    const slib::StringList& Files() const { return files; }
    const slib::StringList& Sources() const { return sources; }
    // The patch lines (path=value) of the file at that position of Files().
    const slib::StringList& PatchesAt(int index) const { return *patches.Get(index); }

private:
    void LoadSource(const slib::string& entryName);
    slib::StringList& PatchListFor(const slib::string& fileName);
    slib::string ResolveValue(const slib::string& value) const;

    CPackFile* pack = nullptr; // not owned
    slib::StringList files;
    slib::CPointerList<slib::StringList> patches;
    slib::StringList sources;
    slib::StringList values;
};
