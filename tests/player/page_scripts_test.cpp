// Scripts that the wallpaper player hands its page: script literals and
// escapes, the starting-values object and its runner, the mouse events.
#include <gtest/gtest.h>

#include "platform/util/script_literal.h"
#include "player/page_scripts.h"
#include "themes/theme_properties.h"

// Both helpers are compared byte for byte: ScriptStringLiteral adds the surrounding double quotes,
// EscapeForScriptString leaves them to its caller.
TEST(PageScripts, StringLiteralsAndEscapes) {
    EXPECT_EQ(ScriptStringLiteral("plain"), "\"plain\"");
    // The single quote is escaped although the literal is double-quoted, and a control byte
    // without a short escape comes out as \x01.
    EXPECT_EQ(ScriptStringLiteral("it's \"q\" \\ \n\r\t\x01"), "\"it\\'s \\\"q\\\" \\\\ \\n\\r\\t\\x01\"");
    // U+2028 counts as a line end in older script engines and would break the literal, so it is
    // escaped; other UTF-8 text passes through unchanged. The input is split because a hex escape
    // takes every hex digit after it, and would swallow the b.
    EXPECT_EQ(ScriptStringLiteral("a\xE2\x80\xA8"
                                  "b\xE4\xBD\xA0"),
              "\"a\\u2028b\xE4\xBD\xA0\"");
    EXPECT_EQ(EscapeForScriptString("a\\b\"c\r\nd"), "a\\\\b\\\"c\\r\\nd");
}

TEST(PageScripts, StartingValuesObjectInListOrder) {
    // Sets only name and type, so each value below is assigned through props.back() before the
    // next push_back.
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
    // A label holds no value, so it must leave neither a key nor a stray comma in the object.
    props.push_back(make("info", PropertyType::Label));
    props.push_back(make("o'k", PropertyType::Slider));
    // Overflows a double to infinity, which must be written as the script word Infinity.
    props.back().number = 1e300 * 1e300;
    EXPECT_EQ(BuildThemeDefaultsObject(props),
              "{\"speed\":0.5,\"show\":true,\"mode\":2,\"tint\":\"#FF0000\",\"pic\":\"img/a.jpg\",\"o\\'k\":Infinity}");
    EXPECT_EQ(BuildThemeDefaultsObject({make("l", PropertyType::Label)}), "{}");
    // The runner looks for the listener at once, then up to 60 more times 100 ms apart, about six
    // seconds. The try sits inside the loop, so one throwing property does not keep the later ones
    // from being delivered.
    EXPECT_EQ(BuildThemeDefaultsScript("{}"),
              "(function(defs){var t=0;function go(){if(typeof window.livelyPropertyListener==='function'){for(var k "
              "in defs){try{window.livelyPropertyListener(k,defs[k]);}catch(e){console.error('livelyProp err "
              "'+k,e);}}}else if(t++<60){setTimeout(go,100);}}go();})({});");
}

TEST(PageScripts, MouseScriptsHaveTheirExactText) {
    // A point outside the page, such as y = -3, finds no element, so the event goes to document.
    EXPECT_EQ(BuildMouseMoveScript(12, -3),
              "(function(x,y){try{var t=document.elementFromPoint(x,y)||document;var m=new "
              "MouseEvent('mousemove',{clientX:x,clientY:y,screenX:x,screenY:y,bubbles:true,cancelable:true,"
              "view:window});t.dispatchEvent(m);if(typeof PointerEvent==='function'){var p=new "
              "PointerEvent('pointermove',{pointerId:1,pointerType:'mouse',clientX:x,clientY:y,bubbles:true,"
              "cancelable:true});t.dispatchEvent(p);}}catch(_){}if(typeof livelyMouseMove==='function')"
              "livelyMouseMove(x,y);})(12,-3);");
    // The event name is pasted into the if as well, so only a release also sends a click.
    const std::string up =
        "(function(x,y){try{var t=document.elementFromPoint(x,y)||document;var m=new MouseEvent('mouseup',"
        "{button:0,clientX:x,clientY:y,screenX:x,screenY:y,bubbles:true,cancelable:true,view:window});"
        "t.dispatchEvent(m);if(typeof PointerEvent==='function'){var p=new PointerEvent('pointerup',"
        "{pointerId:1,pointerType:'mouse',clientX:x,clientY:y,button:0,bubbles:true,cancelable:true});"
        "t.dispatchEvent(p);}if('mouseup'==='mouseup'){var c=new MouseEvent('click',{button:0,clientX:x,"
        "clientY:y,bubbles:true,cancelable:true});t.dispatchEvent(c);}}catch(_){}})(5,6);";
    EXPECT_EQ(BuildMouseButtonScript(514, 5, 6), up);
    EXPECT_EQ(BuildMouseButtonScript(7, 5, 6), up);  // any w but 513 is a release
    // The press script differs in three places. Each pattern carries its neighbouring punctuation
    // so that find hits the right spot; the right-hand 'mouseup' of the comparison stays, which
    // makes it false for a press.
    std::string down = up;
    for (auto [from, to] : {std::pair{"'mouseup',", "'mousedown',"},
                            {"'pointerup',", "'pointerdown',"},
                            {"if('mouseup'===", "if('mousedown'==="}}) {
        down.replace(down.find(from), std::string(from).size(), to);
    }
    EXPECT_EQ(BuildMouseButtonScript(513, 5, 6), down);
}
