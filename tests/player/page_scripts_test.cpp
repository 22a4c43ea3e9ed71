// Scripts that the wallpaper player hands its page: script literals and
// escapes, the starting-values object and its runner.
#include <gtest/gtest.h>

#include "platform/util/script_literal.h"
#include "player/page_scripts.h"
#include "themes/theme_properties.h"

TEST(PageScripts, StringLiteralsAndEscapes) {
    EXPECT_EQ(ScriptStringLiteral("plain"), "\"plain\"");
    EXPECT_EQ(ScriptStringLiteral("it's \"q\" \\ \n\r\t\x01"), "\"it\\'s \\\"q\\\" \\\\ \\n\\r\\t\\x01\"");
    EXPECT_EQ(ScriptStringLiteral("a\xE2\x80\xA8"
                                  "b\xE4\xBD\xA0"),
              "\"a\\u2028b\xE4\xBD\xA0\"");
    EXPECT_EQ(EscapeForScriptString("a\\b\"c\r\nd"), "a\\\\b\\\"c\\r\\nd");
}

TEST(PageScripts, StartingValuesObjectInListOrder) {
    auto make = [](const char* name, PropertyType t) {
        ThemeProperty p;
        p.name = name;
        p.type = t;
        return p;
    };
    std::vector<ThemeProperty> props;
    props.push_back(make("speed", PropertyType::Slider));
    props.back().number = 0.5;
    props.push_back(make("show", PropertyType::Checkbox));
    props.back().ticked = true;
    props.push_back(make("mode", PropertyType::Dropdown));
    props.back().selectedIndex = 2;
    props.push_back(make("tint", PropertyType::Color));
    props.back().stringValue = "#FF0000";
    props.push_back(make("pic", PropertyType::FolderDropdown));
    props.back().folder = "img";
    props.back().stringValue = "a.jpg";
    props.push_back(make("info", PropertyType::Label));
    props.push_back(make("o'k", PropertyType::Slider));
    props.back().number = 1e300 * 1e300;
    EXPECT_EQ(BuildThemeDefaultsObject(props),
              "{\"speed\":0.5,\"show\":true,\"mode\":2,\"tint\":\"#FF0000\",\"pic\":\"img/a.jpg\",\"o\\'k\":Infinity}");
    EXPECT_EQ(BuildThemeDefaultsObject({make("l", PropertyType::Label)}), "{}");
    EXPECT_EQ(BuildThemeDefaultsScript("{}"),
              "(function(defs){var t=0;function go(){if(typeof window.livelyPropertyListener==='function'){for(var k "
              "in defs){try{window.livelyPropertyListener(k,defs[k]);}catch(e){console.error('livelyProp err "
              "'+k,e);}}}else if(t++<60){setTimeout(go,100);}}go();})({});");
}
