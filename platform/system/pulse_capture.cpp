/*
 * Records what the default sink plays by reading its monitor source. There is no background
 * thread: PulseAudio callbacks run only while Open or Read turns the loop through Iterate, and
 * they just set flags and copy replies that the caller then acts on. Open goes step by step
 * through connection, default sink, monitor, stream and change subscription, under one deadline.
 * Read hands out the queued fragments and reports a lost connection or a moved default sink, after
 * which the caller opens again. Wake is meant for another thread and touches only an atomic flag
 * and the loop's wakeup.
 */
#include "platform/system/pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The loop lives as long as this object, while context and stream come and go with each Open and
// Disconnect.
struct PulseCapture::Impl {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // Stays set until RunUntil or Read consumes it, so a Wake that comes while nobody waits cuts
    // the next wait short.
    std::atomic<bool> woken{false};
    // Set by the state callbacks or a failed peek, and cleared only by Disconnect; `sinkChanged`
    // is likewise kept until then.
    bool failed = false;
    bool sinkChanged = false;
    // The sink being captured, against which OnServerChange compares.
    std::string defaultSink;

    // Replies of the set-up queries.
    bool replied = false;
    std::string replySink;
    std::string replyMonitor;
    pa_sample_spec replySpec{};
    pa_channel_map replyMap{};
    bool replyFound = false;

    Impl() : loop(pa_mainloop_new()) {}
    ~Impl() {
        Disconnect();
        if (loop) pa_mainloop_free(loop);
    }

    void Disconnect() {
        if (stream) {
            // Callbacks are removed before disconnecting, since the disconnect itself changes the
            // state and would report a failure. The stream goes before the context it belongs to.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        failed = false;
        sinkChanged = false;
    }

    // One pass of the loop, waiting at most until `deadline`.
    void Iterate(Clock::time_point deadline) {
        // Microseconds, the unit pa_mainloop_prepare expects: 25 ms left gives 25000. A negative
        // timeout would mean waiting without limit, hence the clamp to 0.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0) return;
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
    }

    // Runs the loop until `done` holds, the deadline passes or Wake is called.
    template <class Pred>
    bool RunUntil(Pred done, Clock::time_point deadline) {
        while (!done()) {
            // Consumes the wake. During Open this makes the current step, and so the whole Open,
            // fail early.
            if (woken.exchange(false) || Clock::now() >= deadline) return done();
            Iterate(deadline);
        }
        return true;
    }

    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        // The strings belong to the library and last only for this callback, so they are copied.
        // Without a name replySink stays empty, which Open takes as failure.
        if (info && info->default_sink_name) impl->replySink = info->default_sink_name;
        impl->replied = true;
    }

    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        // The list callback runs once per sink and once more with a nonzero `eol`, at the end or
        // on error. Only that last call completes the query; `replyFound` tells whether a sink
        // came before it.
        if (eol != 0) {
            impl->replied = true;
            return;
        }
        if (!info) return;
        impl->replyFound = true;
        impl->replyMonitor = info->monitor_source_name ? info->monitor_source_name : "";
        impl->replySpec = info->sample_spec;
        impl->replyMap = info->channel_map;
    }

    // Server events: a changed default sink means the capture must move.
    static void OnServerChange(pa_context*, const pa_server_info* info, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        // Server events have other causes too, so only a different sink name counts.
        if (info && info->default_sink_name && impl->defaultSink != info->default_sink_name) impl->sinkChanged = true;
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* self) noexcept {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // The event does not say what changed, so the server is asked. Releasing the operation at
        // once does not cancel it.
        if (pa_operation* op = pa_context_get_server_info(c, OnServerChange, self)) pa_operation_unref(op);
    }

    static void OnContextState(pa_context* c, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) impl->failed = true;
    }

    static void OnStreamState(pa_stream* st, void* self) noexcept {
        auto* impl = static_cast<Impl*>(self);
        const pa_stream_state_t s = pa_stream_get_state(st);
        if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) impl->failed = true;
    }

    // Turns one asynchronous request into a blocking one: `start` issues it, and its callback must
    // set `replied`. False on timeout, wake, lost connection or a request that could not be
    // issued.
    template <class Start>
    bool Query(Start start, Clock::time_point deadline) {
        replied = false;
        pa_operation* op = start();
        if (!op) return false;
        const bool ok = RunUntil([&] { return replied || failed; }, deadline) && replied;
        // Otherwise a late answer could arrive during a later query and be taken for its reply.
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }
};

PulseCapture::PulseCapture() : m_impl(std::make_unique<Impl>()) {}

PulseCapture::~PulseCapture() = default;

// Stays true after Read returned Changed, but not after Failed, because Read closes then.
bool PulseCapture::isOpen() const {
    return m_impl->stream != nullptr;
}

void PulseCapture::Wake() {
    // The flag is set before the wakeup, so the loop finds it when it returns from polling.
    m_impl->woken = true;
    if (m_impl->loop) pa_mainloop_wakeup(m_impl->loop);
}

void PulseCapture::Close() {
    m_impl->Disconnect();
    m_format = {};
    m_source.clear();
}

bool PulseCapture::Open(std::chrono::milliseconds timeout) {
    Close();
    Impl& d = *m_impl;
    if (!d.loop) return false;
    // One deadline for all steps: with a timeout of 2000 ms and 500 ms spent connecting, 1500 ms
    // remain for the rest.
    const auto deadline = Clock::now() + timeout;
    d.context = pa_context_new(pa_mainloop_get_api(d.loop), "screen");
    if (!d.context) return false;
    pa_context_set_state_callback(d.context, Impl::OnContextState, &d);
    // NOAUTOSPAWN: uses a running server and does not start one.
    if (pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Close();
        return false;
    }
    const bool ready =
        d.RunUntil([&] { return d.failed || pa_context_get_state(d.context) == PA_CONTEXT_READY; }, deadline);
    if (!ready || d.failed) {
        Close();
        return false;
    }
    // The default sink and its monitor source.
    d.replySink.clear();
    if (!d.Query([&] { return pa_context_get_server_info(d.context, Impl::OnServerInfo, &d); }, deadline) ||
        d.replySink.empty()) {
        Close();
        return false;
    }
    d.defaultSink = d.replySink;
    d.replyFound = false;
    if (!d.Query(
            [&] { return pa_context_get_sink_info_by_name(d.context, d.defaultSink.c_str(), Impl::OnSinkInfo, &d); },
            deadline) ||
        !d.replyFound || d.replyMonitor.empty()) {
        Close();
        return false;
    }
    // Takes the sink's own format where it is one of these three; for any other the server
    // converts to 32-bit float, with rate and channel count unchanged.
    pa_sample_spec sample = d.replySpec;
    if (sample.format != PA_SAMPLE_FLOAT32LE && sample.format != PA_SAMPLE_S16LE && sample.format != PA_SAMPLE_S32LE)
        sample.format = PA_SAMPLE_FLOAT32LE;
    if (!pa_sample_spec_valid(&sample)) {
        Close();
        return false;
    }
    pa_channel_map map = d.replyMap;
    // A map that does not fit the channel count would make pa_stream_new fail, so a default layout
    // replaces it.
    if (!pa_channel_map_compatible(&map, &sample))
        pa_channel_map_init_auto(&map, sample.channels, PA_CHANNEL_MAP_DEFAULT);
    d.stream = pa_stream_new(d.context, "Spectrum", &sample, &map);
    if (!d.stream) {
        Close();
        return false;
    }
    pa_stream_set_state_callback(d.stream, Impl::OnStreamState, &d);
    // About 10 ms per fragment: packets arrive a hundred times a second.
    pa_buffer_attr attr;
    // The value -1 leaves the choice to the server; the fields on the next line matter only for
    // playback.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // For stereo float at 48000 Hz a frame is 8 bytes, so 10 ms are 480 frames or 3840 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sample));
    // ADJUST_LATENCY asks the server to fit the device latency to fragsize; the other flag lets an
    // idle sink suspend although its monitor is being recorded.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(d.stream, d.replyMonitor.c_str(), &attr, flags) < 0) {
        Close();
        return false;
    }
    const bool streaming =
        d.RunUntil([&] { return d.failed || pa_stream_get_state(d.stream) == PA_STREAM_READY; }, deadline);
    if (!streaming || d.failed) {
        Close();
        return false;
    }
    pa_context_set_subscribe_callback(d.context, Impl::OnEvent, &d);
    if (pa_operation* op = pa_context_subscribe(d.context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(op);
    // Filled in only once everything has succeeded; each failure path above goes through Close or
    // leaves them as Close cleared them.
    m_source = d.replyMonitor;
    m_format.channels = sample.channels;
    m_format.bytesPerSample = static_cast<int>(pa_sample_size(&sample));
    m_format.blockAlign = static_cast<int>(pa_frame_size(&sample));
    m_format.isFloat = sample.format == PA_SAMPLE_FLOAT32LE;
    m_format.rate = static_cast<int>(sample.rate);
    return true;
}

// Drains what is queued, then waits for more until the deadline. With a wait of 0 the loop is not
// turned, so only data that has already arrived is seen.
PulseCapture::ReadResult PulseCapture::Read(std::chrono::milliseconds wait, const PacketFn& onPacket) {
    Impl& d = *m_impl;
    if (!d.stream) return ReadResult::Failed;
    const auto deadline = Clock::now() + wait;
    // Never 0, because it divides the byte count below.
    const size_t frameBytes = m_format.blockAlign > 0 ? static_cast<size_t>(m_format.blockAlign) : 1;
    for (;;) {
        bool got = false;
        while (!d.failed && pa_stream_readable_size(d.stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(d.stream, &data, &bytes) < 0) {
                d.failed = true;
                break;
            }
            if (bytes == 0) break;  // nothing left (peek reports no data this way)
            // A null pointer with a nonzero size is a hole in the recording, passed on as silence
            // of that length. The data is valid only until the drop below, and `onPacket` must not
            // close or reopen this capture, since the stream is used right after it.
            onPacket(static_cast<const uint8_t*>(data), bytes / frameBytes, data == nullptr);
            pa_stream_drop(d.stream);
            got = true;
        }
        if (d.failed) {
            Close();
            return ReadResult::Failed;
        }
        // Comes before Data, so a move is reported even when packets were delivered in this call.
        // The stream stays open and each further Read says Changed until the caller reopens.
        if (d.sinkChanged) return ReadResult::Changed;
        if (got) return ReadResult::Data;
        if (d.woken.exchange(false) || Clock::now() >= deadline) return ReadResult::Idle;
        d.Iterate(deadline);
    }
}

void RaiseAudioThreadPriority() {
    // A lower nice value for this thread alone; refused without the right
    // to raise priorities, which is fine.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, -11);
}

}  // namespace platform
