// OnUiMessage against a main window whose state lives in memory: every
// action's effect on the window's members, the notices it sends and what it
// asks of the desktop.
#include <gtest/gtest.h>

#include "mainwindow/ui_gallery.h"
#include "mainwindow/ui_protocol.h"
#include "mainwindow/ui_support.h"
#include "platform/web/webview.h"
#include "themes/settings.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
using ui_test::UiFixture;

// Requests that only read state are dropped until the page has said ready, not kept for later: the
// first Take after ready holds exactly the two start notices, so none of the three earlier
// requests was answered late. Take also empties the list, which is why each later count starts
// from zero.
TEST(UiDispatch, ReadyGatesTheReadNotices) {
    UiFixture f;
    f.Send(R"({"action":"settings"})");
    f.Send(R"({"action":"monitor"})");
    f.Send(R"({"action":"menu","idx":0,"cmd":"about"})");
    EXPECT_TRUE(f.Take().empty());

    f.Send(R"({"action":"ready"})");
    EXPECT_TRUE(f.dlg->m_uiReady);
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 2u);
    // rfind with position 0 is a starts-with check. Only the head of the notice is fixed here; the
    // rest of the list is not compared.
    EXPECT_EQ(
        notices[0].rfind(R"({"type":"themes","items":[{"idx":0,"title":"主题 alpha","author":"作者","cat":"全部",)", 0),
        0u)
        << notices[0];
    EXPECT_NE(notices[0].find(R"({"idx":2,"title":"主题 gamma")"), std::string::npos);
    // No theme is applied in a new fixture, and -1 is how that is told to the page.
    EXPECT_EQ(notices[1], R"({"type":"selected","idx":-1})");

    // A reloaded page says ready again and gets both again.
    f.dlg->m_appliedIndex = 1;
    f.Send(R"({"action":"ready"})");
    notices = f.Take();
    ASSERT_EQ(notices.size(), 2u);
    // The second ready reads m_appliedIndex anew, so the page gets 1 and not the -1 it was sent
    // the first time.
    EXPECT_EQ(notices[1], R"({"type":"selected","idx":1})");

    // The same request as at the top, now answered. The whole text is compared, so key order and
    // the form of numbers and booleans are fixed too.
    f.Send(R"({"action":"settings"})");
    notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0],
        R"({"type":"open-settings","values":{"autostart":true,"pauseMax":true,"pauseFocus":false,)"
        R"("interactive":false,"volume":100,"maxFps":0,"onBattery":1,"pauseLocked":true,"pauseCoveredOnly":false}})");
}

// The status text is the witness here. An accepted index reaches ApplyTheme, which leaves an error
// text because the page is missing; a refused request leaves the text empty.
TEST(UiDispatch, ApplyChecksTheIndexAndItsForm) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // Theme 1's entry page is gone: ApplyTheme ran with that index and says so.
    f.Send(R"({"action" : "apply" , "idx" : 1})");
    EXPECT_EQ(f.dlg->StatusText(), "找不到主题入口 HTML");
    // Cleared once for the whole loop. A text written by any of the refused requests would stay
    // and fail the check for that request.
    f.dlg->SetStatusText("");
    // In order: a quoted number, an index below zero, one past the end (three themes, so 0 to 2
    // are valid), no index, and an action name in the wrong case.
    for (const char* req :
         {R"({"action":"apply","idx":"1"})", R"({"action":"apply","idx":-1})", R"({"action":"apply","idx":3})",
          R"({"action":"apply"})", R"({"action":"Apply","idx":1})"}) {
        f.Send(req);
        EXPECT_EQ(f.dlg->StatusText(), "") << req;
    }
    // The failed apply of theme 1 must not mark it as applied either.
    EXPECT_EQ(f.dlg->m_appliedIndex, -1);
}

TEST(UiDispatch, MenuSetsTheMenuIndexFirst) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // A valid leftover index. If a menu request without idx kept it, the remove below would delete
    // theme 2; instead the missing idx is stored as -1 and the command finds no theme.
    f.dlg->m_menuIndex = 2;
    f.Send(R"({"action":"menu","cmd":"remove"})");
    EXPECT_EQ(f.dlg->m_menuIndex, -1);
    EXPECT_EQ(f.dlg->m_themes.size(), 3u);
    EXPECT_TRUE(f.shell->trashed.empty());
    EXPECT_TRUE(f.Take().empty());

    // The index is stored before the command is looked at, so even an unknown command moves it to
    // 1.
    f.Send(R"({"action":"menu","idx":1,"cmd":"bogus"})");
    EXPECT_EQ(f.dlg->m_menuIndex, 1);
    f.Send(R"({"action":"menu","idx":1,"cmd":"apply"})");
    EXPECT_EQ(f.dlg->StatusText(), "找不到主题入口 HTML");

    f.Send(R"({"action":"menu","idx":0,"cmd":"openLocation"})");
    f.Send(R"({"action":"menu","idx":0,"cmd":"copyPath"})");
    ASSERT_EQ(f.shell->opened.size(), 1u);
    // The test shell records a folder with "path:" in front and a web address as it is, so the two
    // kinds of opening can be told apart.
    EXPECT_EQ(f.shell->opened[0], "path:" + f.dlg->m_themes[0].folderPath);
    ASSERT_EQ(f.shell->clipboard.size(), 1u);
    EXPECT_EQ(f.shell->clipboard[0], f.dlg->m_themes[0].entryPath);
    EXPECT_EQ(f.dlg->StatusText(), "已复制 HTML 路径到剪贴板");

    // Without a clipboard there is no status text.
    f.dlg->SetStatusText("");
    // The text was cleared first because the successful copy above left the very text that must
    // not appear now.
    f.shell->clipboardWorks = false;
    f.Send(R"({"action":"menu","idx":0,"cmd":"copyPath"})");
    EXPECT_EQ(f.dlg->StatusText(), "");
    // Out of range: nothing at all.
    f.Send(R"({"action":"menu","idx":7,"cmd":"openLocation"})");
    // Still the one folder opened earlier; index 7 is past the three themes.
    EXPECT_EQ(f.shell->opened.size(), 1u);
}

// An about-link request carries no address, only which link was clicked. The target is looked up
// in the theme whose about view was opened last, so the order of requests matters: about first,
// then about-link.
TEST(UiDispatch, AboutViewAndItsLinks) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    f.Send(R"({"action":"menu","idx":0,"cmd":"about"})");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    // Empty fields such as desc and preview are sent as empty strings, not left out.
    EXPECT_EQ(notices[0],
              "{\"type\":\"open-about\",\"themeIdx\":0,\"title\":\"主题 alpha\",\"author\":\"作者\",\"desc\":\"\","
              "\"contact\":\"https://example.com/a\",\"dir\":\"" +
                  f.dlg->m_themes[0].folderPath + "\",\"preview\":\"\"}");
    f.Send(R"({"action":"about-link","which":"contact"})");
    f.Send(R"({"action":"about-link","which":"dir"})");
    f.Send(R"({"action":"about-link","which":"other"})");
    f.Send(R"({"action":"about-link"})");
    // Four clicks, two openings: an unknown "which" and a missing one open nothing.
    ASSERT_EQ(f.shell->opened.size(), 2u);
    EXPECT_EQ(f.shell->opened[0], "https://example.com/a");
    EXPECT_EQ(f.shell->opened[1], "path:" + f.dlg->m_themes[0].folderPath);

    // A contact that names a local program is never opened; an empty contact
    // does not fall back to the folder.
    f.shell->opened.clear();
    f.Send(R"({"action":"menu","idx":1,"cmd":"about"})");
    f.Send(R"({"action":"about-link","which":"contact"})");
    f.Send(R"({"action":"menu","idx":2,"cmd":"about"})");
    f.Send(R"({"action":"about-link","which":"contact"})");
    EXPECT_TRUE(f.shell->opened.empty());
}

// No ready is sent here: opening an address does not depend on it, unlike the notices.
TEST(UiDispatch, OpenUrlOpensOnlyWebAndMailAddresses) {
    UiFixture f;
    // The javascript entry needs the delimiter J because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    for (const char* req :
         {R"({"action":"open-url","url":"https://example.com/x?a=1"})",
          R"({"action":"open-url","url":"mailto:me@example.com"})",
          R"({"action":"open-url","url":"file:///etc/passwd"})", R"({"action":"open-url","url":"/usr/bin/xterm"})",
          R"J({"action":"open-url","url":"javascript:alert(1)"})J", R"({"action":"open-url","url":""})",
          R"({"action":"open-url"})"})
        f.Send(req);
    ASSERT_EQ(f.shell->opened.size(), 2u);
    EXPECT_EQ(f.shell->opened[0], "https://example.com/x?a=1");
    EXPECT_EQ(f.shell->opened[1], "mailto:me@example.com");
}

// Applied, menu and editor indexes are positions in m_themes, so removing an entry has to move or
// clear them. Here gamma is applied at 2; removing position 0 shifts it to 1.
TEST(UiDispatch, RemoveKeepsTheSelectionOnTheSameTheme) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // Copied before the removal, since m_themes[0] is beta afterwards.
    const std::string alphaDir = f.dlg->m_themes[0].folderPath;
    f.dlg->m_appliedIndex = 2;
    f.Send(R"({"action":"menu","idx":0,"cmd":"remove"})");
    EXPECT_FALSE(std::filesystem::exists(alphaDir));
    ASSERT_EQ(f.dlg->m_themes.size(), 2u);
    EXPECT_EQ(f.dlg->m_themes[0].folderName, "beta");
    EXPECT_EQ(f.dlg->m_appliedIndex, 1);  // still gamma
    // The position it held now belongs to another theme, so it is cleared and a later command
    // cannot hit the wrong one.
    EXPECT_EQ(f.dlg->m_menuIndex, -1);
    EXPECT_EQ(f.dlg->StatusText(), "已删除主题(已移入回收站)。当前 2 个主题。");
    auto notices = f.Take();
    // The new list goes out first, then the selection, whose index only makes sense against that
    // list.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].find("主题 alpha"), std::string::npos);
    EXPECT_EQ(notices[1], R"({"type":"selected","idx":1})");

    // Removing the applied theme stops the wallpaper and clears the mark.
    f.shell->trashFails = true;
    // Index 1 is gamma, the applied theme. The trash fails this time, yet the theme still leaves
    // the list; only the status text differs.
    f.Send(R"({"action":"menu","idx":1,"cmd":"remove"})");
    EXPECT_EQ(f.dlg->m_appliedIndex, -1);
    EXPECT_EQ(f.dlg->StatusText(), "已从列表移除(文件删除失败或不存在)。当前 1 个主题。");
    notices = f.Take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], R"({"type":"selected","idx":-1})");

    // A folder that is already gone is not handed to the trash at all.
    std::filesystem::remove_all(f.dlg->m_themes[0].folderPath);
    // Emptied so that the check below speaks for this removal alone.
    f.shell->trashed.clear();
    f.Send(R"({"action":"menu","idx":0,"cmd":"remove"})");
    EXPECT_TRUE(f.shell->trashed.empty());
    EXPECT_TRUE(f.dlg->m_themes.empty());
    EXPECT_EQ(f.dlg->StatusText(), "已从列表移除(文件删除失败或不存在)。当前 0 个主题。");
}

TEST(UiDispatch, StopClearsTheMark) {
    UiFixture f;
    f.Send(R"({"action":"stop"})");  // not ready: no notice, still cleared
    EXPECT_TRUE(f.Take().empty());
    f.Send(R"({"action":"ready"})");
    f.Take();
    f.dlg->m_appliedIndex = 2;
    // Any text will do; it only has to differ from the one stop sets.
    f.dlg->SetStatusText("x");
    f.Send(R"({"action":"stop"})");
    EXPECT_EQ(f.dlg->m_appliedIndex, -1);
    // The status line no longer claims what was applied.
    EXPECT_EQ(f.dlg->StatusText(), "已停止动态壁纸");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], R"({"type":"selected","idx":-1})");
}

TEST(UiDispatch, SaveSettingsTakesOnlyWhatWasSent) {
    UiFixture f;
    // The places the window saves to, so the test can read the configuration and the autostart
    // state back from disk.
    const SettingsPlace place{f.root / "program", f.root / "program/screen", f.root / "autostart"};
    f.Send(R"({"action":"save-settings","volume":30})");
    EXPECT_EQ(f.dlg->m_settings.DefaultVolume, 30);
    EXPECT_EQ(f.dlg->m_settings.PauseOnMaximize, 1);
    EXPECT_EQ(f.dlg->m_settings.AutoStart, 1);
    EXPECT_EQ(f.dlg->m_volumeSlider.GetPos(), 30);
    EXPECT_EQ(f.dlg->StatusText(), "设置已保存");
    // Only the volume was sent, but the file is expected to hold the other settings too, with the
    // values they had.
    const std::string ini = ReadFile(GetConfigPath(place));
    for (const char* key : {"AutoStart=1", "PauseOnMaximize=1", "PauseOnFocus=0", "PauseCoveredOnly=0", "Interactive=0",
                            "DefaultVolume=30"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << " in " << ini;
    EXPECT_TRUE(IsAutoStartEnabled(place));

    // A quoted boolean is no boolean; real ones switch.
    f.Send(R"({"action":"save-settings","autostart":"false","pauseFocus":true,"interactive":true,)"
           R"("pauseCoveredOnly":true})");
    // Each key is judged on its own: the quoted autostart is ignored while the valid switches in
    // the same request are taken.
    EXPECT_EQ(f.dlg->m_settings.AutoStart, 1);
    EXPECT_EQ(f.dlg->m_settings.PauseOnFocus, 1);
    EXPECT_EQ(f.dlg->m_settings.PauseCoveredOnly, 1);
    EXPECT_NE(ReadFile(GetConfigPath(place)).find("PauseCoveredOnly=1"), std::string::npos);
    EXPECT_EQ(f.dlg->m_settings.Interactive, 1);
    // Saving also moves the controls of the main window, so they agree with the stored settings.
    EXPECT_TRUE(f.dlg->m_mouseCheck.GetCheck());
    f.Send(R"({"action":"save-settings","autostart":false})");
    EXPECT_EQ(f.dlg->m_settings.AutoStart, 0);
    EXPECT_FALSE(IsAutoStartEnabled(place));

    // 150 is stored and written as sent; the slider holds at most 100.
    f.Send(R"({"action":"save-settings","volume":150})");
    EXPECT_EQ(f.dlg->m_settings.DefaultVolume, 150);
    EXPECT_EQ(f.dlg->m_volumeSlider.GetPos(), 100);
    EXPECT_NE(ReadFile(GetConfigPath(place)).find("DefaultVolume=150"), std::string::npos);

    // The frame-rate cap and the power rules: a cap the settings do not
    // offer and a battery rule out of range read as their defaults.
    f.Send(R"({"action":"save-settings","maxFps":30,"onBattery":2,"pauseLocked":false})");
    // The three numbers are maxFps, onBattery and pauseLocked.
    EXPECT_EQ(f.dlg->Power().Settings(), (PowerSettings{30, 2, 0}));
    EXPECT_EQ(LoadPowerSettings(place), (PowerSettings{30, 2, 0}));
    f.Send(R"({"action":"save-settings","maxFps":24,"onBattery":7})");
    // An invalid number falls back to the default (24 becomes 0, 7 becomes 1) and does not keep
    // the earlier 30 and 2. This differs from a value of the wrong type, which leaves the setting
    // alone. pauseLocked was not sent and stays 0.
    EXPECT_EQ(f.dlg->Power().Settings(), (PowerSettings{0, 1, 0}));

    // The saves above all worked without ready; only the settings notice needs it.
    f.Send(R"({"action":"ready"})");
    f.Take();
    f.Send(R"({"action":"settings"})");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0],
        R"({"type":"open-settings","values":{"autostart":false,"pauseMax":true,"pauseFocus":true,)"
        R"("interactive":true,"volume":150,"maxFps":0,"onBattery":1,"pauseLocked":false,"pauseCoveredOnly":true}})");
}

// The index counts from 0 and the status text from 1, so index 1 reads as monitor 2. The value -1
// means all monitors and is valid here, while for apply it is refused.
TEST(UiDispatch, SaveMonitorSetsTheTarget) {
    UiFixture f;
    f.Send(R"({"action":"save-monitor","index":1})");
    EXPECT_EQ(f.dlg->m_monitorTarget, 1);
    EXPECT_EQ(f.dlg->StatusText(), "目标:显示器 2");
    f.Send(R"({"action":"save-monitor","index":"x"})");
    EXPECT_EQ(f.dlg->m_monitorTarget, 1);
    f.Send(R"({"action":"save-monitor","index":-1})");
    EXPECT_EQ(f.dlg->m_monitorTarget, -1);
    EXPECT_EQ(f.dlg->StatusText(), "目标:全部显示器");
    // A theme marked as applied but without players is not applied again.
    f.dlg->m_appliedIndex = 0;
    f.Send(R"({"action":"save-monitor","index":0})");
    EXPECT_EQ(f.dlg->StatusText(), "目标:显示器 1");
}

// The handlers read the state of their control, so each control is set first and its handler
// called after.
TEST(UiDispatch, LiveSwitchesSetTheirStatusTexts) {
    UiFixture f;
    f.dlg->m_mouseCheck.SetCheck(true);
    f.dlg->OnMouseCheckClicked();
    EXPECT_EQ(f.dlg->StatusText(), "鼠标交互:开");
    f.dlg->m_mouseCheck.SetCheck(false);
    f.dlg->OnMouseCheckClicked();
    EXPECT_EQ(f.dlg->StatusText(), "鼠标交互:关");
    f.dlg->m_volumeSlider.SetPos(35);
    f.dlg->OnVolumeSliderMoved();
    EXPECT_EQ(f.dlg->StatusText(), "音量:35%");
    // Moving the slider changes the volume for now; the saved default stays at 100 until the
    // settings are saved.
    EXPECT_EQ(f.dlg->m_settings.DefaultVolume, 100);
}

// The comment line is not plain JSON, so the parser has to accept it and the save has to keep it.
// The order of the entries gives the idx used in prop-change: speed 0, on 1, note 2, tint 3. The
// label has no text of its own, only a value.
constexpr const char* kPropsFile = R"({
  // speed of the scene
  "speed": { "type": "slider", "text": "Speed", "min": 0, "max": 10, "step": 0.5, "value": 2.5 },
  "on": { "type": "checkbox", "text": "Enable", "value": false },
  "note": { "type": "label", "value": "Hello" },
  "tint": { "type": "color", "text": "Color", "value": "#112233" }
})";

TEST(UiDispatch, PropertiesEditorOpensChangesSavesAndCancels) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // No properties file: a message box, no notice, no editor.
    f.Send(R"({"action":"menu","idx":0,"cmd":"customize"})");
    ASSERT_EQ(f.shell->messages.size(), 1u);
    EXPECT_EQ(f.shell->messages[0], "该主题没有 LivelyProperties.json,无可调参数。");
    EXPECT_TRUE(f.Take().empty());
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);

    const std::string path = f.dlg->m_themes[2].folderPath + "/LivelyProperties.json";
    // The file now exists but is empty, which gives the parse message and not the one for a
    // missing file.
    WriteFile(path, "");
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    ASSERT_EQ(f.shell->messages.size(), 2u);
    EXPECT_EQ(f.shell->messages[1], "解析 LivelyProperties.json 失败。");

    WriteFile(path, kPropsFile);
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    // Still two: the successful opening shows no message box.
    EXPECT_EQ(f.shell->messages.size(), 2u);
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), 2);
    EXPECT_EQ(f.dlg->Editor().Path(), path);
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    // Labels pass through the translation, as "Speed" shows. The other expected texts call
    // TranslateLabel themselves, so the test holds whether or not a label has a translation. The
    // label entry shows its value as text and carries no value key.
    EXPECT_EQ(notices[0],
              R"({"type":"open-properties","title":"自定义参数 — 主题 gamma","themeIdx":2,"themeDir":"gamma","props":[)"
              R"({"name":"speed","text":"速度","type":"slider","min":0,"max":10,"step":0.5,"value":2.5},)"
              R"({"name":"on","text":")" +
                  TranslateLabel("Enable") +
                  R"(","type":"checkbox","value":false},)"
                  R"({"name":"note","text":")" +
                  TranslateLabel("Hello") +
                  R"(","type":"label"},)"
                  R"({"name":"tint","text":")" +
                  TranslateLabel("Color") + R"(","type":"color","value":"#112233"}]})");

    // Changes by type; a value of the wrong form leaves the property.
    f.Send(R"({"action":"prop-change","idx":0,"value":"7"})");
    EXPECT_EQ(f.dlg->Editor().Values()[0].number, 2.5);
    f.Send(R"({"action":"prop-change","idx":0,"value": 7.25})");
    EXPECT_EQ(f.dlg->Editor().Values()[0].number, 7.25);
    // NaN is not a JSON number, so the 7.25 set just before has to survive.
    f.Send(R"({"action":"prop-change","idx":0,"value":NaN})");
    EXPECT_EQ(f.dlg->Editor().Values()[0].number, 7.25);
    f.Send(R"({"action":"prop-change","idx":1,"value":true})");
    EXPECT_TRUE(f.dlg->Editor().Values()[1].ticked);
    f.Send(R"({"action":"prop-change","idx":3,"value":"#a\"b"})");
    // The escaped quote is decoded, and the text is stored although it is no colour: only its
    // being a string is checked.
    EXPECT_EQ(f.dlg->Editor().Values()[3].stringValue, "#a\"b");
    // Index 9 is past the four properties, and the next request has no index. Neither changes
    // anything, and prop-change sends no notice in any case above.
    f.Send(R"({"action":"prop-change","idx":9,"value":1})");
    f.Send(R"({"action":"prop-change","value":1})");
    EXPECT_TRUE(f.Take().empty());

    // Cancel keeps the file; save writes it and closes the editor.
    const std::string before = ReadFile(path);
    // Edits live in the editor's memory until prop-save, so cancelling only has to drop them.
    f.Send(R"({"action":"prop-cancel"})");
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);
    EXPECT_TRUE(f.dlg->Editor().Values().empty());
    EXPECT_EQ(ReadFile(path), before);

    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Send(R"({"action":"prop-change","idx":0,"value":4})");
    f.Send(R"({"action":"prop-save"})");
    EXPECT_EQ(f.dlg->StatusText(), "自定义参数已保存");
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);
    const std::string saved = ReadFile(path);
    // The number is written as 4, without decimals, in place of 2.5, and the text around it keeps
    // its spacing.
    EXPECT_NE(saved.find("\"value\": 4 }"), std::string::npos) << saved;
    EXPECT_NE(saved.find("// speed of the scene"), std::string::npos);
    f.dlg->SetStatusText("");
    // With the editor closed there is nothing to save, so the cleared status text stays empty.
    f.Send(R"({"action":"prop-save"})");
    EXPECT_EQ(f.dlg->StatusText(), "");
}

// The editor remembers its theme by position. Removing an earlier theme moves it from 2 to 1;
// removing the edited theme itself drops the values, which would otherwise belong to whatever
// theme took that position.
TEST(UiDispatch, RemovingTheEditedThemeClosesTheEditor) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    WriteFile(f.dlg->m_themes[2].folderPath + "/LivelyProperties.json", kPropsFile);
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Send(R"({"action":"menu","idx":0,"cmd":"remove"})");
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), 1);  // follows gamma down the list
    f.Send(R"({"action":"menu","idx":1,"cmd":"remove"})");
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);
    EXPECT_TRUE(f.dlg->Editor().Values().empty());
}

// A message box runs while its request is still being handled, and the page can send more
// meanwhile. Theme 1 has no properties file, so customize opens a box, and the callback sends the
// second request from inside it.
TEST(UiDispatch, RequestsDuringAMessageBoxWaitTheirTurn) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // A value no correct run produces: if the box never opened, it would still be 99 and the check
    // would fail.
    size_t seenDuringBox = 99;
    f.shell->duringMessageBox = [&] {
        f.Send(R"({"action":"menu","idx":0,"cmd":"about"})");
        // Reads the list directly, so the notices stay there for the Take below.
        seenDuringBox = f.notices.size();
    };
    f.Send(R"({"action":"menu","idx":1,"cmd":"customize"})");
    EXPECT_EQ(seenDuringBox, 0u);
    // The about request was held back, not lost: its notice arrives once the first request has
    // finished.
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind(R"({"type":"open-about","themeIdx":0,)", 0), 0u);
}

// Covers empty text, broken JSON, an action that is not a string, an unknown action, and
// well-formed requests that must leave the window as it was. The checks go through what a request
// could touch: notices, the ready flag, the list, openings and the status text.
TEST(UiDispatch, MalformedAndLaterIssueRequestsChangeNothing) {
    UiFixture f;
    for (const char* req : {"", "{", "not json", R"({"action":5})", R"({"action":"nope","idx":1})",
                            R"({"action":"track","type":"x","data":{"a":{"b":1}}})", R"({"action":"track","type":""})",
                            R"({"action":"user-context","user_id":5,"token":"secret"})",
                            R"({"action":"design-vault-delete","videoUrl":"http://127.0.0.1/v.mp4"})"})
        f.Send(req);
    EXPECT_TRUE(f.Take().empty());
    EXPECT_FALSE(f.dlg->m_uiReady);
    EXPECT_EQ(f.dlg->m_themes.size(), 3u);
    EXPECT_TRUE(f.shell->opened.empty());
    EXPECT_EQ(f.dlg->StatusText(), "");
}

// Like the other notices, the filter is sent only once the page is ready. Quotes in the query are
// escaped, so the notice stays valid JSON.
TEST(UiDispatch, SearchFilterNotice) {
    UiFixture f;
    f.dlg->OnSearchChanged("x");
    EXPECT_TRUE(f.Take().empty());
    f.Send(R"({"action":"ready"})");
    f.Take();
    f.dlg->OnSearchChanged("星 \"空\"");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], R"({"type":"filter","q":"星 \"空\""})");
}

}  // namespace

namespace {

// The monitor picker lists the X server's monitors in their order; monitors
// without a model name are called 显示器, with the monitor's own name after it
// so that the two can be told apart.
TEST(UiDispatchMonitors, PickerListsTheRealMonitors) {
    // Made before the fixture so that the window finds this server, and destroyed after it. The
    // 1280 pixels are split between two monitors, which gives each the width of 640 expected
    // below.
    testing_support::XServer x(1280, 720, 2);
    ui_test::UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    // A single target gives its index as selected and "all" as false.
    f.dlg->m_monitorTarget = 1;
    f.Send(R"({"action":"monitor"})");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              R"x({"type":"open-monitor","monitors":[{"name":"显示器 (M1)","w":640,"h":720,"primary":true},)x"
              R"x({"name":"显示器 (M2)","w":640,"h":720,"primary":false}],"selected":1,"all":false})x");
}

}  // namespace
