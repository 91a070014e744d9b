#pragma once

#include "foundation/List.h"
#include "foundation/String.h"

namespace slib {

// A list of strings with name=value access. Items of the form "name<separator>value" can be
// looked up by name; comparisons of names and items ignore letter case when asked to.
class StringList : public List<string> {
public:
    explicit StringList(bool ignoreCase = false) : ignoreCase(ignoreCase), separator('=') {}

    int IndexOf(const string& text) const;
    void Remove(const string& text);
    int IndexOfName(const string& name) const;
    string Name(int index) const;
    string ValueAt(int index) const;
    string Value(const string& name) const;
    void SetValue(const string& name, const string& value);
    string Join(const string& glue) const;
    void SetText(const string& text);
    void Split(const string& text, char separatorChar);

    bool ignoreCase;
    char separator;

private:
    bool SameText(const string& a, const string& b) const;
};

} // namespace slib
