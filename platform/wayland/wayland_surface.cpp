#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wayland/wayland_session.h"

namespace platform::wayland {

namespace {

// The output holding most of `rect`, from a fresh look at the compositor's
// outputs; the primary one when `rect` lies on none.
bool PickOutput(const Rect& rect, std::string& name, Rect& outputRect) {
    const auto outputs = QueryOutputs();
    if (!outputs || outputs->empty()) return false;
    const Monitor* best = nullptr;
    int64_t bestArea = 0;
    for (const auto& m : *outputs) {
        const int64_t a = Overlap(rect, m.rect);
        if (a > bestArea) {
            bestArea = a;
            best = &m;
        }
    }
    if (!best) {
        for (const auto& m : *outputs)
            if (m.primary) best = &m;
    }
    if (!best) best = &outputs->front();
    name = best->name;
    outputRect = best->rect;
    return true;
}

// GDK's monitor for the output at `outputRect` (GDK takes its geometry from
// the same logical layout).
GdkMonitor* GdkMonitorAt(const Rect& outputRect) {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return nullptr;
    GdkMonitor* best = nullptr;
    int64_t bestArea = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        const int64_t a = Overlap(outputRect, Rect{g.x, g.y, g.x + g.width, g.y + g.height});
        if (a > bestArea) {
            bestArea = a;
            best = m;
        }
    }
    return best;
}

std::vector<Surface*> g_surfaces;  // the live surfaces of this process (main thread)

Surface* SurfaceOf(GdkWindow* window) {
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(window);
    for (Surface* s : g_surfaces)
        if (s->window && gtk_widget_get_window(s->window) == top) return s;
    return nullptr;
}

// Pointer events of a surface, in layout coordinates, go to its handler and
// stop there: the web view inside sees none of them, so the page gets the
// pointer only through the same scripts as forwarded commands, never twice.
// Every other event goes on to GTK as usual.
void OnGdkEvent(GdkEvent* event, gpointer) noexcept {
    Surface* s = SurfaceOf(event->any.window);
    if (!s) {
        gtk_main_do_event(event);
        return;
    }
    PointerEvent pe;
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
        case GDK_ENTER_NOTIFY:  // arriving over the surface is a move to that point
            pe.kind = PointerEvent::Kind::Move;
            break;
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            pe.button = static_cast<int>(event->button.button);
            if (pe.button == 1)
                pe.kind = event->type == GDK_BUTTON_PRESS ? PointerEvent::Kind::LeftDown : PointerEvent::Kind::LeftUp;
            else
                pe.kind = PointerEvent::Kind::OtherButton;
            break;
        case GDK_LEAVE_NOTIFY:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return;  // nothing of these reaches the page
        default:
            gtk_main_do_event(event);
            return;
    }
    // The toplevel's own coordinates: the surface covers its output from the
    // output's origin.
    double rx = 0, ry = 0;
    gdk_event_get_root_coords(event, &rx, &ry);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(s->window), &ox, &oy);
    pe.x = s->outputRect.left + static_cast<int>(rx) - ox;
    pe.y = s->outputRect.top + static_cast<int>(ry) - oy;
    if (s->takesInput && s->onPointer) {
        try {
            s->onPointer(pe);
        } catch (...) {
        }
    }
}

void ApplyInputRegion(GtkWidget* window, bool takesInput) {
    if (takesInput) {
        gtk_widget_input_shape_combine_region(window, nullptr);
    } else {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(window, empty);
        cairo_region_destroy(empty);
    }
}

// The compositor's objects the program's own buffers need, bound once from
// GDK's connection: shared memory and subsurfaces (GDK gives the compositor).
struct BufferGlobals {
    bool looked = false;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
};

void OnBufferGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) noexcept {
    auto* g = static_cast<BufferGlobals*>(data);
    if (!g->shm && strcmp(interface, wl_shm_interface.name) == 0)
        g->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (!g->subcompositor && strcmp(interface, wl_subcompositor_interface.name) == 0)
        g->subcompositor =
            static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
}
void OnBufferGlobalRemove(void*, wl_registry*, uint32_t) noexcept {}
const wl_registry_listener kBufferRegistry = {OnBufferGlobal, OnBufferGlobalRemove};

BufferGlobals* Globals() {
    static BufferGlobals g;
    if (g.looked) return g.shm && g.subcompositor && g.compositor ? &g : nullptr;
    g.looked = true;
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_WAYLAND_DISPLAY(gd)) return nullptr;
    wl_display* d = gdk_wayland_display_get_wl_display(gd);
    g.compositor = gdk_wayland_display_get_wl_compositor(gd);
    // The registry is read on a queue of its own, so that GDK's events are
    // not dispatched from here; what is bound then goes to GDK's queue, which
    // the main loop serves, with the objects made from it.
    wl_event_queue* queue = wl_display_create_queue(d);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(d));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_registry_add_listener(registry, &kBufferRegistry, &g);
    wl_display_roundtrip_queue(d, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    if (g.shm) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(g.shm), nullptr);
    if (g.subcompositor) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(g.subcompositor), nullptr);
    wl_event_queue_destroy(queue);
    return g.shm && g.subcompositor && g.compositor ? &g : nullptr;
}

// One shared-memory buffer and the part of it older than the content.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    void* data = MAP_FAILED;
    size_t size = 0;
    cairo_surface_t* image = nullptr;
    cairo_region_t* stale = nullptr;
    bool busy = false;  // held by the compositor until it releases it
    ~ShmBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (image) cairo_surface_destroy(image);
        if (stale) cairo_region_destroy(stale);
        if (data != MAP_FAILED) munmap(data, size);
    }
};

void OnBufferRelease(void* data, wl_buffer*) noexcept;
const wl_buffer_listener kBufferListener = {OnBufferRelease};

std::unique_ptr<ShmBuffer> MakeShmBuffer(wl_shm* shm, int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    auto b = std::make_unique<ShmBuffer>();
    b->size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const int fd = memfd_create("screen-wallpaper", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(b->size)) != 0) {
        close(fd);
        return nullptr;
    }
    b->data = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (b->data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(b->size));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    b->image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(b->data), CAIRO_FORMAT_RGB24, width,
                                                   height, stride);
    const cairo_rectangle_int_t all{0, 0, width, height};
    b->stale = cairo_region_create_rectangle(&all);
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    return b;
}

}  // namespace

// Sends the offscreen content on a subsurface of the window: each change
// GTK draws into the offscreen window is copied into a free buffer (with
// what that buffer missed since it was last sent), that buffer is attached
// with only the changed areas damaged, at most once per frame the compositor
// asks for. Two buffers, reused as the compositor releases them (sway keeps
// the last one until the next commit).
struct Presenter {
    static constexpr size_t kMaxBuffers = 2;
    GtkWidget* window = nullptr;   // the layer-shell window
    GtkWidget* content = nullptr;  // the offscreen window drawn into
    wl_surface* surface = nullptr;
    wl_subsurface* subsurface = nullptr;
    wl_callback* frame = nullptr;
    std::vector<std::unique_ptr<ShmBuffer>> buffers;
    int width = 0, height = 0;
    cairo_region_t* damage = cairo_region_create();  // changed since the last commit
    guint idle = 0;
    bool waiting = false;  // changes wait for a frame or a free buffer
    ~Presenter() {
        if (idle) g_source_remove(idle);
        Drop();
        cairo_region_destroy(damage);
    }

    // Forgets the subsurface and its buffers (the window's own surface goes
    // away when it is unmapped).
    void Drop() {
        if (frame) wl_callback_destroy(frame);
        frame = nullptr;
        buffers.clear();
        if (subsurface) wl_subsurface_destroy(subsurface);
        if (surface) wl_surface_destroy(surface);
        subsurface = nullptr;
        surface = nullptr;
        width = height = 0;
    }

    void Damage(const cairo_region_t* region) {
        cairo_region_union(damage, region);
        for (auto& b : buffers) cairo_region_union(b->stale, region);
        Schedule();
    }

    // After GTK's drawing of this main-loop turn, so that its changes go out
    // in one commit.
    void Schedule() {
        if (idle || frame) {
            waiting = waiting || frame;
            return;
        }
        idle = g_idle_add_full(
            GDK_PRIORITY_REDRAW + 10,
            +[](gpointer p) noexcept -> gboolean {
                auto* self = static_cast<Presenter*>(p);
                self->idle = 0;
                self->Present();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    bool EnsureSurface(BufferGlobals& g) {
        if (subsurface) return true;
        GdkWindow* gw = gtk_widget_get_window(window);
        wl_surface* parent = gw && gtk_widget_get_mapped(window) ? gdk_wayland_window_get_wl_surface(gw) : nullptr;
        if (!parent) return false;
        surface = wl_compositor_create_surface(g.compositor);
        subsurface = wl_subcompositor_get_subsurface(g.subcompositor, surface, parent);
        wl_subsurface_set_position(subsurface, 0, 0);
        wl_subsurface_set_desync(subsurface);
        // The pointer goes through to the window beneath, as before.
        wl_region* none = wl_compositor_create_region(g.compositor);
        wl_surface_set_input_region(surface, none);
        wl_region_destroy(none);
        // The subsurface takes its place with the window's next commit.
        CommitWindow();
        return true;
    }

    // Commits the window's pending state (the subsurface's place, an input
    // region) without drawing the window again.
    void CommitWindow() {
        GdkWindow* gw = gtk_widget_get_realized(window) ? gtk_widget_get_window(window) : nullptr;
        if (wl_surface* parent = gw ? gdk_wayland_window_get_wl_surface(gw) : nullptr) wl_surface_commit(parent);
    }

    void Present() {
        BufferGlobals* g = Globals();
        GdkWindow* cw = gtk_widget_get_window(content);
        cairo_surface_t* source = GTK_IS_OFFSCREEN_WINDOW(content)
                                      ? gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(content))
                                      : nullptr;
        if (!g || !cw || !source || !EnsureSurface(*g)) return;
        const int w = gdk_window_get_width(cw), h = gdk_window_get_height(cw);
        if (w <= 0 || h <= 0) return;
        if (w != width || h != height) {
            buffers.clear();
            width = w;
            height = h;
            const cairo_rectangle_int_t all{0, 0, w, h};
            cairo_region_union_rectangle(damage, &all);
            wl_region* opaque = wl_compositor_create_region(g->compositor);
            wl_region_add(opaque, 0, 0, w, h);
            wl_surface_set_opaque_region(surface, opaque);
            wl_region_destroy(opaque);
        }
        if (cairo_region_is_empty(damage)) return;
        ShmBuffer* b = nullptr;
        for (auto& candidate : buffers)
            if (!candidate->busy) b = candidate.get();
        if (!b && buffers.size() < kMaxBuffers) {
            if (auto made = MakeShmBuffer(g->shm, w, h)) {
                b = made.get();
                buffers.push_back(std::move(made));
            }
        }
        if (!b) {
            waiting = true;  // a release brings it back
            return;
        }
        cairo_t* cr = cairo_create(b->image);
        gdk_cairo_region(cr, b->stale);
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(b->image);
        cairo_region_destroy(b->stale);
        b->stale = cairo_region_create();

        wl_surface_attach(surface, b->buffer, 0, 0);
        for (int i = 0; i < cairo_region_num_rectangles(damage); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(damage, i, &r);
            wl_surface_damage(surface, r.x, r.y, r.width, r.height);
        }
        cairo_region_destroy(damage);
        damage = cairo_region_create();
        static const wl_callback_listener kFrame = {+[](void* p, wl_callback*, uint32_t) noexcept {
            auto* self = static_cast<Presenter*>(p);
            wl_callback_destroy(self->frame);
            self->frame = nullptr;
            self->Resume();
        }};
        frame = wl_surface_frame(surface);
        wl_callback_add_listener(frame, &kFrame, this);
        b->busy = true;
        wl_surface_commit(surface);
    }

    void Resume() {
        if (!waiting) return;
        waiting = false;
        Schedule();
    }
};

namespace {

void OnBufferRelease(void* data, wl_buffer*) noexcept {
    auto* b = static_cast<ShmBuffer*>(data);
    b->busy = false;
    for (Surface* s : g_surfaces)
        if (s->presenter)
            for (auto& own : s->presenter->buffers)
                if (own.get() == b) s->presenter->Resume();
}

// Makes the offscreen window that holds the content of `s` and sends it on
// through a presenter; the content follows the window's size and
// visibility.
void AttachPresenter(Surface& s, const Rect& rect) {
    GtkWidget* content = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(content), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    gtk_widget_set_size_request(content, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window{background-color:#000000;}", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(content), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    s.content = content;
    // The window's own GDK window gets the pointer's motion: no widget in it
    // asks for that now.
    gtk_widget_add_events(s.window, GDK_POINTER_MOTION_MASK);
    s.presenter = std::make_unique<Presenter>();
    Presenter* p = s.presenter.get();
    p->window = s.window;
    p->content = content;
    g_signal_connect(content, "damage-event", G_CALLBACK(+[](GtkWidget*, GdkEventExpose* e, gpointer d) noexcept {
                         static_cast<Presenter*>(d)->Damage(e->region);
                         return FALSE;
                     }),
                     p);
    g_signal_connect(s.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer d) noexcept {
                         auto* self = static_cast<Presenter*>(d);
                         gtk_widget_show(self->content);
                         self->Schedule();  // a new subsurface, drawn whole
                     }),
                     p);
    g_signal_connect(s.window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer d) noexcept {
                         auto* self = static_cast<Presenter*>(d);
                         gtk_widget_hide(self->content);
                         self->Drop();
                     }),
                     p);
    g_signal_connect(s.window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer d) noexcept {
                         auto* self = static_cast<Presenter*>(d);
                         int w = 0;
                         int h = 0;
                         gtk_widget_get_size_request(self->content, &w, &h);
                         if (w == a->width && h == a->height) return;
                         gtk_widget_set_size_request(self->content, a->width, a->height);
                         gtk_window_resize(GTK_WINDOW(self->content), a->width, a->height);
                     }),
                     p);
}

}  // namespace

Surface::~Surface() {
    g_surfaces.erase(std::remove(g_surfaces.begin(), g_surfaces.end(), this), g_surfaces.end());
    if (window && presenter) g_signal_handlers_disconnect_by_data(window, presenter.get());
    presenter.reset();
    if (content) gtk_widget_destroy(content);
}

std::unique_ptr<Surface> MakeBackgroundSurface(GtkWidget* widget, const Rect& rect, bool ownBuffers) {
    if (!LayerShellAvailable()) return nullptr;
    auto s = std::make_unique<Surface>();
    s->window = widget;
    if (!PickOutput(rect, s->output, s->outputRect)) return nullptr;
    GtkWindow* w = GTK_WINDOW(widget);
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "Korvessalo");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_BACKGROUND);
    for (GtkLayerShellEdge e :
         {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
        gtk_layer_set_anchor(w, e, TRUE);
    gtk_layer_set_exclusive_zone(w, -1);
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    if (GdkMonitor* m = GdkMonitorAt(s->outputRect)) gtk_layer_set_monitor(w, m);
    ApplyInputRegion(widget, false);
    static bool handlerSet = false;
    if (!handlerSet) {
        handlerSet = true;
        gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
    }
    if (ownBuffers && Globals()) AttachPresenter(*s, s->outputRect);
    g_surfaces.push_back(s.get());
    return s;
}

void SetSurfaceInput(Surface& s, bool takesInput) {
    s.takesInput = takesInput;
    if (!s.window) return;
    ApplyInputRegion(s.window, takesInput);
    // GDK sends the region with the window's next commit; with the content
    // on a subsurface nothing else redraws the window.
    if (s.presenter) s.presenter->CommitWindow();
}

}  // namespace platform::wayland
