#include "updater/XmlFilePatcher.h"

#include "foundation/Log.h"
#include "foundation/Path.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/StreamText.h"
#include "tinyxml.h"

#include <vector>

using slib::string;
using slib::StringList;

namespace {

const char kSectionPrefix[] = "[ini\\";
const int kSectionPrefixLength = 5;

bool IsSectionLine(const string& line) {
    return line.Length() >= 2 && line.CStr()[0] == '[' && line.CStr()[line.Length() - 1] == ']';
}

bool IsPatchSectionLine(const string& line) {
    return IsSectionLine(line) && string::StartsWith(kSectionPrefix, line);
}

// A patch line has its '=' after the first character: "path=value".
bool IsPatchLine(const string& line) {
    return line.Find('=') > 0;
}

// The element child of that name; the first one when there are several. Text, comments and
// other nodes whose value happens to be the name are passed over: a path only ever walks
// elements.
TiXmlElement* FindOrAppendElement(TiXmlNode& parent, const string& name) {
    TiXmlElement* child = parent.FirstChildElement(name.CStr());
    if (child != nullptr)
        return child;
    return parent.InsertEndChild(TiXmlElement(name.CStr()))->ToElement();
}

// The element's text becomes the value: its text nodes go, and the value, unless empty,
// comes first. Child elements stay as they are.
void SetElementText(TiXmlElement& element, const string& value) {
    TiXmlNode* child = element.FirstChild();
    while (child != nullptr) {
        TiXmlNode* next = child->NextSibling();
        if (child->ToText() != nullptr)
            element.RemoveChild(child);
        child = next;
    }
    if (value.IsEmpty())
        return;
    const TiXmlText text(value.CStr());
    if (element.FirstChild() == nullptr)
        element.InsertEndChild(text);
    else
        element.InsertBeforeChild(element.FirstChild(), text);
}

// Applies one "path=value" line to the document.
void ApplyPatch(TiXmlDocument& document, const string& fileName, const string& path,
                const string& value) {
    StringList steps;
    steps.Split(path, '\\');
    if (steps.Count == 0)
        return;
    const string last = steps.Get(steps.Count - 1);
    const bool attribute = last.Length() > 0 && last.CStr()[0] == '@';
    if (attribute && steps.Count == 1) {
        // The document itself has no attributes: there is nothing such a patch could change.
        slib::Log(string::Format("[patcher] %s : skipped '%s', an attribute needs an element",
                                 fileName.CStr(), path.CStr()));
        return;
    }
    TiXmlNode* node = &document;
    for (int i = 0; i + 1 < steps.Count; ++i)
        node = FindOrAppendElement(*node, steps.Get(i));
    TiXmlElement* element = node->ToElement();
    if (attribute)
        element->SetAttribute(last.Mid(1).CStr(), value.CStr());
    else
        SetElementText(*FindOrAppendElement(*node, last), value);
}

} // namespace

CXmlFilePatcher::CXmlFilePatcher(const string& programPath) : patches(true) {
    sources.Add(slib::FileName(slib::ChangeExtension(programPath, "ini")));
}

CXmlFilePatcher::~CXmlFilePatcher() {
    slib::Log("~CXmlFilePatcher");
}

void CXmlFilePatcher::Refresh(CPackFile* currentPack) {
    if (currentPack == pack)
        return;
    pack = currentPack;
    files.Clear();
    patches.Clear();
    for (int i = 0; i < sources.Count; ++i)
        LoadSource(sources.Get(i));
}

void CXmlFilePatcher::AddLines(const StringList& lines) {
    if (lines.Count < 2)
        return;
    StringList* section = nullptr;
    for (int i = 0; i < lines.Count; ++i) {
        const string& line = lines.Get(i);
        if (IsSectionLine(line)) {
            section = IsPatchSectionLine(line)
                          ? &PatchListFor(line.Mid(kSectionPrefixLength,
                                                   line.Length() - kSectionPrefixLength - 1))
                          : nullptr;
            continue;
        }
        if (section == nullptr || !IsPatchLine(line))
            continue;
        const int equals = line.Find('=');
        section->SetValue(line.Mid(0, equals), line.Mid(equals + 1));
    }
}

void CXmlFilePatcher::AddSource(const string& entryName) {
    if (sources.IndexOf(entryName) >= 0)
        return;
    sources.Add(entryName);
    if (pack != nullptr)
        LoadSource(entryName);
}

bool CXmlFilePatcher::HasPatches(const string& fileName) {
    return files.IndexOf(fileName) >= 0;
}

void CXmlFilePatcher::Apply(const string& fileName, slib::CStream& stream) {
    const int index = files.IndexOf(fileName);
    if (index < 0)
        return;
    const int32_t size = stream.size();
    stream.set_position(0);
    std::vector<char> bytes(static_cast<size_t>(size) + 1, '\0');
    slib::Read(stream, bytes.data(), size);

    // What the parser makes of a broken file is patched all the same: the movie gets the
    // patched values either way.
    TiXmlDocument document;
    document.Parse(bytes.data());
    const StringList& lines = *patches.Get(index);
    for (int i = 0; i < lines.Count; ++i) {
        const string& line = lines.Get(i);
        const int equals = line.Find('=');
        ApplyPatch(document, fileName, line.Mid(0, equals), ResolveValue(line.Mid(equals + 1)));
    }

    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    stream.set_position(0);
    const int32_t printed = static_cast<int32_t>(printer.Size());
    if (printed > 0)
        slib::Write(stream, printer.CStr(), printed);
    stream.set_size(stream.position());
}

void CXmlFilePatcher::LoadSource(const string& entryName) {
    slib::CMemoryStream stream;
    pack->Read(entryName, stream);
    if (stream.size() == 0)
        return;
    stream.set_position(0);
    StringList lines;
    slib::LoadFromStream(lines, stream);
    AddLines(lines);
}

StringList& CXmlFilePatcher::PatchListFor(const string& fileName) {
    int index = files.IndexOf(fileName);
    if (index < 0) {
        files.Add(fileName);
        index = patches.Add(new StringList());
    }
    return *patches.Get(index);
}

// "$NAME$" stands for the substitution value NAME (empty when there is none).
string CXmlFilePatcher::ResolveValue(const string& value) const {
    const int length = value.Length();
    if (length < 2 || value.CStr()[0] != '$' || value.CStr()[length - 1] != '$')
        return value;
    return values.Value(value.Mid(1, length - 2));
}
