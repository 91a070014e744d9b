#include "foundation/Translator.h"

#include "foundation/Log.h"

#include "tinyxml.h"

namespace slib {

namespace {

// Constant-initialised, so it is valid before any constructor of the process runs.
ITranslator* currentTranslator = nullptr;

const TiXmlElement* FirstDictionary(const TiXmlDocument& document) {
    for (const TiXmlElement* element = document.FirstChildElement("dictionary"); element;
         element = element->NextSiblingElement("dictionary")) {
        if (element->FirstChild())
            return element;
    }
    return nullptr;
}

// The first element named after the language whose first child is text; null when none.
const TiXmlText* TranslationOf(const TiXmlElement& item, const char* language) {
    for (const TiXmlElement* element = item.FirstChildElement(language); element;
         element = element->NextSiblingElement(language)) {
        const TiXmlNode* content = element->FirstChild();
        if (content && content->ToText())
            return content->ToText();
    }
    return nullptr;
}

} // namespace

Translator::Translator() {}

Translator::~Translator() {
    if (currentTranslator == this)
        currentTranslator = nullptr;
}

string Translator::Translate(const string& text) {
    return translations.Get(text, text);
}

// Replaces the dictionary. A malformed text keeps whatever entries were read before the error.
void Translator::LoadDictionary(const string& xml, const string& language) {
    Log(string::Format("[translator] load dictionary '%s'", language.CStr()));
    translations.Clear();
    TiXmlDocument document;
    document.Parse(xml.CStr());
    if (document.Error())
        Log(string::Format("[translator] dictionary error : %s (line %d)", document.ErrorDesc(),
                           document.ErrorRow()));
    const TiXmlElement* dictionary = FirstDictionary(document);
    if (!dictionary)
        return;
    for (const TiXmlElement* item = dictionary->FirstChildElement("item"); item;
         item = item->NextSiblingElement("item")) {
        const char* id = item->Attribute("id");
        const TiXmlText* translation = TranslationOf(*item, language.CStr());
        if (id && translation)
            translations.Set(id, translation->Value());
    }
}

Translator& ProcessTranslator() {
    static Translator translator;
    static const bool registered = (SetCurrentTranslator(&translator), true);
    (void)registered;
    return translator;
}

ITranslator* CurrentTranslator() {
    return currentTranslator;
}

void SetCurrentTranslator(ITranslator* translator) {
    currentTranslator = translator;
}

string Tr(const char* text) {
    return Tr(string(text));
}

// Texts stay English while no translator is registered, e.g. during the process's exit.
string Tr(const string& text) {
    ITranslator* translator = currentTranslator;
    return translator ? translator->Translate(text) : text;
}

} // namespace slib
