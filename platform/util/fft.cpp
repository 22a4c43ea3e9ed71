#include "platform/util/fft.h"

#include <fftw3.h>

#include <mutex>

namespace platform {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

RealFft::RealFft(size_t n) : m_n(n) {
    std::lock_guard lk(PlannerLock());
    m_in = fftwf_alloc_real(n);
    m_out = reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1));
    if (!m_in || !m_out) return;
    // Measuring picks the fastest plan for this machine; it writes over the
    // buffers, which hold nothing yet.
    m_plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), m_in, reinterpret_cast<fftwf_complex*>(m_out), FFTW_MEASURE);
    for (size_t i = 0; i < n; ++i) m_in[i] = 0.0f;
}

RealFft::~RealFft() {
    std::lock_guard lk(PlannerLock());
    if (m_plan) fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_in);
    fftwf_free(m_out);
}

void RealFft::Execute() {
    if (m_plan) fftwf_execute(static_cast<fftwf_plan>(m_plan));
}

}  // namespace platform
