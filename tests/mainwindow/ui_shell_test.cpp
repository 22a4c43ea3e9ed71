// The real desktop shell services: trash, clipboard, the default handler and
// the modal message. GLib reads the user's folders once per process, so the
// checks run in a child copy of this test program started with a sandboxed
// environment (private data, config and home folders, its own X server).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/shell.h"
#include "platform/desktop/toolkit.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::WaitUntil;
using testing_support::WriteFile;

const char* ChildEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs only inside the child started below.
TEST(UiShellChild, Run) {
    if (!std::getenv("UI_SHELL_CHILD")) GTEST_SKIP() << "runs as the child of UiShell.RealDesktopServices";
    const std::string work = ChildEnv("UI_SHELL_WORK");
    const std::string data = ChildEnv("XDG_DATA_HOME");
    ASSERT_TRUE(platform::InitToolkit(nullptr, nullptr));
    platform::Shell& shell = platform::DesktopShell();

    // Trash: the folder leaves its place and can be restored from the
    // freedesktop trash; a missing path is refused with a reason.
    fs::create_directories(work + "/theme-x/imgs");
    WriteFile(work + "/theme-x/index.html", "<html></html>");
    std::string error;
    EXPECT_TRUE(shell.MoveToTrash(work + "/theme-x", &error)) << error;
    EXPECT_FALSE(fs::exists(work + "/theme-x"));
    EXPECT_TRUE(fs::exists(data + "/Trash/files/theme-x/index.html"));
    EXPECT_TRUE(fs::exists(data + "/Trash/info/theme-x.trashinfo"));
    error.clear();
    EXPECT_FALSE(shell.MoveToTrash(work + "/never-there", &error));
    EXPECT_FALSE(error.empty());

    // Clipboard: another client reading CLIPBOARD gets the text.
    const std::string path = "/主题/壁纸 一/index.html";
    ASSERT_TRUE(shell.CopyTextToClipboard(path));
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), path);
    g_free(text);

    // Default handler: addresses and folders reach the handler registered
    // for their scheme or type (a script of the test's own).
    const std::string out = work + "/opened.txt";
    EXPECT_TRUE(shell.OpenUri("http://127.0.0.1:9/page?a=1&b=2"));
    fs::create_directories(work + "/folder with space");
    EXPECT_TRUE(shell.OpenPath(work + "/folder with space"));
    // GIO hands a local folder to the handler as its path.
    const std::string folderLine = work + "/folder with space\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(out).find(folderLine) != std::string::npos; }, 10s)) << ReadFile(out);
    const std::string opened = ReadFile(out);
    EXPECT_NE(opened.find("http://127.0.0.1:9/page?a=1&b=2\n"), std::string::npos) << opened;
    EXPECT_EQ(platform::FileUriFromPath(work + "/folder with space"), "file://" + work + "/folder%20with%20space");

    // The message: modal, with its text and caption, until OK is pressed.
    struct Seen {
        std::string text, title, shot;
    } seen;
    seen.shot = ChildEnv("UI_SHELL_SHOT");
    g_timeout_add(
        300,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<Seen*>(p);
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
                GtkWidget* dialog = GTK_WIDGET(l->data);
                gchar* t = nullptr;
                g_object_get(dialog, "text", &t, nullptr);
                s->text = t ? t : "";
                g_free(t);
                s->title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
                if (!s->shot.empty()) {
                    while (gtk_events_pending()) gtk_main_iteration();
                    std::string cmd = "import -window root '" + s->shot + "' 2>/dev/null";
                    if (std::system(cmd.c_str()) != 0) s->shot.clear();
                }
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
                g_list_free(tops);
                return G_SOURCE_REMOVE;
            }
            g_list_free(tops);
            return G_SOURCE_CONTINUE;
        },
        &seen);
    shell.ShowMessageBox(nullptr, "该主题没有 LivelyProperties.json,无可调参数。", "Vantrel桌面 — Vantrel Desktop");
    EXPECT_EQ(seen.text, "该主题没有 LivelyProperties.json,无可调参数。");
    EXPECT_EQ(seen.title, "Vantrel桌面 — Vantrel Desktop");
}

TEST(UiShell, RealDesktopServices) {
    testing_support::XServer x(800, 600);
    testing_support::Sandbox sandbox;
    const std::string work = sandbox.dir() / "work";
    fs::create_directories(work);
    const std::string data = sandbox.dir() / "data";
    const std::string config = sandbox.dir() / "config";
    fs::create_directories(data + "/applications");

    // A handler of our own for web addresses and folders: it writes what it
    // was asked to open.
    const std::string handler = work + "/handler.sh";
    WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + work + "/opened.txt'\n");
    chmod(handler.c_str(), 0755);
    WriteFile(data + "/applications/kvs-test-open.desktop",
              "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + handler +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\nNoDisplay=true\n");
    WriteFile(config + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=kvs-test-open.desktop\n"
              "x-scheme-handler/https=kvs-test-open.desktop\ninode/directory=kvs-test-open.desktop\n");

    auto env = sandbox.Env();
    env["UI_SHELL_CHILD"] = "1";
    env["UI_SHELL_WORK"] = work;
    const std::string shot = std::string(SCREEN_BINARY_DIR) + "/shots/ui_message_box.png";
    fs::create_directories(fs::path(shot).parent_path());
    env["UI_SHELL_SHOT"] = shot;
    env["XDG_DATA_DIRS"] = data + ":/usr/share";
    const std::string log = work + "/child.log";
    testing_support::Process child({"/proc/self/exe", "--gtest_filter=UiShellChild.Run"}, env, log);
    auto rc = child.Wait(60s);
    ASSERT_TRUE(rc.has_value()) << "child did not finish";
    EXPECT_EQ(*rc, 0) << ReadFile(log);
    EXPECT_EQ(ReadFile(log).find("[  SKIPPED ]"), std::string::npos) << ReadFile(log);
}

}  // namespace
