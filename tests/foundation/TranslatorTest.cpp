/*
 * Tests Translator, which loads an XML dictionary for one language and maps English texts to that
 * language, returning the text itself when no entry matches. The shared dictionary has one item
 * for each lookup rule under test: exact ids, empty or missing translations, several elements of
 * one language, entities, comments, duplicate ids and an item without an id. Tr goes through the
 * current translator. Loading the process translator makes it current, SetCurrentTranslator can
 * replace it with a local one, and destroying that local one leaves no translator current.
 */
#include "foundation/Translator.h"

#include <gtest/gtest.h>

#include <string>

using slib::string;
using slib::Translator;

namespace {

// Begins with an empty dictionary element before the real one; the lookups below show that the
// later element's entries are read.
const char* const russianDictionary =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<dictionary/>\n"
    "<dictionary>\n"
    "  <item id=\"Cancel\"><ru>Отмена</ru></item>\n"
    "  <item id=\"Loading %s\"><ru>Загрузка %s</ru></item>\n"
    "  <item id=\"Empty\"><ru></ru></item>\n"
    "  <item id=\"English only\"><en>In English</en></item>\n"
    "  <item id=\"Second\"><ru/><ru>Второй</ru></item>\n"
    "  <item id=\"Tom &amp; Jerry &quot;%d&quot;\"><ru>Том &amp; Джерри «%d»</ru></item>\n"
    "  <item id=\"Twice\"><ru>Первый</ru></item>\n"
    "  <item id=\"Twice\"><ru>Второй раз</ru></item>\n"
    "  <item id=\"Commented\"><!-- checked --><ru>С комментарием</ru></item>\n"
    "  <item><ru>Без имени</ru></item>\n"
    "</dictionary>\n";

// Copies the result into std::string so EXPECT_EQ compares text, not pointers.
std::string Translated(Translator& translator, const char* text) {
    return translator.Translate(text).CStr();
}

TEST(TranslatorTest, TranslatesExactlyTheTextsOfTheDictionary) {
    Translator translator;
    translator.LoadDictionary(russianDictionary, "ru");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Cancel", "Отмена"},
        {"cancel", "cancel"},   // letter case matters
        {"Cancel ", "Cancel "}, // so does a trailing space
        {"Empty", "Empty"},     // an empty translation is not entered
        {"English only", "English only"},
        {"Second", "Второй"}, // the first element of the language with content
        {"Tom & Jerry \"%d\"", "Том & Джерри «%d»"},
        {"Twice", "Второй раз"},
        {"Commented", "С комментарием"},
        {"", ""},
        {"Not in the dictionary", "Not in the dictionary"},
    };
    // Each text is looked up as given, and a miss returns it unchanged; for Twice the later of the
    // two items wins.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Translated(translator, c.text)) << c.text;
}

TEST(TranslatorTest, TranslatedFormatKeepsItsPlaceholders) {
    Translator translator;
    translator.LoadDictionary(russianDictionary, "ru");
    // The translation keeps %s, so it still works as a format string.
    EXPECT_EQ("Загрузка pack.dat",
              string::Format(translator.Translate("Loading %s").CStr(), "pack.dat"));
}

TEST(TranslatorTest, LoadingAnotherLanguageReplacesTheDictionary) {
    Translator translator;
    translator.LoadDictionary(russianDictionary, "ru");
    // Loading en replaces the ru entries instead of adding to them, so Cancel comes back
    // untranslated.
    translator.LoadDictionary(russianDictionary, "en");
    EXPECT_EQ("In English", Translated(translator, "English only"));
    EXPECT_EQ("Cancel", Translated(translator, "Cancel"));
}

TEST(TranslatorTest, MalformedDictionaryKeepsOnlyWhatWasReadBeforeTheError) {
    Translator translator;
    translator.LoadDictionary(russianDictionary, "ru");
    // The second item lacks the closing > after its id attribute, so parsing fails there. Yes,
    // read before the error, is kept; No is not, and the earlier ru entries are gone.
    translator.LoadDictionary("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                              "<dictionary><item id=\"Yes\"><ru>Да</ru></item>"
                              "<item id=\"No\"<ru>Нет</ru></item></dictionary>",
                              "ru");
    EXPECT_EQ("Да", Translated(translator, "Yes"));
    EXPECT_EQ("No", Translated(translator, "No"));
    EXPECT_EQ("Cancel", Translated(translator, "Cancel"));

    // Text that is not XML at all also replaces the dictionary, this time with nothing.
    translator.LoadDictionary("not a dictionary", "ru");
    EXPECT_EQ("Yes", Translated(translator, "Yes"));
}

TEST(TrTest, UsesTheRegisteredTranslatorOnly) {
    // Relies on running before anything loads the process translator.
    EXPECT_EQ("Cancel", slib::Tr("Cancel")); // nothing loaded yet
    slib::ProcessTranslator().LoadDictionary(russianDictionary, "ru");
    EXPECT_EQ(&slib::ProcessTranslator(), slib::CurrentTranslator());
    EXPECT_EQ("Отмена", slib::Tr("Cancel"));
    EXPECT_EQ("Отмена", slib::Tr(string("Cancel")));
    EXPECT_EQ("Cancel ", slib::Tr("Cancel "));

    {
        Translator local;
        local.LoadDictionary("<dictionary><item id=\"Cancel\"><ru>Local</ru></item></dictionary>",
                             "ru");
        // local is current until its scope ends.
        slib::SetCurrentTranslator(&local);
        EXPECT_EQ("Local", slib::Tr("Cancel"));
    }
    // The destroyed translator unregistered itself: texts stay English.
    EXPECT_EQ(nullptr, slib::CurrentTranslator());
    EXPECT_EQ("Cancel", slib::Tr("Cancel"));

    // The process translator kept its entries, so registering it again is enough without
    // reloading.
    slib::SetCurrentTranslator(&slib::ProcessTranslator());
    EXPECT_EQ("Отмена", slib::Tr("Cancel"));
}

} // namespace
