/*
 * Turns a theme's property text into typed records, and writes their current values back into that
 * text. Loading goes from file bytes to decoded text, then to a list in which the type of each
 * entry decides which fields are read. Saving does not reuse the loaded text: it reads the file
 * again, replaces just the values it can locate, and rewrites the file if a byte changed. One
 * value has two text forms, one for the file and one for page scripts, and both format numbers
 * through FormatG so that the process locale has no influence. The label table at the end serves
 * display only and takes no part in loading or saving.
 */
#include "themes/theme_properties.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/log.h"
#include "platform/util/script_literal.h"
#include "platform/util/utf.h"
#include "themes/json_text.h"
#include "themes/text_file.h"
#include "themes/theme_scanner.h"

namespace {

// Numbers in the file are C-locale numbers.
double ToDouble(const std::string& text) {
    // "12px" gives 12 and "true" gives 0. The text "nan" gives NaN and "inf" an infinity, so
    // callers have to cope with both.
    return StrtodC(text.c_str(), nullptr);  // longest numeric prefix; none gives 0
}

// Truncation toward zero, kept inside the 32-bit range (a huge or NaN value
// would otherwise be undefined behaviour).
int32_t TruncateToInt32(double d) {
    // NaN has to be caught first: every ordering comparison with it is false, so it would slip
    // past both range tests into the cast. For other values, 3e9 becomes 2147483647 and -2.7
    // becomes -2.
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// The comparison is exact, so "Slider" with a capital gives None and the parser then drops the
// entry.
PropertyType TypeFromText(const std::string& t) {
    if (t == "label") return PropertyType::Label;
    if (t == "slider") return PropertyType::Slider;
    if (t == "checkbox") return PropertyType::Checkbox;
    if (t == "dropdown") return PropertyType::Dropdown;
    if (t == "color") return PropertyType::Color;
    if (t == "folderDropdown") return PropertyType::FolderDropdown;
    return PropertyType::None;
}

// A JSON string literal that the loader's string reader turns back into
// exactly `s`: quote and backslash escaped, line feed and tab as \n and \t
// (the reader decodes no other escape, so other bytes stay as they are).
std::string QuoteJsonString(const std::string& s) {
    // The two extra bytes are for the enclosing quotes; each escape adds one more. The three
    // characters a"b come out as "a\"b", six characters long.
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    out.push_back('"');
    return out;
}

// Scans from the top and returns the first match, or null when there is none. The pointer refers
// to the static table, so the caller has nothing to free.
const char* LookUpLabel(std::string_view text) {
    for (size_t i = 0; i < kLabelTranslationCount; ++i)
        if (platform::AsciiIEquals(text, kLabelTranslations[i].english)) return kLabelTranslations[i].chinese;
    return nullptr;
}

}  // namespace

// std::to_chars ignores the locale, which is why it is used here. Six significant digits with
// sign, point and exponent fit easily in 64 bytes, so the error code is not examined. The result
// has no terminator and is built from the pointer range. 100 gives "100", 0.25 gives "0.25" and
// 1234567 gives "1.23457e+06": digits beyond the sixth are rounded away, in saved files too.
std::string FormatG(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

double StrtodC(const char* s, char** end) {
    // Made once, on the first call, and kept for the life of the process, so later calls cost no
    // locale setup.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale ? strtod_l(s, end, cLocale) : std::strtod(s, end);
}

// Builds one record per top-level entry with a known type, in the order the split delivers them.
// Fields that an entry lacks keep the defaults of ThemeProperty, except where a case below chooses
// another.
std::vector<ThemeProperty> ParseThemeProperties(std::string_view text) {
    std::vector<ThemeProperty> list;
    std::string stripped = StripJsonComments(text);
    for (const JsonPair& pair : SplitTopLevelObject(stripped)) {
        ThemeProperty prop;
        prop.name = pair.key;
        std::string v;
        if (FindJsonValue(pair.body, "text", v)) prop.text = v;
        std::string typeText;
        if (!FindJsonValue(pair.body, "type", typeText)) typeText.clear();
        prop.type = TypeFromText(typeText);
        // Saving works from this list, so an entry dropped here is never rewritten and its text in
        // the file stays as it was.
        if (prop.type == PropertyType::None) continue;
        // `v` was already used for "text" and may still hold it when there is no "value", so each
        // case has to test hasValue before using it.
        bool hasValue = FindJsonValue(pair.body, "value", v);
        switch (prop.type) {
            case PropertyType::Label:
                // An empty "value" does not wipe out the label's "text".
                if (hasValue && !v.empty()) prop.text = v;
                break;
            case PropertyType::Slider: {
                std::string n;
                if (FindJsonValue(pair.body, "min", n)) prop.min = ToDouble(n);
                if (FindJsonValue(pair.body, "max", n)) prop.max = ToDouble(n);
                if (FindJsonValue(pair.body, "step", n)) prop.step = ToDouble(n);
                // Has to come after "min" is read, because min stands in for a missing value: with
                // "min" 5 and no "value" the number is 5. The number is not clamped, so it may lie
                // outside min and max.
                prop.number = hasValue ? ToDouble(v) : prop.min;
                break;
            }
            case PropertyType::Checkbox:
                // "True" ticks the box as well as "true"; other text such as "1", or no value,
                // leaves it unticked.
                prop.ticked = hasValue && platform::AsciiIEquals(v, "true");
                break;
            case PropertyType::Dropdown:
                prop.items = ReadJsonStringArray(pair.body, "items");
                // "2.9" selects index 2 and a missing value selects 0. The index is kept as read
                // and not compared with the number of items, so code that uses it has to check the
                // range, negative numbers included.
                prop.selectedIndex = hasValue ? TruncateToInt32(ToDouble(v)) : 0;
                break;
            case PropertyType::Color:
                prop.stringValue = hasValue ? v : std::string("#FFFFFF");
                break;
            case PropertyType::FolderDropdown: {
                // The file name, folder and filter are each optional and stay empty when absent;
                // the folder is kept apart from the name and joined to it only for the page.
                if (hasValue) prop.stringValue = v;
                std::string s;
                if (FindJsonValue(pair.body, "folder", s)) prop.folder = s;
                if (FindJsonValue(pair.body, "filter", s)) prop.filter = s;
                break;
            }
            // Not reached, since such entries were skipped above; it keeps the switch complete.
            case PropertyType::None:
                break;
        }
        list.push_back(std::move(prop));
    }
    return list;
}

namespace {

// Reads a properties file: never through a symbolic link (the page would be
// handed, and a save would copy into the theme, whatever file the link
// names) and never more than 1 MiB. A refusal gets a log line.
themes_io::ReadResult ReadPropertiesFile(const char* who, const std::string& path, std::string& bytes) {
    themes_io::ReadResult r = themes_io::ReadThemeFile(path, bytes, themes_io::LinkRule::Refuse);
    // Only these two refusals are logged, with `who` naming the calling function. Missing and
    // Failed go back to the caller without a line.
    if (r == themes_io::ReadResult::Link || r == themes_io::ReadResult::TooLarge)
        WriteLog(LogChannel::General, "%s: refused %s: %s", who, path.c_str(), themes_io::ReadResultText(r));
    return r;
}

}  // namespace

bool LoadThemeProperties(const std::string& path, std::vector<ThemeProperty>& list) {
    list.clear();
    std::string bytes, text;
    if (ReadPropertiesFile("LoadThemeProperties", path, bytes) != themes_io::ReadResult::Ok) return false;
    // Decoding drops a byte-order mark, stops at the first NUL byte and repairs invalid UTF-8. It
    // fails when nothing is left, so an empty file is reported like an unreadable one.
    if (!DecodeUtf8Text(bytes, text)) return false;
    list = ParseThemeProperties(text);
    return true;
}

std::string PropertyScriptLiteral(const ThemeProperty& p, char quote) {
    switch (p.type) {
        case PropertyType::Slider:
            // These values are caught before FormatG, which would print "nan" and "inf"; a script
            // would take those for undefined names.
            if (std::isnan(p.number)) return "NaN";
            if (std::isinf(p.number)) return p.number > 0 ? "Infinity" : "-Infinity";
            return FormatG(p.number);
        case PropertyType::Checkbox:
            return p.ticked ? "true" : "false";
        case PropertyType::Dropdown:
            return std::to_string(p.selectedIndex);
        case PropertyType::Color:
            return ScriptStringLiteral(p.stringValue, quote);
        case PropertyType::FolderDropdown:
            // The page gets a path relative to the theme: folder "img" and file "a.png" become the
            // literal img/a.png in quotes. With no folder the name stands alone, without a leading
            // slash.
            return ScriptStringLiteral(p.folder.empty() ? p.stringValue : p.folder + "/" + p.stringValue, quote);
        case PropertyType::Label:
        case PropertyType::None:
            break;
    }
    return {};
}

// Gives the text that goes after "value" in the file. Numbers, booleans and indices are bare JSON
// tokens, and only the string types get quotes.
std::string PropertyValueText(const ThemeProperty& p) {
    switch (p.type) {
        case PropertyType::Slider:
            return FormatG(p.number);
        case PropertyType::Checkbox:
            return p.ticked ? "true" : "false";
        case PropertyType::Dropdown:
            return std::to_string(p.selectedIndex);
        case PropertyType::Color:
        // Only the file name is written, unlike in PropertyScriptLiteral: the folder has its own
        // key, and a joined path would gain the folder again on the next load.
        case PropertyType::FolderDropdown:
            return QuoteJsonString(p.stringValue);
        case PropertyType::Label:
        case PropertyType::None:
            break;
    }
    return {};
}

int ApplyPropertyValues(std::string& text, const std::vector<ThemeProperty>& list) {
    std::vector<std::pair<std::string, std::string>> replacements;
    for (const ThemeProperty& p : list) {
        // Nothing the user can set is held in a label.
        if (p.type == PropertyType::Label || p.type == PropertyType::None) continue;
        // A string ending in a backslash would close with an escaped
        // backslash right before the quote, which the scanner's in-string
        // tracking takes for an escaped quote: the rest of the file would then
        // be misread. Such a value is not written.
        bool isString = p.type == PropertyType::Color || p.type == PropertyType::FolderDropdown;
        // The emptiness test has to precede back(), which needs at least one character. For a
        // skipped property the file keeps its old value, while the others are still written.
        if (isString && !p.stringValue.empty() && p.stringValue.back() == '\\') continue;
        replacements.emplace_back(p.name, PropertyValueText(p));
    }
    return ReplaceJsonValues(text, replacements);
}

// Reads the file afresh instead of writing out the list, so changes made to other parts of it
// since loading survive the save.
bool SaveThemeProperties(const std::string& path, const std::vector<ThemeProperty>& list) {
    std::string bytes;
    if (ReadPropertiesFile("SaveThemeProperties", path, bytes) != themes_io::ReadResult::Ok) return false;
    // The byte-order mark, if any, is set aside and written back first; every
    // other byte is kept as read except the replaced values.
    bool bom = bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::string text = bom ? bytes.substr(3) : bytes;
    // Follows the loader's rule that text ends at the first NUL: a file with nothing before it has
    // no properties to save. A file holding only the byte-order mark ends here too, as its three
    // bytes are already cut off.
    if (text.empty() || text[0] == '\0') return false;
    const std::string before = text;
    ApplyPropertyValues(text, list);
    // Compares the bytes instead of the replacement count, since a value may be replaced by
    // identical text. Leaving early spares the file a sync and a new modification time.
    if (text == before) return true;  // nothing changed: the file is left alone
    // The mark goes back in front only if it was there. ReplaceFile keeps the file's permission
    // bits, and its failure is this function's result.
    return themes_io::ReplaceFile(path, bom ? "\xEF\xBB\xBF" + text : text);
}

std::string TranslateLabel(std::string_view text) {
    if (text.empty()) return std::string(text);
    // The whole text is tried before the part in front of the parenthesis, because some table keys
    // contain one: "Fill (Stretch)" has its own entry and would otherwise be translated as "Fill"
    // with the English remainder kept.
    if (const char* zh = LookUpLabel(text)) return zh;
    size_t paren = text.find('(');
    // With the parenthesis at position 0 there is no base to look up.
    if (paren != std::string_view::npos && paren > 0) {
        std::string_view base = text.substr(0, paren);
        // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
        // return.
        while (!base.empty() && (base.back() == ' ' || (base.back() >= '\t' && base.back() <= '\r')))
            base.remove_suffix(1);
        // "Speed (x2)" is cut to "Speed " and trimmed to "Speed", giving "速度 (x2)". One space is
        // put in between even if the original had none, so "Speed(x2)" gives the same result.
        if (const char* zh = LookUpLabel(base)) return std::string(zh) + " " + std::string(text.substr(paren));
    }
    return std::string(text);
}

// The first match wins and ASCII case is ignored, so a later key that differs from an earlier one
// only in case would never be found. A key with a parenthesis is matched in full, including the
// spaces inside it. Several keys may share one translation, as "Scale" and "Zoom" do.
const LabelTranslation kLabelTranslations[] = {
    {"Intensity", "强度"},
    {"Speed", "速度"},
    {"Animation Speed", "动画速度"},
    {"Rotation Speed", "旋转速度"},
    {"Wind Speed", "风速"},
    {"Mouse Speed", "鼠标速度"},
    {"Movement Speed", "运动速度"},
    {"Speed Multiplier", "速度倍数"},
    {"Rainbow Speed", "彩虹速度"},
    {"Wave Speed", "波速"},
    {"Brightness", "亮度"},
    {"Contrast", "对比度"},
    {"Hue", "色相"},
    {"Saturation", "饱和度"},
    {"Gamma", "伽马"},
    {"Opacity", "不透明度"},
    {"Transparency", "透明度"},
    {"Hill Opacity", "山的不透明度"},
    {"Density", "密度"},
    {"Density Diffusion", "密度扩散"},
    {"Velocity Diffusion", "速度扩散"},
    {"Pressure", "压力"},
    {"Vorticity", "涡度"},
    {"Sim Resolution", "模拟分辨率"},
    {"Quality", "质量"},
    {"Performance", "性能"},
    {"Background", "背景"},
    {"Background Color", "背景颜色"},
    {"BG Color", "背景颜色"},
    {"Color", "颜色"},
    {"Color 1", "颜色 1"},
    {"Color 2", "颜色 2"},
    {"Color 3", "颜色 3"},
    {"Primary Color", "主色"},
    {"Secondary Color", "次色"},
    {"Foreground Color", "前景色"},
    {"Font Color", "字体颜色"},
    {"Colorful", "彩色"},
    {"Color Cycle", "颜色循环"},
    {"Rainbow", "彩虹"},
    {"Pattern", "图案"},
    {"Scale", "缩放"},
    {"Scaling", "缩放"},
    {"Zoom", "缩放"},
    {"Size", "尺寸"},
    {"Blur", "模糊"},
    {"Blur Quality", "模糊质量"},
    {"Blur Intensity", "模糊强度"},
    {"Bloom", "泛光"},
    {"Bloom Intensity", "泛光强度"},
    {"Bloom Threshold", "泛光阈值"},
    {"Sunrays", "光线"},
    {"Sunray Weight", "光线强度"},
    {"Glow", "发光"},
    {"Shading", "着色"},
    {"Lightning", "闪电"},
    {"Lightning Frequency", "闪电频率"},
    {"Panning", "平移"},
    {"Post Processing", "后期处理"},
    {"Post Effects", "后期效果"},
    {"Parallax", "视差"},
    {"Parallax Intensity", "视差强度"},
    {"Distortion", "扭曲"},
    {"Reflection", "反射"},
    {"Ambient", "环境光"},
    {"Diffuse", "漫反射"},
    {"Specular", "高光"},
    {"Slices", "切片"},
    {"Distance", "距离"},
    {"Splat Radius", "泼溅半径"},
    {"Random Splats", "随机泼溅"},
    {"Rain", "雨"},
    {"Rain Intensity", "雨量"},
    {"Snow", "雪"},
    {"Particles", "粒子"},
    {"Particle Count", "粒子数"},
    {"Wind", "风"},
    {"Force", "力"},
    {"Gravity", "重力"},
    {"Sky", "天空"},
    {"Stars", "星空"},
    {"Cloud", "云"},
    {"Clouds", "云"},
    {"Fog", "雾"},
    {"Water", "水"},
    {"Hill", "山"},
    {"Picture Frame", "相框"},
    {"Time", "时间"},
    {"Time of Day", "时段"},
    {"Date", "日期"},
    {"12 Hour", "12 小时制"},
    {"24 Hour", "24 小时制"},
    {"Month/Day Format", "月/日 格式"},
    {"Font", "字体"},
    {"Audio", "音频"},
    {"Audio Reactive", "音频响应"},
    {"Audio Visualiser", "音频可视化"},
    {"Audio Visualizer", "音频可视化"},
    {"Music", "音乐"},
    {"Volume", "音量"},
    {"Square", "方块"},
    {"Album Backdrop", "专辑背景"},
    {"Vertical", "竖向"},
    {"Horizontal", "横向"},
    {"Normal", "正常"},
    {"Direction", "方向"},
    {"Rotate", "旋转"},
    {"Rotation", "旋转"},
    {"Auto Rotate", "自动旋转"},
    {"Tilt", "倾斜"},
    {"Offset", "偏移"},
    {"Position", "位置"},
    {"Width", "宽度"},
    {"Height", "高度"},
    {"Depth", "深度"},
    {"Radius", "半径"},
    {"Length", "长度"},
    {"Sharpness", "锐度"},
    {"Smoothness", "平滑度"},
    {"FPS Lock", "锁定帧率"},
    {"30 Fps cap", "限 30 帧"},
    {"24 Fps cap", "限 24 帧"},
    {"60 Fps cap", "限 60 帧"},
    {"30FPS Lock", "锁定 30 帧"},
    {"60FPS Lock", "锁定 60 帧"},
    {"Theme", "主题"},
    {"Element", "元素"},
    {"Number", "数量"},
    {"Count", "数量"},
    {"Texture", "纹理"},
    {"Image", "图像"},
    {"Video", "视频"},
    {"Animation", "动画"},
    {"Movement", "运动"},
    {"Wave", "波浪"},
    {"Waves", "波浪"},
    {"Trail", "拖尾"},
    {"Bounce", "反弹"},
    {"Pulse", "脉冲"},
    {"Reverse", "反向"},
    {"Mode", "模式"},
    {"Style", "样式"},
    {"Effect", "效果"},
    {"Effects", "效果"},
    {"Variation", "变化"},
    {"Random", "随机"},
    {"Randomness", "随机度"},
    {"Seed", "种子"},
    {"Wallpaper", "壁纸"},
    {"Customize", "自定义"},
    {"Settings", "设置"},
    {"Options", "选项"},
    {"Advanced", "高级"},
    {"General", "常规"},
    {"About", "关于"},
    {"Debug", "调试"},
    {"Camera", "相机"},
    {"Lighting", "光照"},
    {"Shadow", "阴影"},
    {"Shadows", "阴影"},
    {"Reset", "重置"},
    {"Apply", "应用"},
    {"Save", "保存"},
    {"Cancel", "取消"},
    {"Enabled", "启用"},
    {"Disable", "禁用"},
    {"Disabled", "已禁用"},
    {"Show", "显示"},
    {"Hide", "隐藏"},
    {"On", "开"},
    {"Off", "关"},
    {"Auto", "自动"},
    {"None", "无"},
    {"Default", "默认"},
    {"Low", "低"},
    {"Medium", "中"},
    {"High", "高"},
    {"Very Low", "非常低"},
    {"Very High", "非常高"},
    {"Ultra", "极致"},
    {"Stretch", "拉伸"},
    {"Fill", "填充"},
    {"Fit", "适应"},
    {"Tile", "平铺"},
    {"Center", "居中"},
    {"Idle Seconds", "闲置秒数"},
    {"Mouse Trail", "鼠标拖尾"},
    {"Enable Sound", "启用声音"},
    {"Frame Style", "边框样式"},
    {"Fit Mode", "适配模式"},
    {"Cover (Crop)", "铺满(裁切)"},
    {"Fill (Stretch)", "拉伸"},
    {"Contain (Letterbox)", "完整(留黑边)"},
    {"Crop AI watermark (top-left)", "裁掉左上 AI 水印"},
    {"Play sound on click", "点击时播放声音"},
    {"Click Sound Volume", "点击声音音量"},
    {"Crossfade duration (ms)", "淡入淡出时长(毫秒)"},
    {"Settle after action (ms)", "动作后稳定时长(毫秒)"},
    {"Cooldown between actions (ms)", "动作间冷却时间(毫秒)"},
    {"Left/Right zone (%)", "左/右触发区(%)"},
    {"Idle Start", "Idle 起点"},
    {"Idle End", "Idle 终点"},
    {"Watch Start", "Watch 起点"},
    {"Watch End", "Watch 终点"},
    {"Alert Start", "Alert 起点"},
    {"Alert End", "Alert 终点"},
    {"Purr Start", "Purr 起点"},
    {"Purr End", "Purr 终点"},
    {"Play Start", "Play 起点"},
    {"Play End", "Play 终点"},
    {"Circle", "圆形"},
    {"Card", "卡片"},
    {"Fullscreen", "全屏"},
};
// Computed here because the header declares the array without a length, so sizeof works only where
// the entries are visible. It follows the table when rows are added or removed.
const size_t kLabelTranslationCount = sizeof kLabelTranslations / sizeof kLabelTranslations[0];
