/*
 * Maps each Text identifier to an English and a Russian pattern and fills the pattern's numbered
 * placeholders with caller-supplied strings. Say finds the entry by a linear search of the table,
 * takes the Russian pattern only for language 0, and then copies the pattern character by
 * character, replacing each "{n}" whose n indexes a given argument.
 */
#include "Texts.h"

namespace sample_games {

namespace {

// One row of the table: the identifier and its pattern in each language, as static wide strings.
struct Entry {
    Text id;
    const wchar_t* english;
    const wchar_t* russian;
};

// A placeholder is one digit in braces, so at most ten arguments can be addressed; the numbers
// match the ones listed beside Text in the header.
const Entry kTexts[] = {
    {Text::Session, L"Session: {0}", L"Сессия: {0}"},
    {Text::NewSession, L"new", L"новая"},
    {Text::Server, L"Server: {0}:{1}", L"Сервер: {0}:{1}"},
    {Text::NoServerShown, L"Server: none given", L"Сервер: не задан"},
    {Text::TableActive, L"Table active", L"Стол активен"},
    {Text::TableInactive, L"Table inactive", L"Стол неактивен"},
    {Text::Connecting, L"Connecting to the game server at {0}:{1}...",
     L"Подключение к игровому серверу {0}:{1}..."},
    {Text::Joining, L"Joining the table...", L"Вход за стол..."},
    {Text::Ready, L"At the table. Place your bet.", L"Вы за столом. Делайте ставку."},
    {Text::Waiting, L"Bet placed, waiting for the server...",
     L"Ставка сделана, ждём ответа сервера..."},
    {Text::Leaving, L"Leaving the table...", L"Выход из-за стола..."},
    {Text::NoServer, L"No game server was given.", L"Игровой сервер не задан."},
    {Text::BadPort, L"The game server port {0} is not valid.",
     L"Порт игрового сервера {0} недопустим."},
    {Text::LookupFailed, L"The game server {0} cannot be found.", L"Игровой сервер {0} не найден."},
    {Text::Refused, L"The game server cannot be reached: connection refused.",
     L"Игровой сервер недоступен: в соединении отказано."},
    {Text::ConnectFailed, L"The game server cannot be reached (error {0}).",
     L"Игровой сервер недоступен (ошибка {0})."},
    {Text::ConnectTimeout, L"The game server cannot be reached: no connection within {0} s.",
     L"Игровой сервер недоступен: нет соединения за {0} с."},
    {Text::NoAnswer, L"The game server does not answer (waited {0} s).",
     L"Игровой сервер не отвечает (ждали {0} с)."},
    {Text::Closed, L"The game server closed the connection.", L"Игровой сервер закрыл соединение."},
    {Text::SessionRefused, L"The game server refused the session: {0}.",
     L"Игровой сервер отклонил сессию: {0}."},
    {Text::AnswerTooLong, L"The game server sent an answer too long to read.",
     L"Игровой сервер прислал слишком длинный ответ."},
    {Text::RetryOrLeave, L"Press Bet to try again or Leave to go back.",
     L"Нажмите «Ставка», чтобы повторить, или «Выйти»."},
    {Text::LeaveOnly, L"Press Leave to go back.", L"Нажмите «Выйти», чтобы вернуться."},
    {Text::NoRoundYet, L"No round played yet.", L"Раундов ещё не было."},
    {Text::RoundResult, L"Round {0}: bet {1} \u2013 {2}", L"Раунд {0}: ставка {1} \u2013 {2}"},
    {Text::RoundRefused, L"Round {0}: bet {1} refused \u2013 {2}",
     L"Раунд {0}: ставка {1} отклонена \u2013 {2}"},
    {Text::OutcomeAccepted, L"accepted by the server", L"принята сервером"},
    {Text::OutcomeResult, L"result {0}", L"результат {0}"},
    {Text::LastAnswer, L"Server answer: {0}", L"Ответ сервера: {0}"},
    {Text::NoAnswerYet, L"Server answer: none yet", L"Ответ сервера: пока нет"},
    {Text::MouseShown, L"Mouse: shown", L"Мышь: видна"},
    {Text::MouseHidden, L"Mouse: hidden", L"Мышь: скрыта"},
    {Text::MouseUnknown, L"Mouse: not announced", L"Мышь: не сообщено"},
    {Text::SoundOn, L"Sound: on", L"Звук: вкл."},
    {Text::SoundOff, L"Sound: off", L"Звук: выкл."},
    {Text::SoundUnknown, L"Sound: not announced", L"Звук: не сообщено"},
    {Text::LanguageRussian, L"Language: Russian", L"Язык: русский"},
    {Text::LanguageEnglish, L"Language: English", L"Язык: английский"},
    {Text::LanguageOther, L"Language: number {0}", L"Язык: номер {0}"},
    {Text::LanguageUnknown, L"Language: not announced", L"Язык: не сообщено"},
    {Text::BetButton, L"Bet {0}", L"Ставка {0}"},
    {Text::SoundButtonOn, L"Sound on", L"Звук вкл."},
    {Text::SoundButtonOff, L"Sound off", L"Звук выкл."},
    {Text::LeaveButton, L"Leave", L"Выйти"},
    {Text::UnknownReason, L"no reason given", L"причина не указана"},
};

} // namespace

std::wstring Say(int language, Text text, std::initializer_list<std::wstring> args) {
    std::wstring pattern;
    for (const Entry& entry : kTexts) {
        if (entry.id == text) {
            // Any language other than 0, including negative numbers, gets English. An identifier
            // not in the table leaves the pattern, and so the result, empty.
            pattern = language == 0 ? entry.russian : entry.english;
            break;
        }
    }
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A placeholder is exactly three characters: '{', one character, '}'; the middle character
        // minus '0' is the argument index. Anything else sets index to args.size(), which fails
        // the test below, and so does a middle character whose value minus '0' is not below
        // args.size(); either way the character is copied as it is.
        const size_t index = i + 2 < pattern.size() && pattern[i] == L'{' && pattern[i + 2] == L'}'
                                 ? static_cast<size_t>(pattern[i + 1] - L'0')
                                 : args.size();
        if (index < args.size()) {
            // Example: "Bet {0}" with args {L"25"} gives "Bet 25"; with no args the text stays
            // "Bet {0}".
            out += *(args.begin() + index);
            // Skips the digit and closing brace; the loop's own increment moves past the third
            // character.
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    // An argument may be used several times or not at all; unused arguments are ignored.
    return out;
}

} // namespace sample_games
