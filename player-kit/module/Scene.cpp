/*
 * Parses a line-based scene text into a Scene. ParseScene checks the size, rejects zero bytes,
 * requires the signature line, splits the text into lines and hands each later line to a
 * SceneReader. Each line is tokenized into words, quoted texts and key=value options; its first
 * word picks a directive handler, which uses a Directive to check counts, options and ranges
 * before filling the scene. Per-line errors are collected with their line numbers and parsing goes
 * on, so one pass reports every bad line, and the parse succeeds only when no error was recorded.
 * ParseEndpoint and ExpandVariables are helpers for host:port values and ${name} substitution.
 */
#include "Scene.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace player {

namespace {

// quoted marks a token that came wholly from quotes; such a token is never split into an option,
// taken as a flag or read as a comment.
struct Token {
    std::string text;
    bool quoted = false;
};

// Newlines never reach here because the text is already split into lines; '\r' counts as space so
// a stray carriage return still separates words.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into words, quoted texts ("..." or '...', no escapes) and key=value options
// whose value may be quoted.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    size_t i = 0;
    while (true) {
        while (i < line.size() && IsSpace(line[i]))
            ++i;
        // Reaching the end between tokens is success, so an empty or all-space line yields no
        // tokens.
        if (i == line.size())
            return true;
        Token token;
        const char first = line[i];
        if (first == '"' || first == '\'') {
            // The text closes only at the same quote character that opened it, so "it's" keeps its
            // apostrophe.
            const size_t end = line.find(first, i + 1);
            if (end == std::string::npos) {
                *error = "the quoted text is not closed";
                return false;
            }
            token.text = line.substr(i + 1, end - i - 1);
            token.quoted = true;
            i = end + 1;
        } else {
            while (i < line.size() && !IsSpace(line[i])) {
                const char c = line[i];
                // An '=' followed by a quote starts a quoted option value that runs to the
                // matching quote and ends the token; title="a b" gives the unquoted token title=a
                // b, which Directive still splits as an option.
                if (c == '=' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\'')) {
                    const char quote = line[i + 1];
                    const size_t end = line.find(quote, i + 2);
                    if (end == std::string::npos) {
                        *error = "the quoted text is not closed";
                        return false;
                    }
                    token.text += '=';
                    token.text += line.substr(i + 2, end - i - 2);
                    i = end + 1;
                    break;
                }
                token.text += c;
                ++i;
            }
        }
        // Plain words end only at a space, so this fires only after a closing quote; for example
        // "ab"c is rejected.
        if (i < line.size() && !IsSpace(line[i])) {
            *error = "a quoted text must be followed by a space";
            return false;
        }
        tokens->push_back(token);
    }
}

// At most 9 characters keeps every accepted number within a 32-bit long, so strtol cannot
// overflow.
bool ParseInt(const std::string& text, int low, int high, int* value) {
    if (text.empty() || text.size() > 9)
        return false;
    char* end = nullptr;
    const long number = strtol(text.c_str(), &end, 10);
    // Requiring strtol to stop at the terminator rejects trailing text such as "12px".
    if (*end != '\0' || number < low || number > high)
        return false;
    *value = static_cast<int>(number);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the exact form #rrggbb is accepted; #1a2b3c gives red 26, green 43, blue 60. The components
// are stored only after all six digits check out, so a failed parse leaves *color unchanged.
bool ParseColor(const std::string& text, Color* color) {
    if (text.size() != 7 || text[0] != '#')
        return false;
    uint8_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigit(text[1 + 2 * i]);
        const int low = HexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0)
            return false;
        parts[i] = static_cast<uint8_t>(high * 16 + low);
    }
    color->red = parts[0];
    color->green = parts[1];
    color->blue = parts[2];
    return true;
}

// Positions may lie from minus to plus this value; sizes run from 1 up to it.
const int kCoordinateLimit = 100000;

// One directive's words: the positional ones, its key=value options and its flag words.
class Directive {
public:
    // A token becomes an option only when it is unquoted and holds '=' after at least one
    // character, so "=x" stays positional. A repeated key keeps its last value.
    Directive(const std::string& name, std::vector<Token> tokens) : name_(name) {
        for (Token& token : tokens) {
            const size_t equals = token.text.find('=');
            if (!token.quoted && equals != std::string::npos && equals > 0)
                options_[token.text.substr(0, equals)] = token.text.substr(equals + 1);
            else
                positional_.push_back(token);
        }
    }

    // Checks the count of positional words (`required` up to `required + optional`, flag
    // words from `flags` after them) and that every option is one of `known`.
    bool Check(size_t required, size_t optional, const std::vector<std::string>& known,
               const std::vector<std::string>& flags, std::string* error) {
        // Flags are peeled only from the end and never below `required`, so a flag word in the
        // middle stays positional and counts as a value. For text 10 20 Hi bold, the count drops
        // from 4 to 3 and bold becomes a flag. Handlers call Check first because it trims
        // positional_, and At, Count and HasFlag rely on that.
        size_t count = positional_.size();
        while (count > required && !positional_[count - 1].quoted &&
               std::find(flags.begin(), flags.end(), positional_[count - 1].text) != flags.end()) {
            flags_.push_back(positional_[count - 1].text);
            --count;
        }
        positional_.resize(count);
        // The message reads, for example, "text needs 3 values, 4 given".
        if (count < required || count > required + optional) {
            *error = name_ + " needs " + std::to_string(required) +
                     (optional ? " or " + std::to_string(required + optional) : std::string()) +
                     " values, " + std::to_string(count) + " given";
            return false;
        }
        for (const auto& option : options_) {
            if (std::find(known.begin(), known.end(), option.first) == known.end()) {
                *error = "unknown option '" + option.first + "' for " + name_;
                return false;
            }
        }
        return true;
    }

    size_t Count() const { return positional_.size(); }
    const std::string& At(size_t index) const { return positional_[index].text; }
    bool HasFlag(const std::string& flag) const {
        return std::find(flags_.begin(), flags_.end(), flag) != flags_.end();
    }
    bool HasOption(const std::string& key) const { return options_.count(key) > 0; }
    std::string Option(const std::string& key) const {
        const auto found = options_.find(key);
        return found == options_.end() ? std::string() : found->second;
    }

    // index must be below Count(); each handler's earlier Check guarantees this for the indices it
    // reads.
    bool Int(size_t index, int low, int high, int* value, std::string* error) const {
        if (ParseInt(At(index), low, high, value))
            return true;
        *error = "'" + At(index) + "' is not a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }

    // An absent option leaves *value untouched, so the caller's preset default stands, such as a
    // button's font size of 20.
    bool IntOption(const std::string& key, int low, int high, int* value,
                   std::string* error) const {
        if (!HasOption(key))
            return true;
        if (ParseInt(Option(key), low, high, value))
            return true;
        *error = key + "='" + Option(key) + "' is not a number from " + std::to_string(low) +
                 " to " + std::to_string(high);
        return false;
    }

    // *has is set only when the colour parses, so an item without the option keeps its own flag
    // value.
    bool ColorOption(const std::string& key, bool* has, Color* color, std::string* error) const {
        if (!HasOption(key))
            return true;
        if (ParseColor(Option(key), color)) {
            *has = true;
            return true;
        }
        *error = key + "='" + Option(key) + "' is not a colour like #1a2b3c";
        return false;
    }

private:
    std::string name_;
    std::vector<Token> positional_;
    std::map<std::string, std::string> options_;
    std::vector<std::string> flags_;
};

// x and y come from positional values 0 and 1; width and height come from 2 and 3 only when
// withSize is set, and must be at least 1.
bool ReadPosition(const Directive& directive, SceneItem* item, bool withSize, std::string* error) {
    if (!directive.Int(0, -kCoordinateLimit, kCoordinateLimit, &item->x, error) ||
        !directive.Int(1, -kCoordinateLimit, kCoordinateLimit, &item->y, error))
        return false;
    if (!withSize)
        return true;
    return directive.Int(2, 1, kCoordinateLimit, &item->width, error) &&
           directive.Int(3, 1, kCoordinateLimit, &item->height, error);
}

class SceneReader {
public:
    SceneReader(Scene* scene, std::vector<SceneError>* errors) : scene_(scene), errors_(errors) {}

    void ReadLine(int number, const std::string& line) {
        std::vector<Token> tokens;
        std::string error;
        if (!Tokenize(line, &tokens, &error)) {
            Fail(number, error);
            return;
        }
        // Only an unquoted first word starting with '#' marks a comment; a quoted "#..." is taken
        // as a directive name and fails as unknown.
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#'))
            return;
        const std::string name = tokens[0].text;
        tokens.erase(tokens.begin());
        Directive directive(name, tokens);
        if (!Apply(name, directive, &error))
            Fail(number, error);
    }

private:
    void Fail(int line, const std::string& message) { errors_->push_back({line, message}); }

    // The item past kSceneMaxItems is reported as an error on its own line, and later item lines
    // are reported the same way.
    bool AddItem(const SceneItem& item, std::string* error) {
        if (scene_->items.size() >= kSceneMaxItems) {
            *error = "a scene holds at most " + std::to_string(kSceneMaxItems) + " items";
            return false;
        }
        scene_->items.push_back(item);
        return true;
    }

    // Directive names are matched exactly and case-sensitively.
    bool Apply(const std::string& name, Directive& directive, std::string* error) {
        if (name == "background")
            return Background(directive, error);
        if (name == "size")
            return Size(directive, error);
        if (name == "style")
            return Style(directive, error);
        if (name == "text")
            return Text(directive, error);
        if (name == "picture")
            return Picture(directive, error);
        if (name == "file")
            return File(directive, error);
        if (name == "button")
            return Button(directive, error);
        if (name == "variables")
            return Variables(directive, error);
        if (name == "socket")
            return Socket(directive, error);
        if (name == "ready")
            return Ready(directive, error);
        *error = "unknown directive '" + name + "'";
        return false;
    }

    bool Background(Directive& directive, std::string* error) {
        if (!directive.Check(1, 0, {}, {}, error))
            return false;
        if (ParseColor(directive.At(0), &scene_->background))
            return true;
        *error = "'" + directive.At(0) + "' is not a colour like #1a2b3c";
        return false;
    }

    bool Size(Directive& directive, std::string* error) {
        return directive.Check(2, 0, {}, {}, error) &&
               directive.Int(0, 1, 10000, &scene_->width, error) &&
               directive.Int(1, 1, 10000, &scene_->height, error);
    }

    bool Style(Directive& directive, std::string* error) {
        if (!directive.Check(1, 0, {}, {}, error))
            return false;
        if (directive.At(0) == "plain")
            scene_->style = SceneStyle::Plain;
        else if (directive.At(0) == "lobby")
            scene_->style = SceneStyle::Lobby;
        else {
            *error = "unknown style '" + directive.At(0) + "' (plain or lobby)";
            return false;
        }
        return true;
    }

    // Positional values are x, y and the text; a trailing bold word becomes a flag. An absent
    // align option or align=left leaves the item's default alignment.
    bool Text(Directive& directive, std::string* error) {
        SceneItem item;
        item.kind = ItemKind::Text;
        if (!directive.Check(3, 0, {"size", "color", "align"}, {"bold"}, error) ||
            !ReadPosition(directive, &item, false, error) ||
            !directive.IntOption("size", 4, 400, &item.fontSize, error) ||
            !directive.ColorOption("color", &item.hasColor, &item.color, error))
            return false;
        item.text = directive.At(2);
        item.bold = directive.HasFlag("bold");
        const std::string align = directive.Option("align");
        if (align == "center")
            item.align = Align::Center;
        else if (align == "right")
            item.align = Align::Right;
        else if (!align.empty() && align != "left") {
            *error = "unknown alignment '" + align + "' (left, center or right)";
            return false;
        }
        return AddItem(item, error);
    }

    // The path is counted before the limit check, so the first path past kSceneMaxPaths raises the
    // error. Repeats are counted here too, though RequestedPaths drops them.
    bool AddPath(const std::string& path, std::string* error) {
        if (path.empty()) {
            *error = "the path is empty";
            return false;
        }
        paths_.push_back(path);
        if (paths_.size() > kSceneMaxPaths) {
            *error = "a scene asks for at most " + std::to_string(kSceneMaxPaths) + " files";
            return false;
        }
        return true;
    }

    // Positional values are x, y and the picture path; width and height are optional and otherwise
    // keep the item's defaults. The path is counted even if AddItem then fails.
    bool Picture(Directive& directive, std::string* error) {
        SceneItem item;
        item.kind = ItemKind::Picture;
        if (!directive.Check(3, 0, {"width", "height"}, {}, error) ||
            !ReadPosition(directive, &item, false, error) ||
            !directive.IntOption("width", 1, kCoordinateLimit, &item.width, error) ||
            !directive.IntOption("height", 1, kCoordinateLimit, &item.height, error))
            return false;
        item.picture = directive.At(2);
        return AddPath(item.picture, error) && AddItem(item, error);
    }

    bool File(Directive& directive, std::string* error) {
        if (!directive.Check(1, 0, {}, {}, error) || !AddPath(directive.At(0), error))
            return false;
        scene_->files.push_back(directive.At(0));
        return true;
    }

    // Five positional values: x, y, width, height and the label. hasArgs and sends tell an empty
    // args= or send= apart from an absent one. A button may carry both a command and a message but
    // needs at least one.
    bool Button(Directive& directive, std::string* error) {
        SceneItem item;
        item.kind = ItemKind::Button;
        item.fontSize = 20;
        if (!directive.Check(5, 0,
                             {"command", "args", "send", "color", "textcolor", "picture", "size"},
                             {}, error) ||
            !ReadPosition(directive, &item, true, error) ||
            !directive.IntOption("size", 4, 400, &item.fontSize, error) ||
            !directive.ColorOption("color", &item.hasColor, &item.color, error) ||
            !directive.ColorOption("textcolor", &item.hasTextColor, &item.textColor, error))
            return false;
        item.text = directive.At(4);
        item.command = directive.Option("command");
        item.hasArgs = directive.HasOption("args");
        item.args = directive.Option("args");
        item.sends = directive.HasOption("send");
        item.message = directive.Option("send");
        if (item.command.empty() && !item.sends) {
            *error = "a button needs command=... or send=...";
            return false;
        }
        if (item.hasArgs && item.command.empty()) {
            *error = "args=... belongs to a command=...";
            return false;
        }
        item.picture = directive.Option("picture");
        if (directive.HasOption("picture") && !AddPath(item.picture, error))
            return false;
        return AddItem(item, error);
    }

    bool Variables(Directive& directive, std::string* error) {
        SceneItem item;
        item.kind = ItemKind::Variables;
        item.fontSize = 14;
        return directive.Check(4, 0, {"size", "color"}, {}, error) &&
               ReadPosition(directive, &item, true, error) &&
               directive.IntOption("size", 4, 400, &item.fontSize, error) &&
               directive.ColorOption("color", &item.hasColor, &item.color, error) &&
               AddItem(item, error);
    }

    // The existing items are searched before anything is parsed, so a second socket line fails
    // even when the first was valid.
    bool Socket(Directive& directive, std::string* error) {
        if (scene_->SocketItem() != nullptr) {
            *error = "a scene has one socket";
            return false;
        }
        SceneItem item;
        item.kind = ItemKind::Socket;
        item.fontSize = 14;
        // Positional values are x, y, width and host:port; no height is read for a socket.
        if (!directive.Check(4, 0, {"send", "size"}, {}, error) ||
            !ReadPosition(directive, &item, false, error) ||
            !directive.Int(2, 1, kCoordinateLimit, &item.width, error) ||
            !directive.IntOption("size", 4, 400, &item.fontSize, error))
            return false;
        if (!ParseEndpoint(directive.At(3), &item.host, &item.port)) {
            *error = "'" + directive.At(3) + "' is not host:port";
            return false;
        }
        item.sends = directive.HasOption("send");
        item.message = directive.Option("send");
        return AddItem(item, error);
    }

    // Takes zero or one value; a later ready line overwrites readyArgs from an earlier one.
    bool Ready(Directive& directive, std::string* error) {
        if (!directive.Check(0, 1, {}, {}, error))
            return false;
        scene_->sendsReady = true;
        scene_->readyArgs = directive.Count() > 0 ? directive.At(0) : std::string();
        return true;
    }

    Scene* scene_;
    std::vector<SceneError>* errors_;
    std::vector<std::string> paths_;
};

// The loop runs up to i == size so a last line without a newline is kept; a trailing newline adds
// a final empty line, and "a\r\nb" gives "a" and "b".
std::vector<std::string> SplitLines(const char* text, size_t size) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n') {
            std::string line(text + start, i - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            start = i + 1;
        }
    }
    return lines;
}

// Empty paths are skipped because items without a picture hold an empty picture string.
void AddUnique(std::vector<std::string>* paths, const std::string& path) {
    if (!path.empty() && std::find(paths->begin(), paths->end(), path) == paths->end())
        paths->push_back(path);
}

} // namespace

// Picture paths come first in item order, then file paths; only the first occurrence of each is
// kept.
std::vector<std::string> Scene::RequestedPaths() const {
    std::vector<std::string> paths;
    for (const SceneItem& item : items)
        AddUnique(&paths, item.picture);
    for (const std::string& file : files)
        AddUnique(&paths, file);
    return paths;
}

// The pointer aims into items and is invalidated when items grows.
const SceneItem* Scene::SocketItem() const {
    for (const SceneItem& item : items) {
        if (item.kind == ItemKind::Socket)
            return &item;
    }
    return nullptr;
}

bool ParseScene(const char* text, size_t size, Scene* scene, std::vector<SceneError>* errors) {
    *scene = Scene();
    errors->clear();
    if (size > kSceneMaxBytes) {
        errors->push_back(
            {0, "the scene is larger than " + std::to_string(kSceneMaxBytes) + " bytes"});
        return false;
    }
    if (memchr(text, '\0', size) != nullptr) {
        errors->push_back({0, "the scene holds a zero byte; it must be text"});
        return false;
    }
    const std::vector<std::string> lines = SplitLines(text, size);
    const std::string expected = std::string(kSceneSignature) + " " + std::to_string(kSceneVersion);
    std::string first = lines.empty() ? std::string() : lines[0];
    // Trailing spaces, tabs and carriage returns are trimmed from the signature line only; leading
    // space still makes it fail.
    while (!first.empty() && IsSpace(first.back()))
        first.pop_back();
    if (first != expected) {
        // Only the first 60 characters of the wrong line are echoed, which keeps the message
        // short.
        errors->push_back(
            {1, "the first line must be '" + expected + "', not '" + first.substr(0, 60) + "'"});
        return false;
    }
    SceneReader reader(scene, errors);
    // Index i holds line i + 1, so the reported numbers match the text's own line numbers.
    for (size_t i = 1; i < lines.size(); ++i)
        reader.ReadLine(static_cast<int>(i + 1), lines[i]);
    return errors->empty();
}

bool ParseEndpoint(const std::string& text, std::string* host, uint16_t* port) {
    // rfind splits at the last colon, so the host may contain colons; localhost:9000 gives host
    // localhost and port 9000. An empty host or a port outside 1 to 65535 fails, and then both
    // outputs are left untouched.
    const size_t colon = text.rfind(':');
    int number = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseInt(text.substr(colon + 1), 1, 65535, &number))
        return false;
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(number);
    return true;
}

// Each ${name} is replaced by the value of the last pair with that name, so later entries override
// earlier ones. An unknown name expands to nothing, and a "${" without a closing brace is copied
// through verbatim. For example, "hi ${who}!" with who=a then who=b gives "hi b!".
std::string ExpandVariables(const std::string& text,
                            const std::vector<std::pair<std::string, std::string>>& variables) {
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find("${", i);
        const size_t close = open == std::string::npos ? open : text.find('}', open + 2);
        if (close == std::string::npos) {
            result += text.substr(i);
            break;
        }
        result += text.substr(i, open - i);
        const std::string name = text.substr(open + 2, close - open - 2);
        for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
            if (it->first == name) {
                result += it->second;
                break;
            }
        }
        i = close + 1;
    }
    return result;
}

} // namespace player
