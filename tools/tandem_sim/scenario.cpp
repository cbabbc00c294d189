/*
 * Parses the simulator's scenario text into a SimScenario. ParseScenario resets the output and
 * tokenizes each line. It hands every non-empty token list to CParser::Statement, which dispatches
 * on the first word and adds boards, variables, rules, events or the load to the scenario it
 * shares with the caller. Failures are written into the caller's error string. A var attaches to
 * the most recently declared board, so the order of statements matters. Checks that reference
 * boards declared anywhere in the text run in Finish, after the last line.
 */
#include "scenario.h"

#include <cstdlib>
#include <sstream>

#include "base/files.h"
#include "base/text.h"

namespace {

// Splits a line into blank-separated tokens. Double quotes, anywhere in a
// token, keep blanks and allow the escapes \" \\ \n \r \t \xHH; '#' outside
// quotes starts a comment.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        // '#' starts a comment only at the start of a token; a '#' inside an unquoted token is
        // kept.
        if (i == line.size() || line[i] == '#') return true;
        std::string token;
        bool quoted = false;
        // Inside quotes, blanks do not end the token.
        for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
            char c = line[i];
            if (c == '"') {
                // The quote character itself is dropped, and quotes can toggle mid-token: ab"c d"e
                // becomes the single token "abc de".
                quoted = !quoted;
            } else if (!quoted || c != '\\') {
                token += c;
            } else if (++i == line.size()) {
                break;
            } else if (line[i] == 'x') {
                char* end = nullptr;
                // substr takes at most two characters. The size check catches fewer than two, and
                // the end check catches characters that are not hex digits.
                std::string hex = line.substr(i + 1, 2);
                long value = std::strtol(hex.c_str(), &end, 16);
                if (hex.size() != 2 || *end != '\0') {
                    error = "\\x needs two hex digits";
                    return false;
                }
                token += static_cast<char>(value);
                // Adding 2 here, plus the loop's ++i, skips the 'x' and both digits.
                i += 2;
            } else {
                const char escaped = line[i];
                token += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
            }
        }
        if (quoted) {
            error = "unterminated quote";
            return false;
        }
        // A quoted "" yields an empty token.
        tokens.push_back(token);
    }
}

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be a number in the range [0, 1e9); negative values are rejected.
    return *end == '\0' && value >= 0 && value < 1e9;
}

bool ParseCount(const std::string& text, long& value) {
    double number = 0;
    // Whole numbers only: 3.0 is accepted and 2.5 is rejected. The 1e9 bound keeps the cast within
    // long.
    if (!ParseNumber(text, number) || number != static_cast<double>(static_cast<long>(number))) return false;
    value = static_cast<long>(number);
    return true;
}

// "key=value" tokens; true when the token has that key.
bool Option(const std::string& token, const char* key, std::string& value) {
    std::string prefix = std::string(key) + "=";
    // The key must be followed by '='. "from=" yields an empty value.
    if (!StartsWith(token, prefix)) return false;
    value = token.substr(prefix.size());
    return true;
}

class CParser {
public:
    CParser(SimScenario& scenario, std::string& error) : m_scenario(scenario), m_error(error) {}

    bool Statement(const std::vector<std::string>& t) {
        // The caller only passes non-empty token lists.
        const std::string& keyword = t[0];
        if (keyword == "handshake") return Handshake(t);
        if (keyword == "list") return List(t);
        if (keyword == "credentials") return Credentials(t);
        if (keyword == "loading") return Seconds(t, m_scenario.loadingSeconds);
        if (keyword == "push-on-link") return YesNo(t, m_scenario.pushOnLink);
        if (keyword == "board") return Board(t);
        if (keyword == "var") return Variable(t);
        if (keyword == "on") return Rule(t);
        if (keyword == "at" || keyword == "every") return Event(t);
        if (keyword == "load") return Load(t);
        return Fail("unknown statement '" + keyword + "'");
    }

    // Checks what can only be checked once every board is known.
    bool Finish() {
        // A rule with no board applies on any board, so it is not checked.
        for (const SimRule& rule : m_scenario.rules) {
            if (!rule.board.empty() && !FindBoard(rule.board)) return Fail("unknown board '" + rule.board + "'");
        }
        for (const SimEvent& event : m_scenario.events) {
            if (!event.board.empty() && !FindBoard(event.board)) return Fail("unknown board '" + event.board + "'");
            // set and cycle must also name a variable that the board has.
            if (event.kind == SimEvent::Kind::kSet || event.kind == SimEvent::Kind::kCycle) {
                if (!FindVariable(*FindBoard(event.board), event.name)) {
                    return Fail("board '" + event.board + "' has no variable '" + event.name + "'");
                }
            }
        }
        // A load needs at least one linkable variable to write to.
        if (m_scenario.load.rate > 0 && !HasLinkableVariable()) return Fail("load without a linkable variable");
        return true;
    }

private:
    bool Fail(const std::string& why) {
        m_error = why;
        return false;
    }

    bool Handshake(const std::vector<std::string>& t) {
        if (t.size() != 2 || (t[1] != "OK" && t[1] != "READY")) return Fail("handshake OK|READY");
        m_scenario.handshakeReady = t[1] == "READY";
        return true;
    }

    bool List(const std::vector<std::string>& t) {
        if (t.size() == 2 && t[1] == "auto") m_scenario.listMode = SimScenario::ListMode::kAuto;
        else if (t.size() == 2 && t[1] == "always") m_scenario.listMode = SimScenario::ListMode::kAlways;
        else if (t.size() == 2 && t[1] == "never") m_scenario.listMode = SimScenario::ListMode::kNever;
        else return Fail("list auto|always|never");
        return true;
    }

    bool Credentials(const std::vector<std::string>& t) {
        if (t.size() != 3) return Fail("credentials <user> <password>");
        // Giving credentials turns the check on.
        m_scenario.checkCredentials = true;
        m_scenario.user = t[1];
        m_scenario.password = t[2];
        return true;
    }

    bool Seconds(const std::vector<std::string>& t, double& value) {
        if (t.size() != 2 || !ParseNumber(t[1], value)) return Fail(t[0] + " <seconds>");
        return true;
    }

    bool YesNo(const std::vector<std::string>& t, bool& value) {
        if (t.size() != 2 || (t[1] != "yes" && t[1] != "no")) return Fail(t[0] + " yes|no");
        value = t[1] == "yes";
        return true;
    }

    bool Board(const std::vector<std::string>& t) {
        // The address must not contain ':', '(' or ','.
        if (t.size() < 2 || t[1].find_first_of(":(,") != std::string::npos) {
            return Fail("board <address> [serial=..] [label=..] [type=..] [ethernet=..] [process=..] [loading=..]"
                        " (the address holds no ':', '(' or ',')");
        }
        if (FindBoard(t[1])) return Fail("board '" + t[1] + "' given twice");
        SimBoard board;
        board.address = t[1];
        // The default serial is the part before the first '/', or the whole address if there is
        // none: "1001/1" gives "1001".
        board.serial = t[1].substr(0, t[1].find('/'));
        // Labels are numbered by position, so the first board is "Board 1".
        board.label = "Board " + std::to_string(m_scenario.boards.size() + 1);
        board.boardType = "SIM-BOARD";
        board.ethernetType = "SIM-ETHERNET";
        board.processType = "SIM-PROCESS";
        for (size_t i = 2; i < t.size(); ++i) {
            std::string value;
            // Each option overrides a default; when an option is repeated, the last one wins.
            if (Option(t[i], "serial", board.serial) || Option(t[i], "label", board.label) ||
                Option(t[i], "type", board.boardType) || Option(t[i], "ethernet", board.ethernetType) ||
                Option(t[i], "process", board.processType)) {
                continue;
            }
            // loading needs a valid number; anything else falls through to the error.
            if (Option(t[i], "loading", value) && ParseNumber(value, board.loadingSeconds)) continue;
            return Fail("bad board option '" + t[i] + "'");
        }
        m_scenario.boards.push_back(board);
        return true;
    }

    bool Variable(const std::vector<std::string>& t) {
        // A variable attaches to the last board declared.
        if (m_scenario.boards.empty()) return Fail("var before the first board");
        if (t.size() < 3) return Fail("var <NAME> <value> [link] [push=<name>]");
        SimBoard& board = m_scenario.boards.back();
        // FindVariable compares names with EqualsText, the same rule that Finish uses for lookups.
        if (FindVariable(board, t[1])) return Fail("variable '" + t[1] + "' given twice");
        SimVariable variable;
        variable.name = t[1];
        variable.value = t[2];
        // The push name defaults to the variable's name, and push= replaces it.
        variable.pushName = t[1];
        for (size_t i = 3; i < t.size(); ++i) {
            if (t[i] == "link") variable.linkable = true;
            else if (!Option(t[i], "push", variable.pushName)) return Fail("bad var option '" + t[i] + "'");
        }
        board.variables.push_back(variable);
        return true;
    }

    bool Rule(const std::vector<std::string>& t) {
        if (t.size() < 2) return Fail("on <command> [board=<address>] [once] <action>...");
        SimRule rule;
        // The command is stored upper-cased.
        rule.command = ToUpper(t[1]);
        size_t i = 2;
        // once and board= are read only before the first action; the first other token starts the
        // actions.
        for (; i < t.size(); ++i) {
            if (t[i] == "once") rule.once = true;
            else if (!Option(t[i], "board", rule.board)) break;
        }
        // At least one action word is needed. 'silent' adds nothing, which leaves an empty action
        // list.
        if (i == t.size()) return Fail("rule without actions (write 'silent' for no answer)");
        while (i < t.size()) {
            const std::string& word = t[i++];
            SimAction action;
            auto argument = [&](std::string& out) {
                if (i >= t.size()) return false;
                out = t[i++];
                return true;
            };
            // count consumes the token even when it fails to parse; the caller then fails.
            auto count = [&](long& out) { return i < t.size() && ParseCount(t[i++], out); };
            // 'silent' may sit among other actions and is simply skipped.
            if (word == "silent") continue;
            if (word == "answer") action.kind = SimAction::Kind::kAnswer;
            else if (word == "close") action.kind = SimAction::Kind::kClose;
            else if (word == "reply") {
                action.kind = SimAction::Kind::kReply;
                if (!argument(action.text)) return Fail("reply <line>");
            } else if (word == "raw") {
                action.kind = SimAction::Kind::kRaw;
                if (!argument(action.text)) return Fail("raw <text>");
            } else if (word == "wait") {
                action.kind = SimAction::Kind::kWait;
                if (!count(action.number)) return Fail("wait <milliseconds>");
            } else if (word == "long") {
                action.kind = SimAction::Kind::kLong;
                if (!count(action.number)) return Fail("long <bytes>");
            } else if (word == "garbage") {
                action.kind = SimAction::Kind::kGarbage;
                if (!count(action.number)) return Fail("garbage <bytes>");
            } else if (word == "flood") {
                action.kind = SimAction::Kind::kFlood;
                // flood takes a variable name, then a line count.
                if (!argument(action.text) || !count(action.number)) return Fail("flood <NAME> <lines>");
            } else {
                return Fail("unknown action '" + word + "'");
            }
            rule.actions.push_back(action);
        }
        m_scenario.rules.push_back(rule);
        return true;
    }

    bool Event(const std::vector<std::string>& t) {
        SimEvent event;
        size_t i = 1;
        // The number is stored in at or every, depending on the keyword.
        if (t.size() < 3 || !ParseNumber(t[i++], t[0] == "at" ? event.at : event.every)) {
            return Fail(t[0] + " <seconds> <event>");
        }
        if (t[0] == "every") {
            // The minimum period is 0.01 s.
            if (event.every < 0.01) return Fail("every needs a period of at least 0.01 s");
            // The first occurrence defaults to one period after the start. from= overrides it:
            // "every 2 from=0" fires at 0, then every 2 s.
            event.at = event.every;
            std::string from;
            // t[i] exists here because the size check above ensured at least three tokens.
            if (Option(t[i], "from", from)) {
                if (!ParseNumber(from, event.at)) return Fail("bad from=");
                ++i;
            }
        }
        if (i >= t.size()) return Fail("missing event");
        const std::string word = t[i++];
        // rest holds the tokens after the event word.
        std::vector<std::string> rest(t.begin() + static_cast<long>(i), t.end());
        // Events other than set and cycle may name a board first.
        auto target = [&]() {
            if (!rest.empty() && Option(rest.front(), "board", event.board)) rest.erase(rest.begin());
        };
        if (word == "set" || word == "cycle") {
            event.kind = word == "set" ? SimEvent::Kind::kSet : SimEvent::Kind::kCycle;
            // set needs exactly a board, a name and one value; cycle needs at least one value.
            bool ok = word == "set" ? rest.size() == 3 : rest.size() >= 3;
            if (!ok) return Fail(word == "set" ? "set <address> <NAME> <value>" : "cycle <address> <NAME> <value>...");
            event.board = rest[0];
            event.name = rest[1];
            event.values.assign(rest.begin() + 2, rest.end());
        } else if (word == "drop") {
            event.kind = SimEvent::Kind::kDrop;
            target();
            // drop takes only the optional board=.
            if (!rest.empty()) return Fail("drop [board=<address>]");
        } else if (word == "mute" || word == "long" || word == "garbage") {
            event.kind = word == "mute"   ? SimEvent::Kind::kMute
                         : word == "long" ? SimEvent::Kind::kLong
                                          : SimEvent::Kind::kGarbage;
            target();
            // mute, long and garbage take exactly one number after the optional board=.
            if (rest.size() != 1 || !ParseNumber(rest[0], event.number)) {
                return Fail(word + (word == "mute" ? " [board=<address>] <seconds>" : " [board=<address>] <bytes>"));
            }
        } else if (word == "hide" || word == "show") {
            event.kind = word == "hide" ? SimEvent::Kind::kHide : SimEvent::Kind::kShow;
            // hide and show take a bare address, not board=.
            if (rest.size() != 1) return Fail(word + " <address>");
            event.board = rest[0];
        } else if (word == "send") {
            event.kind = SimEvent::Kind::kSend;
            target();
            if (rest.size() != 1) return Fail("send [board=<address>] <line>");
            // send takes one token, so a line with blanks must be quoted.
            event.text = rest[0];
        } else {
            return Fail("unknown event '" + word + "'");
        }
        m_scenario.events.push_back(event);
        return true;
    }

    // load RATE [from=SECONDS] [for=SECONDS] VALUE...
    bool Load(const std::vector<std::string>& t) {
        constexpr const char* kUsage = "load <changes per second> [from=<seconds>] [for=<seconds>] <value>...";
        SimLoad& load = m_scenario.load;
        // A rate above 0 means a load was already parsed, since a load's rate must be positive.
        if (load.rate > 0) return Fail("load given twice");
        if (t.size() < 3 || !ParseNumber(t[1], load.rate) || load.rate <= 0) return Fail(kUsage);
        size_t i = 2;
        // from= and for= may come in either order before the values; the first other token starts
        // the values.
        for (std::string option; i < t.size(); ++i) {
            if (Option(t[i], "from", option)) {
                if (!ParseNumber(option, load.from)) return Fail("bad from=");
            } else if (Option(t[i], "for", option)) {
                if (!ParseNumber(option, load.seconds)) return Fail("bad for=");
            } else {
                break;
            }
        }
        // At least one value is required.
        if (i == t.size()) return Fail(kUsage);
        load.values.assign(t.begin() + static_cast<long>(i), t.end());
        return true;
    }

    bool HasLinkableVariable() const {
        for (const SimBoard& board : m_scenario.boards)
            for (const SimVariable& variable : board.variables)
                if (variable.linkable) return true;
        return false;
    }

    const SimBoard* FindBoard(const std::string& address) const {
        for (const SimBoard& board : m_scenario.boards) {
            if (board.address == address) return &board;
        }
        return nullptr;
    }

    static const SimVariable* FindVariable(const SimBoard& board, const std::string& name) {
        for (const SimVariable& variable : board.variables) {
            if (EqualsText(variable.name, name)) return &variable;
        }
        return nullptr;
    }

    SimScenario& m_scenario;
    std::string& m_error;
};

}  // namespace

bool ParseScenario(const std::string& text, const std::string& origin, SimScenario& scenario, std::string& error) {
    // Resetting keeps a reused scenario object from keeping earlier boards or rules.
    scenario = SimScenario();
    CParser parser(scenario, error);
    std::istringstream lines(text);
    std::string line;
    // Line numbers start at 1.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::vector<std::string> tokens;
        std::string why;
        // Empty or comment-only lines give no tokens and are skipped.
        if (!Tokenize(line, tokens, why) || (!tokens.empty() && !parser.Statement(tokens))) {
            // Tokenize reports through why, while Statement writes error directly through Fail, so
            // an empty why means error already holds the reason. Example: "benchmark:3: unknown
            // statement 'x'".
            error = origin + ":" + std::to_string(number) + ": " + (why.empty() ? error : why);
            return false;
        }
    }
    if (!parser.Finish()) {
        // Errors from Finish carry no line number.
        error = origin + ": " + error;
        return false;
    }
    return true;
}

bool LoadScenario(const std::string& path, SimScenario& scenario, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = path + ": cannot be read";
        return false;
    }
    // The file path becomes the origin in error messages.
    return ParseScenario(text, path, scenario, error);
}
