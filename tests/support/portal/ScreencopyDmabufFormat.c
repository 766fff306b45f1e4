// Preloaded into the wlroots desktop portal of the headless test session only. That portal
// (0.7) refuses to start a cast unless the compositor's screen copies also name a DMA-BUF
// format, which a compositor without a GPU never does, though the portal then casts through
// shared memory all the same. This names the shared-memory format as the DMA-BUF one too; with
// no GPU of its own the portal still offers its stream in shared memory only.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
struct frame;

// The screen-copy frame's events, in the protocol's order (version 3).
struct frame_listener {
    void (*buffer)(void* data, struct frame* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void (*flags)(void* data, struct frame* frame, uint32_t flags);
    void (*ready)(void* data, struct frame* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void* data, struct frame* frame);
    void (*damage)(void* data, struct frame* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*linux_dmabuf)(void* data, struct frame* frame, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void* data, struct frame* frame);
};

const char* wl_proxy_get_class(struct wl_proxy* proxy);

enum { kMaximumListeners = 8 };
static struct {
    const struct frame_listener* original;
    struct frame_listener wrapped;
} listeners[kMaximumListeners];

// wl_shm's two 32-bit formats are numbered 0 and 1; every other is its DRM fourcc.
static uint32_t drm_format(uint32_t shm_format)
{
    if (shm_format == 0)
        return 0x34325241;  // AR24
    if (shm_format == 1)
        return 0x34325258;  // XR24
    return shm_format;
}

static int slot_of(struct frame* frame);
static struct frame* frames[64];
static int frame_slots[64];

static void wrapped_buffer(void* data, struct frame* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
{
    const int slot = slot_of(frame);
    if (slot < 0)
        return;
    const struct frame_listener* original = listeners[slot].original;
    if (original->buffer)
        original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf)
        original->linux_dmabuf(data, frame, drm_format(format), width, height);
}

#define FORWARD(name, params, args)                                   \
    static void wrapped_##name params                                 \
    {                                                                 \
        const int slot = slot_of(frame);                              \
        if (slot >= 0 && listeners[slot].original->name)              \
            listeners[slot].original->name args;                      \
    }
FORWARD(flags, (void* data, struct frame* frame, uint32_t flags), (data, frame, flags))
FORWARD(ready, (void* data, struct frame* frame, uint32_t a, uint32_t b, uint32_t c), (data, frame, a, b, c))
FORWARD(failed, (void* data, struct frame* frame), (data, frame))
FORWARD(damage, (void* data, struct frame* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h), (data, frame, x, y, w, h))
FORWARD(linux_dmabuf, (void* data, struct frame* frame, uint32_t f, uint32_t w, uint32_t h), (data, frame, f, w, h))
FORWARD(buffer_done, (void* data, struct frame* frame), (data, frame))

static int slot_of(struct frame* frame)
{
    for (int i = 0; i < 64; ++i)
        if (frames[i] == frame)
            return frame_slots[i];
    return -1;
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data)
{
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    static unsigned next_frame;
    if (!next)
        next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
        return next(proxy, implementation, data);
    const struct frame_listener* original = (const struct frame_listener*)implementation;
    int slot = -1;
    for (int i = 0; i < kMaximumListeners && slot < 0; ++i) {
        if (listeners[i].original == original || !listeners[i].original) {
            slot = i;
            listeners[i].original = original;
            listeners[i].wrapped = (struct frame_listener){wrapped_buffer, wrapped_flags, wrapped_ready, wrapped_failed,
                                                           wrapped_damage, wrapped_linux_dmabuf, wrapped_buffer_done};
        }
    }
    if (slot < 0)
        return next(proxy, implementation, data);
    // Frames come and go one or two at a time: a ring of the latest is enough.
    const unsigned at = next_frame++ % 64;
    frames[at] = (struct frame*)proxy;
    frame_slots[at] = slot;
    return next(proxy, (void (**)(void))&listeners[slot].wrapped, data);
}
