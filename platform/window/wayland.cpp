/*
 * Shows frames drawn in software on a Wayland surface through shared-memory buffers, and reads
 * each output's scale factor. The presenter binds wl_shm through a display wrapper set to its own
 * event queue, so the release events for its buffers are dispatched only when the presenter itself
 * dispatches that queue. resize rounds the size up to a multiple of the scale and drops every
 * buffer. buffer() hands out a writable buffer: the last presented one once it is released, else
 * another free one, else a new memfd buffer that gets a copy of the last frame. present()
 * attaches, damages and commits that buffer, which then stays busy until the compositor releases
 * it. wayland_output_scales works apart from all of this, on a short-lived connection of its own.
 */
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/window/detail/native.hpp"

namespace platform::window::detail {

namespace {

// ---- output scales, read once on a connection of our own ----

struct OutputProbe {
    // Kept only so the registry can be destroyed once the probe is done.
    wl_registry* registry = nullptr;
    // outputs and scales are parallel: scales[i] belongs to outputs[i], and each entry starts at 1
    // until that output's scale event arrives.
    std::vector<wl_output*> outputs;
    std::vector<int> scales;
};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {}
void output_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void output_done(void*, wl_output*) {}
// Finds the output by linear search; a factor below 1, such as 0, is stored as 1.
void output_scale(void* data, wl_output* output, int32_t factor) {
    auto* probe = static_cast<OutputProbe*>(data);
    for (std::size_t i = 0; i < probe->outputs.size(); ++i)
        if (probe->outputs[i] == output) probe->scales[i] = std::max(factor, 1);
}
const wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                            output_scale};

void probe_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                  uint32_t version) {
    auto* probe = static_cast<OutputProbe*>(data);
    // The scale event exists only from wl_output version 2, so older outputs are skipped; binding
    // at exactly 2 means no later events arrive, and output_listener's four entries cover them
    // all.
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < 2) return;
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    // Both vectors grow together so their indices stay paired.
    probe->outputs.push_back(output);
    probe->scales.push_back(1);
    // The probe is the listener data, so it must outlive every dispatch that can deliver this
    // output's events.
    wl_output_add_listener(output, &output_listener, probe);
}
void probe_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener probe_listener = {probe_global, probe_global_remove};

// ---- the presenter ----

struct ShmBuffer {
    int fd = -1;
    void* data = MAP_FAILED;
    std::size_t bytes = 0;
    wl_buffer* buffer = nullptr;
    // Only buffers that are not busy may be written or reused.
    bool busy = false;  // attached and not yet released by the compositor

    // Releases in reverse order of creation: the protocol buffer, then the mapping, then the file
    // descriptor; each step is skipped if it never succeeded.
    ~ShmBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data != MAP_FAILED) munmap(data, bytes);
        if (fd >= 0) close(fd);
    }
    // Four bytes per pixel, so 640x480 gives 1228800 bytes, or 307200 words.
    std::span<std::uint32_t> words() { return {static_cast<std::uint32_t*>(data), bytes / 4}; }
};

// data is the ShmBuffer given in allocate(); this runs only while the presenter dispatches queue_.
void buffer_release(void* data, wl_buffer*) {
    static_cast<ShmBuffer*>(data)->busy = false;
}
const wl_buffer_listener buffer_listener = {buffer_release};

class WaylandPresenter final : public Presenter {
  public:
    // display and surface are used but never destroyed here; scale is asked again at each resize
    // and present.
    WaylandPresenter(wl_display* display, wl_surface* surface, std::function<int()> scale)
        : display_(display), surface_(surface), scale_(std::move(scale)) {}

    // Buffers go first so their wl_buffer proxies are destroyed before wl_shm, the registry and
    // finally the queue they were dispatched on.
    ~WaylandPresenter() override {
        buffers_.clear();
        if (shm_) wl_shm_destroy(shm_);
        if (registry_) wl_registry_destroy(registry_);
        if (wrapper_) wl_proxy_wrapper_destroy(wrapper_);
        if (queue_) wl_event_queue_destroy(queue_);
    }

    // Our objects live on a queue of our own, so SDL's dispatching never sees their events.
    [[nodiscard]] std::expected<void, Error> bind() {
        queue_ = wl_display_create_queue(display_);
        wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        if (!queue_ || !wrapper_) return fail("wl_display_create_queue", "out of memory");
        // The registry made from the wrapper, and every object bound through that registry, is
        // placed on queue_.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
        registry_ = wl_display_get_registry(wrapper_);
        wl_registry_add_listener(registry_, &registry_listener, this);
        // Dispatches only queue_, so global() has run for every advertised global before shm_ is
        // checked.
        if (wl_display_roundtrip_queue(display_, queue_) < 0)
            return fail("wl_display_roundtrip_queue", std::strerror(errno));
        if (!shm_) return fail("wl_shm", "the compositor offers no shared memory buffers");
        return {};
    }

    [[nodiscard]] std::expected<void, Error> resize(std::uint32_t w, std::uint32_t h) override {
        // A buffer must be a whole multiple of its scale, or the compositor ends the connection;
        // a size between two multiples gives a larger buffer that callers see as a mismatch.
        const auto s = static_cast<std::uint32_t>(std::max(scale_(), 1));
        if (w % s) w += s - w % s;
        if (h % s) h += s - h % s;
        // An unchanged size keeps the buffers and the last frame.
        if (w == w_ && h == h_) return {};
        if (w == 0 || h == 0 || w > 32768 || h > 32768)
            return fail("resize", "size " + std::to_string(w) + "x" + std::to_string(h));
        // Busy buffers are dropped as well; the next buffer() allocates afresh and has no last
        // frame to copy.
        buffers_.clear();
        writing_ = last_ = nullptr;
        w_ = w;
        h_ = h;
        return {};
    }

    [[nodiscard]] std::expected<std::span<std::uint32_t>, Error> buffer() override {
        if (w_ == 0) return std::unexpected(Error{Error::Kind::Os, "buffer: presenter not sized"});
        if (writing_) return writing_->words();
        // Handles release events already queued on queue_ without blocking.
        wl_display_dispatch_queue_pending(display_, queue_);
        // The last frame's own buffer, once the compositor has let go of it, already holds it.
        if (last_ && !last_->busy) {
            writing_ = last_;
            return writing_->words();
        }
        ShmBuffer* free = find_free();
        // Waits for releases only once three or more buffers exist, with at most two roundtrips;
        // fewer buffers, or none freed by then, lead to one more allocation.
        for (int i = 0; !free && i < 2 && buffers_.size() >= 3; ++i) {
            if (wl_display_roundtrip_queue(display_, queue_) < 0) break;
            free = find_free();
        }
        if (!free) {
            auto made = allocate();
            if (!made) return std::unexpected(made.error());
            free = *made;
        }
        // Both buffers have the same size, because resize clears all buffers whenever the size
        // changes.
        if (last_) std::memcpy(free->data, last_->data, free->bytes);  // the last frame, forward
        writing_ = free;
        return writing_->words();
    }

    [[nodiscard]] std::expected<void, Error> present() override {
        // present() without a prior buffer() shows a copy of the last frame.
        if (!writing_) {
            auto b = buffer();
            if (!b) return std::unexpected(b.error());
        }
        // Set on every present because the scale callback's answer can change between frames.
        wl_surface_set_buffer_scale(surface_, std::max(scale_(), 1));
        wl_surface_set_opaque_region(surface_, nullptr);  // the frame has transparent pixels
        wl_surface_attach(surface_, writing_->buffer, 0, 0);
        // wl_surface_damage_buffer exists from wl_surface version 4; older surfaces get
        // surface-coordinate damage with a rectangle large enough to cover everything.
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4)
            wl_surface_damage_buffer(surface_, 0, 0, static_cast<int32_t>(w_),
                                     static_cast<int32_t>(h_));
        else
            wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(surface_);
        // It stays busy until buffer_release; last_ lets the next buffer() reuse it directly.
        writing_->busy = true;
        last_ = writing_;
        writing_ = nullptr;
        // EAGAIN means the socket is full; the data stays queued for a later flush and is not
        // treated as failure.
        if (wl_display_flush(display_) < 0 && errno != EAGAIN)
            return fail("wl_display_flush", std::strerror(errno));
        return {};
    }

  private:
    // Every presenter failure is Kind::Os, with text of the form "step: reason".
    static std::unexpected<Error> fail(const std::string& step, const std::string& why) {
        return std::unexpected(Error{Error::Kind::Os, step + ": " + why});
    }

    // The first free buffer in allocation order, or nullptr when all are busy.
    ShmBuffer* find_free() {
        for (auto& b : buffers_)
            if (!b->busy) return b.get();
        return nullptr;
    }

    [[nodiscard]] std::expected<ShmBuffer*, Error> allocate() {
        auto b = std::make_unique<ShmBuffer>();
        // For 1920x1080 this is 8294400 bytes.
        b->bytes = std::size_t{w_} * h_ * 4;
        b->fd = memfd_create("tarnic-frame", MFD_CLOEXEC);
        // On any early return the unique_ptr's destructor closes or unmaps whatever was already
        // made.
        if (b->fd < 0) return fail("memfd_create", std::strerror(errno));
        if (ftruncate(b->fd, static_cast<off_t>(b->bytes)) < 0)
            return fail("ftruncate", std::strerror(errno));
        b->data = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
        if (b->data == MAP_FAILED) return fail("mmap", std::strerror(errno));
        // The pool is only a factory: the buffer made from it keeps using the memory after the
        // pool is destroyed.
        wl_shm_pool* pool = wl_shm_create_pool(shm_, b->fd, static_cast<int32_t>(b->bytes));
        b->buffer =
            wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(w_), static_cast<int32_t>(h_),
                                      static_cast<int32_t>(w_ * 4), WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        // The listener holds a raw pointer to the heap object, which stays put when buffers_
        // reallocates.
        wl_buffer_add_listener(b->buffer, &buffer_listener, b.get());
        buffers_.push_back(std::move(b));
        return buffers_.back().get();
    }

    // Binds the first wl_shm announced, at version 1, and ignores any later one.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t) {
        auto* self = static_cast<WaylandPresenter*>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_)
            self->shm_ =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    }
    static void global_remove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registry_listener = {global, global_remove};

    wl_display* display_;
    wl_surface* surface_;
    std::function<int()> scale_;
    wl_event_queue* queue_ = nullptr;
    wl_display* wrapper_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    std::vector<std::unique_ptr<ShmBuffer>> buffers_;
    ShmBuffer* writing_ = nullptr;  // handed out by buffer(), not yet presented
    ShmBuffer* last_ = nullptr;     // the last presented frame
    // Zero until the first successful resize; buffer() refuses to work while w_ is 0.
    std::uint32_t w_ = 0, h_ = 0;
};

}  // namespace

// Uses its own connection so none of its events reach SDL's; returns an empty list without a
// display. Scales are in announcement order, and an output that sent no scale event reports 1.
std::vector<int> wayland_output_scales() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return {};
    OutputProbe probe;
    probe.registry = wl_display_get_registry(display);
    wl_registry_add_listener(probe.registry, &probe_listener, &probe);
    wl_display_roundtrip(display);  // the globals
    wl_display_roundtrip(display);  // the outputs' events
    for (auto* output : probe.outputs)
        wl_output_destroy(output);
    wl_registry_destroy(probe.registry);
    wl_display_disconnect(display);
    return probe.scales;
}

// If bind fails, the presenter is destroyed here and only the error is returned.
[[nodiscard]] std::expected<std::unique_ptr<Presenter>, Error> make_wayland_presenter(
    void* wl_display_ptr, void* wl_surface_ptr, std::function<int()> buffer_scale) {
    auto presenter = std::make_unique<WaylandPresenter>(static_cast<wl_display*>(wl_display_ptr),
                                                        static_cast<wl_surface*>(wl_surface_ptr),
                                                        std::move(buffer_scale));
    if (auto bound = presenter->bind(); !bound) return std::unexpected(bound.error());
    return presenter;
}

}  // namespace platform::window::detail
