/*
 * Tests how alarm variables load from XML "var" elements, how reported values match against them,
 * and how the catalogue finds names. Each test builds a CAlarmVar through LoadVar, which wraps the
 * attributes in a one-element document and collects the level-0 log lines. The test then checks
 * the loaded fields or the result of Match on reported texts. Match takes the reported value and a
 * previous-value string, and the tests expect that string to change only under change detection.
 * The catalogue test builds processes, extensions and vars by hand and checks that each lookup
 * ignores case and returns the first entry that matches.
 */
#include "alarms/alarm_var.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "alarms/alarm_process.h"
#include "base/log.h"

namespace {

// Loads a variable from the attributes of a "var" element; logged lines of
// level 0 go to `errors`.
bool LoadVar(CAlarmVar& var, const std::string& attributes, std::vector<std::string>* errors = nullptr) {
    tinyxml2::XMLDocument document;
    const std::string xml = "<var " + attributes + "/>";
    // A parse failure is recorded but does not stop the helper; the RootElement check on the
    // return line turns it into a false result instead of a null dereference.
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    // The capture stays alive until the function returns, so it records what Load logs; other
    // levels are dropped, and everything is dropped when errors is null.
    CLogCapture capture([errors](int level, const std::string& text) {
        if (errors && level == 0)
            errors->push_back(text);
    });
    return document.RootElement() && var.Load(*document.RootElement());
}

// The expected fields show that Load keeps the name and label as written and splits the value on
// '|'. The kind is Number because every item is numeric, and both index attributes become maxima.
TEST(AlarmVarLoad, ReadsTheElement) {
    CAlarmVar var;
    ASSERT_TRUE(LoadVar(var, R"(name="Level" label="Input level" variable="in_%I%_lev" value="1|2.5|-3" )"
                             R"(operator="ge" index="7" index2="2" channel="any")"));
    EXPECT_EQ(var.name, "Level");
    EXPECT_EQ(var.label, "Input level");
    // Only the variable pattern is upper-cased; name and label keep their case.
    EXPECT_EQ(var.variable, "IN_%I%_LEV");
    EXPECT_EQ(var.valueKind, AlarmValueKind::Number);
    EXPECT_EQ(var.textValues, (std::vector<std::string>{"1", "2.5", "-3"}));
    EXPECT_EQ(var.numberValues, (std::vector<float>{1.0f, 2.5f, -3.0f}));
    EXPECT_EQ(var.op, AlarmOperator::GreaterEqual);
    EXPECT_EQ(var.indexMax, 7);
    EXPECT_EQ(var.index2Max, 2);
    EXPECT_TRUE(var.anyChannel);
}

TEST(AlarmVarLoad, KindsAndRejections) {
    struct Case {
        const char* attributes;
        bool loads;
        AlarmValueKind kind;
        const char* error;  // the one level-0 line, or "" for none
    };
    // A missing name, label or variable fails without a logged line, and an absent or empty value
    // gives kind None. The first item decides the kind: "x|1" is Text, but "1|x" is Number and
    // then fails on 'x', and so does the empty item in "1||2". Overflowing numbers and nan still
    // count as numbers. Operators must be lower-case keywords, while unreadable index texts do not
    // reject the element.
    const Case cases[] = {
        {R"(label="L" variable="V")", false, AlarmValueKind::None, ""},
        {R"(name="N" variable="V")", false, AlarmValueKind::None, ""},
        {R"(name="N" label="L")", false, AlarmValueKind::None, ""},
        {R"(name="N" label="L" variable="V")", true, AlarmValueKind::None, ""},
        {R"(name="N" label="L" variable="V" value="")", true, AlarmValueKind::None, ""},
        {R"(name="N" label="L" variable="V" value="ON|on")", true, AlarmValueKind::Text, ""},
        {R"(name="N" label="L" variable="V" value="x|1")", true, AlarmValueKind::Text, ""},
        {R"(name="N" label="L" variable="V" value="1|x")", false, AlarmValueKind::Number, "Bad value 'x' for alarm L"},
        {R"(name="N" label="L" variable="V" value="1||2")", false, AlarmValueKind::Number, "Bad value '' for alarm L"},
        {R"(name="N" label="L" variable="V" value="1e999|nan|1234567890123456789012345678901234567890")", true,
         AlarmValueKind::Number, ""},
        {R"(name="N" label="L" variable="V" operator="EQ")", false, AlarmValueKind::None, "Bad operator 'EQ' for alarm L"},
        {R"(name="N" label="L" variable="V" operator="")", false, AlarmValueKind::None, "Bad operator '' for alarm L"},
        {R"(name="N" label="L" variable="V" index="1234567890123456789012345678901234567890" index2="-x")", true,
         AlarmValueKind::None, ""},
    };
    // Each case starts from a default CAlarmVar, so no state carries over from the case before.
    for (const Case& c : cases) {
        CAlarmVar var;
        std::vector<std::string> errors;
        EXPECT_EQ(LoadVar(var, c.attributes, &errors), c.loads) << c.attributes;
        // The kind is checked even when Load fails, so "1|x" must still report Number: the kind is
        // set before the bad item is found.
        EXPECT_EQ(var.valueKind, c.kind) << c.attributes;
        EXPECT_EQ(errors, *c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.attributes;
    }
}

// All seven operator keywords in lower case. After that, "ANY" in upper case must leave anyChannel
// false, and empty index texts must give 0.
TEST(AlarmVarLoad, OperatorKeywordsAndChannel) {
    const std::pair<const char*, AlarmOperator> keywords[] = {
        {"ch", AlarmOperator::Change},       {"le", AlarmOperator::LessEqual}, {"lt", AlarmOperator::Less},
        {"ge", AlarmOperator::GreaterEqual}, {"gt", AlarmOperator::Greater},   {"eq", AlarmOperator::Equal},
        {"ne", AlarmOperator::NotEqual},
    };
    for (const auto& [keyword, op] : keywords) {
        CAlarmVar var;
        ASSERT_TRUE(LoadVar(var, std::string(R"(name="N" label="L" variable="V" operator=")") + keyword + "\""));
        EXPECT_EQ(var.op, op) << keyword;
    }
    CAlarmVar var;
    ASSERT_TRUE(LoadVar(var, R"(name="N" label="L" variable="V" channel="ANY" index="" index2="")"));
    EXPECT_FALSE(var.anyChannel);
    EXPECT_EQ(var.indexMax, 0);
    EXPECT_EQ(var.index2Max, 0);
}

// Match splits the reported value into channels on ';' or ':'. With channel="any", one matching
// channel is enough; otherwise every channel must match. For eq, a channel matches when it equals
// any catalogue value; for ne, it must equal none of them.
TEST(AlarmVarMatch, ComparesEveryChannel) {
    struct Case {
        const char* attributes;
        const char* value;
        bool matches;
    };
    // Empty input gives false with any channel and true without it. A trailing separator adds no
    // channel, but an empty channel between separators, or a lone ";", fails. Numbers are read as
    // the longest numeric prefix (" 4" and "4dB" are 4, "abc" is no number). A NaN fails every
    // comparison except ne. Text eq ignores case, ordering operators never match text, and in the
    // Text var "x|1" the report "1.0" does not equal "1".
    const Case cases[] = {
        // Any channel.
        {R"(value="1|2|3" operator="eq" channel="any")", "0;2;0", true},
        {R"(value="1|2|3" operator="eq" channel="any")", "0:0:3", true},
        {R"(value="1|2|3" operator="eq" channel="any")", "0;0;0", false},
        {R"(value="1|2|3" operator="eq" channel="any")", "", false},
        // Every channel.
        {R"(value="1|2|3" operator="eq")", "2;2;2", true},
        {R"(value="1|2|3" operator="eq")", "2;0;2", false},
        {R"(value="1|2|3" operator="eq")", "2;3:1", true},
        {R"(value="1|2|3" operator="eq")", "2;;2", false},  // an empty channel has no number
        {R"(value="1|2|3" operator="eq")", "2;2;", true},   // no trailing empty channel
        {R"(value="1|2|3" operator="eq")", "", true},       // no channel at all
        {R"(value="1|2|3" operator="eq")", ";", false},     // one empty channel
        {R"(value="1|2|3" operator="ne")", "0;4", true},
        {R"(value="1|2|3" operator="ne")", "0;3", false},
        // Numbers.
        {R"(value="5" operator="lt")", "4.99", true},
        {R"(value="5" operator="lt")", "5", false},
        {R"(value="5" operator="le")", "5", true},
        {R"(value="5" operator="gt")", "5.01", true},
        {R"(value="5|100" operator="ge")", "5", true},
        {R"(value="5" operator="lt")", "abc", false},
        {R"(value="5" operator="lt")", " 4", true},
        {R"(value="5" operator="lt")", "4dB", true},
        {R"(value="0.1" operator="eq")", "0.1", true},  // both sides are 32-bit floats
        {R"(value="5" operator="gt")", "1234567890123456789012345678901234567890", true},
        {R"(value="5" operator="lt")", "-1e999", true},
        {R"(value="1e999" operator="ge")", "1e999", true},
        {R"(value="5" operator="lt")", "nan", false},
        {R"(value="nan" operator="eq")", "nan", false},
        {R"(value="nan" operator="ne")", "nan", true},
        // Text.
        {R"(value="ON|on" operator="eq")", "On", true},
        {R"(value="ON|on" operator="eq")", "Off", false},
        {R"(value="ON" operator="ne")", "off;OFF", true},
        {R"(value="ON" operator="ne")", "off;on", false},
        {R"(value="ON" operator="le")", "ON", false},
        {R"(value="x|1" operator="eq")", "1", true},
        {R"(value="x|1" operator="eq")", "1.0", false},
    };
    for (const Case& c : cases) {
        CAlarmVar var;
        ASSERT_TRUE(LoadVar(var, std::string(R"(name="N" label="L" variable="V" )") + c.attributes)) << c.attributes;
        // Every case starts with an empty previous value, so the check below shows that non-change
        // operators leave it untouched.
        std::string previous;
        EXPECT_EQ(var.Match(c.value, previous), c.matches) << c.attributes << " with '" << c.value << "'";
        EXPECT_EQ(previous, "") << "only a change updates the previous value";
    }
}

// A var with no values behaves as change detection even with operator="gt", just as an explicit
// "ch" does regardless of its values.
TEST(AlarmVarMatch, ChangeComparesWithThePreviousValue) {
    for (const char* attributes : {R"(operator="gt")", R"(value="1|2" operator="ch")"}) {
        CAlarmVar var;
        ASSERT_TRUE(LoadVar(var, std::string(R"(name="N" label="L" variable="V" )") + attributes));
        std::string previous;
        // Traced in order: "" against the initial "" is no change; "a" is a change; a repeated "a"
        // is not; "A" is a change because this comparison keeps case; a return to "" is a change.
        const std::pair<const char*, bool> reports[] = {{"", false}, {"a", true}, {"a", false}, {"A", true}, {"", true}};
        for (const auto& [value, changed] : reports) {
            EXPECT_EQ(var.Match(value, previous), changed) << attributes << " with '" << value << "'";
            // After every report the previous value holds that report, whether or not it was a
            // change.
            EXPECT_EQ(previous, value);
        }
    }
}

// Two processes differ only in case, and each holds one extension with two vars that differ only
// in case.
TEST(AlarmCatalogue, LookupsIgnoreCaseAndTheFirstWins) {
    AlarmProcessList processes;
    for (const char* name : {"Audio", "AUDIO"}) {
        auto process = std::make_unique<CAlarmProcess>();
        process->name = name;
        auto extension = std::make_unique<CAlarmExtension>();
        extension->name = "Inputs";
        for (const char* varName : {"Level", "level"}) {
            auto var = std::make_unique<CAlarmVar>();
            var->name = varName;
            extension->vars.push_back(std::move(var));
        }
        process->extensions.push_back(std::move(extension));
        processes.push_back(std::move(process));
    }
    CAlarmProcess* process = FindProcess(processes, "audio");
    // The lookup ignores case and must return the first process, not the later "AUDIO".
    ASSERT_EQ(process, processes[0].get());
    CAlarmExtension* extension = process->FindExtension("INPUTS");
    ASSERT_NE(extension, nullptr);
    // Among "Level" and "level", the first one is returned.
    EXPECT_EQ(extension->FindVar("LEVEL"), extension->vars[0].get());
    // A longer name is not matched by its prefix.
    EXPECT_EQ(extension->FindVar("Level2"), nullptr);
    EXPECT_EQ(process->FindExtension("Outputs"), nullptr);
    EXPECT_EQ(FindProcess(processes, "Video"), nullptr);
}

}  // namespace
