#pragma once

#include "foundation/HashMap.h"
#include "foundation/String.h"

namespace slib {

class ITranslator {
public:
    virtual ~ITranslator() {}
    virtual string Translate(const string& text) = 0;
};

// Translates whole English texts (format strings included) through a dictionary loaded from
// XML: <dictionary><item id="English"><ru>translation</ru></item>...</dictionary>.
class Translator : public ITranslator {
public:
    Translator();
    ~Translator() override;

    string Translate(const string& text) override;
    void LoadDictionary(const string& xml, const string& language);

private:
    HashMap<string> translations;
};

// The process-wide translator, created and registered as the current one on first use.
Translator& ProcessTranslator();

// The translator Tr uses, or null while none is registered.
ITranslator* CurrentTranslator();
void SetCurrentTranslator(ITranslator* translator);

string Tr(const char* text);
string Tr(const string& text);

} // namespace slib
