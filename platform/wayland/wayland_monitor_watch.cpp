#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_session.h"

namespace platform::wayland {

namespace {

// wl_output globals that come and go, and the new facts (wl_output/xdg-output
// done) of those that stay, on a connection of our own.
class OutputEvents final : public MonitorEvents {
public:
    explicit OutputEvents(std::function<void()> onEvent) : m_onEvent(std::move(onEvent)) {}
    ~OutputEvents() override {
        if (m_watch) g_source_remove(m_watch);
        m_outputs.reset();  // its objects go before the connection
        if (m_registry) wl_registry_destroy(m_registry);
        if (m_wl) wl_display_disconnect(m_wl);
    }
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    bool Start() {
        m_wl = wl_display_connect(nullptr);
        if (!m_wl) return false;
        m_outputs = std::make_unique<OutputSet>();
        m_outputs->onChange = [this] {
            if (!m_ready) return;
            try {
                m_onEvent();
            } catch (...) {
            }
        };
        m_registry = wl_display_get_registry(m_wl);
        wl_registry_add_listener(m_registry, &kRegistry, this);
        // Globals, the outputs' facts, then their logical rectangles: what
        // is there now is the start, not a change.
        bool ok = wl_display_roundtrip(m_wl) >= 0 && wl_display_roundtrip(m_wl) >= 0;
        m_outputs->BindLogical();
        ok = ok && wl_display_roundtrip(m_wl) >= 0;
        if (!ok) return false;
        m_watch = g_unix_fd_add(wl_display_get_fd(m_wl), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                &OutputEvents::OnReadable, this);
        m_ready = true;
        return true;
    }

    bool Running() const override { return m_watch != 0; }

private:
    static gboolean OnReadable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<OutputEvents*>(data);
        if ((condition & (G_IO_ERR | G_IO_HUP)) || wl_display_dispatch(self->m_wl) < 0) {
            self->m_watch = 0;
            return G_SOURCE_REMOVE;
        }
        // A new output is asked for its logical rectangle at once.
        self->m_outputs->BindLogical();
        wl_display_flush(self->m_wl);
        return G_SOURCE_CONTINUE;
    }

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) noexcept {
        static_cast<OutputEvents*>(data)->m_outputs->OnGlobal(registry, name, interface, version);
    }
    static void OnGlobalRemove(void* data, wl_registry*, uint32_t name) noexcept {
        static_cast<OutputEvents*>(data)->m_outputs->OnGlobalRemove(name);
    }
    static constexpr wl_registry_listener kRegistry = {&OutputEvents::OnGlobal, &OutputEvents::OnGlobalRemove};

    std::function<void()> m_onEvent;
    wl_display* m_wl = nullptr;
    wl_registry* m_registry = nullptr;
    std::unique_ptr<OutputSet> m_outputs;
    bool m_ready = false;  // the first facts have arrived: later ones are changes
    guint m_watch = 0;     // the connection's fd source
};

}  // namespace

std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent) {
    auto events = std::make_unique<OutputEvents>(std::move(onEvent));
    if (!events->Start()) return nullptr;
    return events;
}

}  // namespace platform::wayland
