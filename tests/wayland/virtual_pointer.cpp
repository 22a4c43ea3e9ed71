/*
 * Gives the tests a pointer of their own by acting as a small Wayland client with a separate
 * connection to the compositor. Create() connects, lets the registry callback bind a seat and the
 * virtual pointer manager, and makes the device from both. Each motion or button is then sent as a
 * request, closed with a frame and followed by a roundtrip, so the compositor has processed it
 * before the call returns.
 */
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>

#include "sway_session.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace sway_test {

struct VirtualPointer::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;

    // The null checks let Create() give up at any step. The proxies go before the display, since
    // they belong to its connection.
    ~Impl() {
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager) zwlr_virtual_pointer_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    // Milliseconds of a monotonic clock, cut to 32 bits, so the value wraps after about 49.7 days.
    uint32_t Now() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
};

namespace {

// Keeps the first seat and manager announced; later ones are ignored.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* impl = static_cast<VirtualPointer::Impl*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !impl->seat) {
        impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 && !impl->manager) {
        impl->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

}  // namespace

std::unique_ptr<VirtualPointer> VirtualPointer::Create() {
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(nullptr);
    if (!impl->display) return nullptr;
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &kRegistry, impl.get());
    // Delivers the announced globals to OnGlobal; before this, seat and manager are still null.
    wl_display_roundtrip(impl->display);
    if (!impl->manager || !impl->seat) return nullptr;
    impl->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(impl->manager, impl->seat);
    wl_display_roundtrip(impl->display);
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<VirtualPointer> p(new VirtualPointer());
    p->m_impl = std::move(impl);
    return p;
}

VirtualPointer::~VirtualPointer() = default;

// The position is a fraction of the layout: x 1580 of width 2560 lands 300 pixels into a second
// 1280-wide output. Negative values would wrap to huge unsigned ones.
void VirtualPointer::MoveTo(int x, int y, int width, int height) {
    zwlr_virtual_pointer_v1_motion_absolute(m_impl->pointer, m_impl->Now(), static_cast<uint32_t>(x),
                                            static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                                            static_cast<uint32_t>(height));
    zwlr_virtual_pointer_v1_frame(m_impl->pointer);
    wl_display_roundtrip(m_impl->display);
}

// Clicks wherever the last MoveTo() left the pointer.
void VirtualPointer::Click() {
    zwlr_virtual_pointer_v1_button(m_impl->pointer, m_impl->Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(m_impl->pointer);
    wl_display_roundtrip(m_impl->display);
    zwlr_virtual_pointer_v1_button(m_impl->pointer, m_impl->Now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_impl->pointer);
    wl_display_roundtrip(m_impl->display);
}

}  // namespace sway_test
